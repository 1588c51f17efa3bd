# The Release build of the tool is hardened as Debian builds its packages:
# the flags come from dpkg-buildflags with every hardening feature on
# (fortified functions, stack protector, format checks, read-only
# relocations bound at start-up, a position-independent executable, which
# Debian's compiler makes by default). Its -g and -O2 are left out: the
# build type sets the optimisation, and the package carries no debug data.
# The tool also loses its .comment section (the compilers' version strings),
# which a Debian package's binaries do not carry.
find_program(VAULTIX_DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
find_program(VAULTIX_OBJCOPY NAMES objcopy REQUIRED)

# vaultix_build_flags(VARIABLE FLAG): dpkg-buildflags' FLAG as a list.
function(vaultix_build_flags variable flag)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            "DEB_${flag}_MAINT_STRIP=-g -O2" ${VAULTIX_DPKG_BUILDFLAGS} --get ${flag}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${variable} ${flags} PARENT_SCOPE)
endfunction()

vaultix_build_flags(VAULTIX_HARDENING_CPPFLAGS CPPFLAGS)
vaultix_build_flags(VAULTIX_HARDENING_CXXFLAGS CXXFLAGS)
vaultix_build_flags(VAULTIX_HARDENING_LDFLAGS LDFLAGS)
add_compile_options(${VAULTIX_HARDENING_CPPFLAGS} ${VAULTIX_HARDENING_CXXFLAGS})
add_link_options(${VAULTIX_HARDENING_LDFLAGS})

# vaultix_drop_comment(TARGET): the built TARGET without its .comment section.
function(vaultix_drop_comment target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VAULTIX_OBJCOPY} --remove-section=.comment $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

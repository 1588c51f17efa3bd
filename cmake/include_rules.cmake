# vaultix_include_rule(target PART name FILES files... ALLOW patterns...
#                      [SYSTEM headers...])
# Before `target` is built, the build checks that every one of FILES (paths
# relative to the project's root) includes only what ALLOW names (see
# cmake/check_includes.cmake). A file that reaches further fails the build, so
# the dependencies the link lines draw cannot be bypassed by an include.
function(vaultix_include_rule target)
  cmake_parse_arguments(RULE "" "PART" "FILES;ALLOW;SYSTEM" ${ARGN})
  set(files "")
  foreach(file IN LISTS RULE_FILES)
    list(APPEND files ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  string(MAKE_C_IDENTIFIER "${RULE_PART}" rule)
  set(rules ${PROJECT_BINARY_DIR}/include_rules/${rule}.cmake)
  set(stamp ${PROJECT_BINARY_DIR}/include_rules/${rule}.checked)
  file(CONFIGURE OUTPUT ${rules} CONTENT
"set(PART \"${RULE_PART}\")
set(FILES \"${files}\")
set(ALLOWED \"${RULE_ALLOW}\")
set(SYSTEM_ALLOWED \"${RULE_SYSTEM}\")
")
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DRULES=${rules} -DSTAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    DEPENDS ${files} ${rules} ${PROJECT_SOURCE_DIR}/cmake/check_includes.cmake
    COMMENT "Checking the includes of ${RULE_PART}")
  add_custom_target(${rule}_includes DEPENDS ${stamp})
  add_dependencies(${target} ${rule}_includes)
endfunction()

# The program's files in `folder` (relative to the root): its sources and
# headers, without the tests beside them and without the files in EXCEPT.
function(vaultix_program_files out folder)
  cmake_parse_arguments(LIST "" "" "EXCEPT" ${ARGN})
  file(GLOB found CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  list(FILTER found EXCLUDE REGEX "_test\\.cpp$")
  foreach(file IN LISTS LIST_EXCEPT)
    list(REMOVE_ITEM found ${folder}/${file})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

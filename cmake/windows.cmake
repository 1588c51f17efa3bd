# The Windows build (cmake/mingw-w64.cmake): what differs from the POSIX one.

# The banner scrambler runs on the build machine (front/CMakeLists.txt).
find_program(VAULTIX_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)

# Test programs run under Wine, in a Wine prefix of this build tree. Wine
# gives Windows names to the file system in the locale's character set, so
# the tests take UTF-8 whatever locale the build runs in (a bare machine's
# is ASCII, where no name beyond it could be made).
set(VAULTIX_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR env LC_ALL=C.UTF-8 ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${VAULTIX_WINEPREFIX})
if(VAULTIX_TESTS AND NOT EXISTS ${VAULTIX_WINEPREFIX}/system.reg)
  # The prefix is made here, once, so that the first test programs the build
  # lists under Wine do not spend their time limit waiting for it.
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh ${VAULTIX_WINEPREFIX} --version
                  OUTPUT_QUIET ERROR_QUIET)
endif()

if(VAULTIX_TESTS)
  # GoogleTest from Debian's sources, built with the cross compiler.
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# The unit tests that also run on Windows: those of the portable parts.
# Tests that fork, trap file operations or set POSIX permissions stay on
# POSIX; the Windows file services have tests of their own (platform/win32).
set(VAULTIX_WINDOWS_UNIT_TESTS
  sim_console_test
  code_page_test
  shared_generator_test
  keystream_test
  block_schedule_test
  format_vectors_test
  fast_shuffle_test
  fast_pass_test
  pass_table_test
  field_editor_test
  console_test
  error_reporter_test
  win32_key_events_test
)

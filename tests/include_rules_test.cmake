# The include check (cmake/check_includes.cmake) on small probe files: it must
# refuse what lies outside a part's rule, or the rules guard nothing.
#   cmake -DCHECKER=<check_includes.cmake> -DWORK=<scratch folder> -P include_rules_test.cmake
cmake_minimum_required(VERSION 3.25)

set(failures "")

# check(name expected lines allowed system): writes a probe file of `lines`
# (a list), runs the check on it under `allowed` and `system`, and compares
# the outcome with `expected` (ACCEPT or REFUSE).
function(check name expected lines allowed system)
  set(probe ${WORK}/${name}.cpp)
  list(JOIN lines "\n" content)
  file(WRITE ${probe} "${content}\n")
  file(WRITE ${WORK}/${name}.rules
"set(PART \"the probe\")
set(FILES \"${probe}\")
set(ALLOWED \"${allowed}\")
set(SYSTEM_ALLOWED \"${system}\")
")
  execute_process(COMMAND ${CMAKE_COMMAND} -DRULES=${WORK}/${name}.rules -P ${CHECKER}
                  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
  if(result EQUAL 0)
    set(outcome ACCEPT)
  else()
    set(outcome REFUSE)
  endif()
  if(NOT outcome STREQUAL expected)
    set(failures "${failures}  ${name}: expected ${expected}, got ${outcome}\n" PARENT_SCOPE)
  endif()
endfunction()

file(MAKE_DIRECTORY ${WORK})
check(folder_allows_its_headers ACCEPT "#include \"cipher/keystream.h\";#include <string>" "cipher/;text/" "")
check(other_folder_is_refused REFUSE "#include \"cipher/keystream.h\";  #  include \"files/passes.h\"" "cipher/" "")
check(folder_does_not_cover_subfolders REFUSE "#include \"cipher/fast/shuffle_engine.h\"" "cipher/" "")
check(named_header_allows_only_itself ACCEPT "#include \"cipher/fast/fast_pass.h\"" "cipher/fast/fast_pass.h" "")
check(named_header_refuses_its_neighbours REFUSE "#include \"platform/files.h\"" "platform/clock.h" "")
check(system_header_is_refused REFUSE "#include <unistd.h>" "cipher/" "")
check(system_header_by_name ACCEPT "#include <immintrin.h>" "cipher/" "immintrin.h")
check(any_system_header ACCEPT "#include <sys/stat.h>;#include <unistd.h>" "platform/" "*")

if(failures)
  message(FATAL_ERROR "The include check decided wrongly:\n${failures}")
endif()

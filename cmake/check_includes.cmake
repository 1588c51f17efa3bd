# Checks that each file of one part of the program includes only what that
# part may reach; run in script mode at build time:
#   cmake -DRULES=<rules file> [-DSTAMP=<file touched on success>] -P check_includes.cmake
# The rules file sets PART (a name for messages), FILES (absolute paths) and
# ALLOWED (what a quoted include may name):
#   "dir/"      any header directly in dir, not in its subfolders
#   "dir/x.h"   that header only
# Angle-bracket includes must be the standard library's own headers (no ".h",
# no "/"); system and library headers belong to the platform. SYSTEM_ALLOWED
# lists the exceptions by name, or is "*" for a part that may include any.
cmake_minimum_required(VERSION 3.25)

include(${RULES})

# Whether the quoted include `name` matches one of the ALLOWED patterns.
function(include_allowed name result)
  get_filename_component(folder ${name} DIRECTORY)
  foreach(pattern IN LISTS ALLOWED)
    if(pattern MATCHES "/$")
      if("${folder}/" STREQUAL pattern)
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    elseif(name STREQUAL pattern)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
  endforeach()
  set(${result} FALSE PARENT_SCOPE)
endfunction()

set(refusals "")
foreach(file IN LISTS FILES)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  file(RELATIVE_PATH shown ${CMAKE_CURRENT_LIST_DIR}/.. ${file})
  foreach(line IN LISTS lines)
    if(line MATCHES "include[ \t]*\"([^\"]+)\"")
      set(name ${CMAKE_MATCH_1})
      include_allowed(${name} allowed)
      if(NOT allowed)
        string(APPEND refusals "  ${shown}: \"${name}\" lies outside what ${PART} may include\n")
      endif()
    elseif(line MATCHES "include[ \t]*<([^>]+)>")
      set(name ${CMAKE_MATCH_1})
      if(name MATCHES "[./]" AND NOT name IN_LIST SYSTEM_ALLOWED AND NOT SYSTEM_ALLOWED STREQUAL "*")
        string(APPEND refusals "  ${shown}: <${name}> is a system header; only the platform includes those\n")
      endif()
    endif()
  endforeach()
endforeach()

if(refusals)
  list(JOIN ALLOWED " " shownAllowed)
  message(FATAL_ERROR "Forbidden includes in ${PART} (it may include ${shownAllowed}):\n${refusals}")
endif()
if(STAMP)
  file(TOUCH ${STAMP})
endif()

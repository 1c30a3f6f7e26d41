# Checks a Windows image as a runtime will meet it:
#   cmake -DOBJDUMP=<objdump> -DIMAGE=<file> -DFORMAT=pei-i386|pei-x86-64
#         -DEXPORTS=<names> -DIMPORTS=<DLL names> -P CheckPeImage.cmake
# The image must have the given object format, export exactly EXPORTS (by
# name, undecorated), and import from no DLL outside IMPORTS, so that it loads
# alone, without the compiler's runtime DLLs beside it.
cmake_minimum_required(VERSION 3.20)
foreach(var OBJDUMP IMAGE FORMAT IMPORTS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "CheckPeImage: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${IMAGE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${IMAGE} failed: ${err}")
endif()

string(REGEX MATCH "file format ([a-z0-9-]+)" _ "${dump}")
set(format ${CMAKE_MATCH_1})
if(NOT format STREQUAL FORMAT)
  message(FATAL_ERROR "${IMAGE}: object format ${format}, expected ${FORMAT}")
endif()

# The export names follow the "[Ordinal/Name Pointer] Table" heading, one per
# line as "[   0] Name", up to the next empty line.
set(exports)
string(FIND "${dump}" "[Ordinal/Name Pointer] Table" at)
if(at GREATER_EQUAL 0)
  string(SUBSTRING "${dump}" ${at} -1 tail)
  string(REGEX REPLACE "\n[ \t]*\n.*" "" tail "${tail}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]+" entries "${tail}")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" name "${entry}")
    list(APPEND exports "${name}")
  endforeach()
endif()
if(NOT "${exports}" STREQUAL "${EXPORTS}")
  message(FATAL_ERROR "${IMAGE}: exports [${exports}], expected exactly [${EXPORTS}]")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
string(TOLOWER "${IMPORTS}" allowed)
set(foreign)
foreach(line IN LISTS imports)
  string(REGEX REPLACE "^DLL Name: " "" dll "${line}")
  string(TOLOWER "${dll}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND foreign "${dll}")
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${IMAGE}: imports from [${foreign}], allowed are only [${IMPORTS}]")
endif()
message(STATUS "${IMAGE}: ${format}, exports [${exports}], imports within [${IMPORTS}]")

# Writes a tool's manual page from its --help text, so that the page and
# the help cannot drift apart: the help's usage line is the SYNOPSIS, its
# opening text the DESCRIPTION, each "Heading:" line a section of its own
# ("Commands:", "Options:"), each item of a list ("  --port DEVICE" or
# "  read TAG [COUNT]", its text indented below it or beside it) a tagged
# paragraph, and a "Word: text" line after a list a section of that name
# ("Exit status: ..."). The page's template (docs/man/TOOL.1.in) holds the
# rest: NAME, and what the help does not say (FILES, SEE ALSO), around
# @MBRTU_MAN_BODY@.
#   cmake -DTOOL=exe -DTEMPLATE=TOOL.1.in -DOUTPUT=TOOL.1 [-DGZIP=gzip]
#         -DVERSION=x.y.z -P MbrtuManPage.cmake
# With GZIP, OUTPUT.gz is written too (gzip -9n: the same bytes every build).
execute_process(COMMAND ${TOOL} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TOOL} --help exited with ${rc}")
endif()

# Roff text: backslashes and dashes escaped, and a line that would begin
# with a control character kept as text.
function(mbrtu_roff out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# A list item's head: the first word bold, what follows it in italics.
function(mbrtu_roff_head out text)
  string(REGEX MATCH "^[^ ]+" word "${text}")
  string(LENGTH "${word}" n)
  string(SUBSTRING "${text}" ${n} -1 rest)
  string(STRIP "${rest}" rest)
  mbrtu_roff(word "${word}")
  mbrtu_roff(rest "${rest}")
  if(rest STREQUAL "")
    set(${out} "\\fB${word}\\fR" PARENT_SCOPE)
  else()
    set(${out} "\\fB${word}\\fR \\fI${rest}\\fR" PARENT_SCOPE)
  endif()
endfunction()

# One element a line: the characters that CMake's lists treat specially
# stand in for themselves as placeholders until the page is written.
string(REPLACE ";" "@SEMI@" help "${help}")
string(REPLACE "[" "@LB@" help "${help}")
string(REPLACE "]" "@RB@" help "${help}")
string(REGEX REPLACE "\n$" "" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(body "")
set(state intro) # intro | list: inside a list of items
set(have_options FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^usage: ([^ ]+) ?(.*)$")
    mbrtu_roff(args "${CMAKE_MATCH_2}")
    string(APPEND body ".SH SYNOPSIS\n.B ${CMAKE_MATCH_1}\n${args}\n.SH DESCRIPTION\n")
  elseif(line STREQUAL "")
    if(state STREQUAL "intro")
      string(APPEND body ".PP\n")
    endif()
  elseif(line MATCHES "^([A-Z][A-Za-z ]*):$")
    string(TOUPPER "${CMAKE_MATCH_1}" heading)
    string(APPEND body ".SH ${heading}\n")
    set(state list)
    if(heading STREQUAL "OPTIONS")
      set(have_options TRUE)
    endif()
  elseif(line MATCHES "^  ([^ ].*)$")
    # An item: its head, and text beside it after two spaces or more.
    set(item "${CMAKE_MATCH_1}")
    if(NOT state STREQUAL "list" AND NOT have_options)
      string(APPEND body ".SH OPTIONS\n")
      set(have_options TRUE)
    endif()
    set(state list)
    set(text "")
    if(item MATCHES "^([^ ]+( [^ ]+)?)  +(.*)$")
      set(item "${CMAKE_MATCH_1}")
      set(text "${CMAKE_MATCH_3}")
    endif()
    mbrtu_roff_head(head "${item}")
    string(APPEND body ".TP\n${head}\n")
    if(NOT text STREQUAL "")
      mbrtu_roff(text "${text}")
      string(APPEND body "${text}\n")
    endif()
  elseif(line MATCHES "^   +(.*)$")
    # The text of the item above; an example on a line of its own.
    mbrtu_roff(text "${CMAKE_MATCH_1}")
    if(text MATCHES "^e\\.g\\. ")
      string(APPEND body ".br\n")
    endif()
    string(APPEND body "${text}\n")
  elseif(state STREQUAL "list" AND line MATCHES "^([A-Z][A-Za-z ]*): (.*)$")
    string(TOUPPER "${CMAKE_MATCH_1}" heading)
    mbrtu_roff(text "${CMAKE_MATCH_2}")
    string(APPEND body ".SH ${heading}\n${text}\n")
  else()
    if(line MATCHES "^[A-Z][A-Za-z ]*: ")
      string(APPEND body ".PP\n")
    endif()
    mbrtu_roff(text "${line}")
    string(APPEND body "${text}\n")
  endif()
endforeach()
string(REPLACE "@SEMI@" ";" body "${body}")
string(REPLACE "@LB@" "[" body "${body}")
string(REPLACE "@RB@" "]" body "${body}")
string(REPLACE ".PP\n.PP\n" ".PP\n" body "${body}")
string(REGEX REPLACE "\\.SH DESCRIPTION\n\\.PP\n" ".SH DESCRIPTION\n" body "${body}")

set(MBRTU_MAN_BODY "${body}")
set(MBRTU_MAN_VERSION "${VERSION}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
if(GZIP)
  execute_process(COMMAND ${GZIP} -9nc ${OUTPUT} OUTPUT_FILE ${OUTPUT}.gz RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${GZIP} failed on ${OUTPUT}")
  endif()
endif()

# Writes a program's manual page from its --help text, gzipped as Debian installs them.
#
#   cmake -DPROGRAM=<command;list> -DNAME=<name> -DSUMMARY=<one line> -DVERSION=<x.y.z>
#         [-DEXTRA=<roff file>] -DOUTPUT=<file.1.gz> -P ManPage.cmake
#
# PROGRAM is the command that runs the program, its words separated by "|" (in a cross build
# the emulator comes first).
# The help text is read as the programs write it: "uso:" lines with their indented
# continuations (an indented line that starts with the program's name is another form of
# the command, on a line of its own), paragraphs, and option lines "  --opt ARG   text". The
# usage becomes the SINOPSIS, paragraphs the DESCRIPCIÓN, option lines the OPCIONES; EXTRA
# (sections written by hand, roff) follows them.
cmake_minimum_required(VERSION 3.25)
foreach(var PROGRAM NAME SUMMARY VERSION OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ManPage.cmake: ${var} missing")
  endif()
endforeach()

string(REPLACE "|" ";" PROGRAM "${PROGRAM}")
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${NAME} --help failed (${status})")
endif()

# Text made safe for roff: backslashes written as \e, minus signs as \-, and a line that
# would start with a control character guarded by \&.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

# The column where the options' texts start: where most option lines have their text after
# two spaces or more. A term that reaches that column is followed by one space only
# ("  --times-file FICHERO tiempos...").
set(columns "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(  -[^ ]+( [^ ]+)*  +)[^ ]")
    string(LENGTH "${CMAKE_MATCH_1}" column)
    list(APPEND columns ${column})
  endif()
endforeach()
set(text_column 0)
set(best 0)
foreach(column IN LISTS columns)
  set(count 0)
  foreach(other IN LISTS columns)
    if(other EQUAL column)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(count GREATER best)
    set(best ${count})
    set(text_column ${column})
  endif()
endforeach()

set(synopsis "")
set(description "")
set(options "")
set(part usage)
set(paragraph_open FALSE)
foreach(line IN LISTS lines)
  string(REPLACE "\\;" ";" line "${line}")
  if(part STREQUAL "usage")
    if(line MATCHES "^uso: *(.*)$")
      roff_text(text "${CMAKE_MATCH_1}")
      string(APPEND synopsis "${text}\n")
      continue()
    elseif(line MATCHES "^ +(.*)$" AND NOT synopsis STREQUAL "")
      set(rest "${CMAKE_MATCH_1}")
      # Another form of the command ("     calibrella-cli -h | --help") starts a line of its
      # own; the other indented lines continue the form above them.
      string(FIND "${rest} " "${NAME} " at)
      if(at EQUAL 0)
        string(APPEND synopsis ".br\n")
      endif()
      roff_text(text "${rest}")
      string(APPEND synopsis "${text}\n")
      continue()
    endif()
    set(part body)
  endif()
  if(line STREQUAL "")
    set(paragraph_open FALSE)
  elseif(line MATCHES "^  -")
    # An option with its arguments, then its text.
    string(LENGTH "${line}" length)
    math(EXPR before "${text_column} - 1")
    if(line MATCHES "^(  -[^ ]+( [^ ]+)*)  +(.*)$")
      set(term "${CMAKE_MATCH_1}")
      set(text "${CMAKE_MATCH_3}")
    elseif(text_column GREATER 0 AND length GREATER text_column)
      string(SUBSTRING "${line}" 0 ${before} term)
      string(SUBSTRING "${line}" ${text_column} -1 text)
    else()
      set(term "${line}")
      set(text "")
    endif()
    string(STRIP "${term}" term)
    roff_text(term "${term}")
    roff_text(text "${text}")
    string(APPEND options ".TP\n.B ${term}\n")
    if(NOT text STREQUAL "")
      string(APPEND options "${text}\n")
    endif()
  elseif(line MATCHES "^ +(.*)$" AND NOT options STREQUAL "")
    roff_text(text "${CMAKE_MATCH_1}")  # an option's text continued
    string(APPEND options "${text}\n")
  else()
    if(NOT paragraph_open AND NOT description STREQUAL "")
      string(APPEND description ".PP\n")
    endif()
    set(paragraph_open TRUE)
    string(STRIP "${line}" line)
    roff_text(text "${line}")
    string(APPEND description "${text}\n")
  endif()
endforeach()

string(TOUPPER "${NAME}" title)
roff_text(name_text "${NAME}")
set(page ".\\\" Generado a partir de \"${NAME} --help\".\n")
string(APPEND page ".TH ${title} 1 \"\" \"Calibrella ${VERSION}\" \"Órdenes de usuario\"\n")
# Spanish words cut by English hyphenation patterns read badly: no hyphenation.
string(APPEND page ".nh\n")
string(APPEND page ".SH NOMBRE\n${name_text} \\- ${SUMMARY}\n")
string(APPEND page ".SH SINOPSIS\n.ad l\n${synopsis}.ad\n")
if(NOT description STREQUAL "")
  string(APPEND page ".SH DESCRIPCIÓN\n${description}")
endif()
if(NOT options STREQUAL "")
  string(APPEND page ".SH OPCIONES\n${options}")
endif()
if(DEFINED EXTRA)
  file(READ "${EXTRA}" extra)
  string(APPEND page "${extra}")
endif()

string(REGEX REPLACE "\\.gz$" "" plain "${OUTPUT}")
file(WRITE "${plain}" "${page}")
# -n: no name or time stamp in the archive, so the same page gives the same bytes.
execute_process(COMMAND gzip -9nf "${plain}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${plain} failed")
endif()

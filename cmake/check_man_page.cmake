# cmake -DPAGE=<file> -P check_man_page.cmake
# Fails when groff warns about the manual page (all warnings on) or when the
# page lacks one of the usual sections.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND groff -ww -man -Tutf8 -z "${PAGE}"
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff on ${PAGE} (status ${status}):\n${warnings}")
endif()

file(STRINGS "${PAGE}" headings REGEX "^\\.SH ")
list(TRANSFORM headings REPLACE "^\\.SH +\"?([^\"]*)\"? *$" "\\1")
foreach(section NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES)
  if(NOT section IN_LIST headings)
    message(FATAL_ERROR "${PAGE} has no ${section} section")
  endif()
endforeach()

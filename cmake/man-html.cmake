# Turns the manual page into HTML for the Windows archive:
#   cmake -DFORMATTER=groff|mandoc -DMAN=vorlane.1 -DHTML=vorlane.html -P man-html.cmake
# groff needs its HTML device, which Debian's groff has and groff-base lacks.
# Any warning fails, as for the manual page itself. groff's line with the
# time of the run is left out, so the same page gives the same bytes.
get_filename_component(name "${FORMATTER}" NAME)
if(name MATCHES "^groff")
  set(command "${FORMATTER}" -man -Thtml -ww "${MAN}")
else()
  set(command "${FORMATTER}" -man -Thtml -Wwarning "${MAN}")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE html ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "" OR NOT html MATCHES "<html")
  message(FATAL_ERROR "${command} failed (status ${status}): ${errors}\n"
                      "The HTML manual needs Debian's groff (groff-base has no HTML device) or mandoc.")
endif()
string(REGEX REPLACE "<!-- CreationDate:[^\n]*-->\n" "" html "${html}")
file(WRITE "${HTML}" "${html}")

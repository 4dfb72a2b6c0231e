# Turns the manual page into HTML for the Windows archive:
#   cmake -DFORMATTER=groff|mandoc -DMAN=vorlane.1 -DHTML=vorlane.html -P man-html.cmake
# mandoc writes the page's Cyrillic as character references; groff's HTML
# device (Debian's groff has it, groff-base not) knows no Cyrillic glyphs.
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
                      "The HTML manual needs mandoc, or Debian's groff (groff-base has no HTML device).")
endif()
string(REGEX REPLACE "<!-- CreationDate:[^\n]*-->\n" "" html "${html}")
file(WRITE "${HTML}" "${html}")

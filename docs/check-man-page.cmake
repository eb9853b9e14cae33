# Renders the man page with every groff warning on; any output on standard
# error fails the test. Run as: cmake -DGROFF=... -DPAGE=... [-DFORM=-r...]
# -P this-file, FORM choosing a form of the page (the Windows one).
if(NOT GROFF)
  message(FATAL_ERROR "groff not found: install groff to check the man page")
endif()
execute_process(
  COMMAND ${GROFF} -ww -man -Tutf8 -z ${FORM} ${PAGE}
  RESULT_VARIABLE status
  OUTPUT_QUIET
  ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff exited with ${status} on ${PAGE}:\n${warnings}")
endif()

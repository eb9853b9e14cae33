# Writes a text file for the Windows download with CR LF line ends: IN as it
# is, or, with GROFF set, the man page IN rendered as plain text in its
# Windows form (the register `windows` set). Run as:
#   cmake -DIN=... -DOUT=... [-DGROFF=...] -P windows-text.cmake
if(GROFF)
  # Plain ASCII: no overstrike, no escape sequences, no hyphenation.
  execute_process(
    COMMAND ${GROFF} -man -Tascii -P-cbou -rHY=0 -rwindows=1 ${IN}
    OUTPUT_VARIABLE text
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "groff exited with ${status} on ${IN}")
  endif()
else()
  file(READ ${IN} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUT} "${text}")

// Console messages on standard output.
//
// Before a text is written, it is compared with the room left on the current
// line; a text that does not fit starts a new line, unless the line is still
// empty. CR and LF inside a text are written as line ends. Output is buffered
// and written out by ConsoleFlush (and whenever a line ends on a terminal). A
// write that fails drops the rest of the console output; it never stops the
// run.
#ifndef PIXDIM_TEXT_CONSOLE_H_
#define PIXDIM_TEXT_CONSOLE_H_

#include <string_view>

namespace pixdim {

void ConsoleText(std::string_view text);
void ConsoleLine(std::string_view text);
// Writes bytes as they are, unbroken and untranslated, on lines of their
// own: a text that must reach standard output exactly (a diff). It should
// end in a line end.
void ConsoleVerbatim(std::string_view text);
// Writes out whatever the console still holds.
void ConsoleFlush();

}  // namespace pixdim

#endif  // PIXDIM_TEXT_CONSOLE_H_

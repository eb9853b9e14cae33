// Console messages: lines on standard output, and the run's failures on
// standard error.
//
// Before a text is written, it is compared with the room left on the current
// line; a text that does not fit starts a new line, unless the line is still
// empty. Control bytes inside a text (a name may hold any byte) are shown
// escaped, as ShownText does, on standard output and error alike; only
// Verbatim writes bytes as they are. Output is buffered
// and written out by Flush (and whenever a line ends on a terminal). A write
// that fails drops the rest of the output; it never stops the run.
//
// A console belongs to the run that writes to it; nothing of it is kept per
// process. It writes to the host's standard output and error, or into memory
// as they would be written were they files.
#ifndef PIXDIM_TEXT_CONSOLE_H_
#define PIXDIM_TEXT_CONSOLE_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixdim {

// What a console in memory was given for both streams, in the order given:
// the bytes for standard output, and each line for standard error with how
// many of those bytes came before it.
struct ConsoleRecord {
  std::string out;
  std::vector<std::pair<std::size_t, std::string>> errors;
};
// The text as the console shows it: each control byte (0x00 to 0x1F, 0x7F)
// as \x and two upper-case hex digits ("\x1B"), and a backslash that is
// followed by "x" as "\x5C", so that every "\x" shown starts an escape.
std::string ShownText(std::string_view text);

class Console {
 public:
  // Standard output and error, as the host has them.
  Console();
  // Into `out` and `err`, which must outlive the console.
  Console(std::string* out, std::string* err);
  // Into `record`, which must outlive the console.
  explicit Console(ConsoleRecord* record);
  // The same, calling `spill` whenever what the record holds for standard
  // output reaches `spill_at` bytes (spill may take the record's contents
  // and empty it).
  Console(ConsoleRecord* record, std::size_t spill_at, std::function<void()> spill);
  // Writes out what it still holds.
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void Text(std::string_view text);
  void Line(std::string_view text);
  // Writes bytes as they are, unbroken, untranslated and unescaped, after a
  // line end if the current line is not empty: a text that must reach
  // standard output exactly (a diff), in pieces that together end in a line
  // end.
  void Verbatim(std::string_view text);
  // Writes out whatever standard output still holds.
  void Flush();
  // Writes one complete line to standard error, unbuffered, after what
  // standard output still holds; the line end is added.
  void Error(std::string_view line);
  // Writes out what another console recorded, as it was recorded, in order.
  void Replay(const ConsoleRecord& record);
  // Writes a line another console made for standard error (its line end
  // included) as it is, after what standard output still holds.
  void PassedError(std::string_view line);

 private:
  bool Write(std::string_view bytes);
  void EndLine();
  void Put(std::string_view text, bool line_end);

  std::string* out_ = nullptr;  // null: the host's
  std::string* err_ = nullptr;
  ConsoleRecord* record_ = nullptr;
  std::size_t spill_at_ = 0;
  std::function<void()> spill_;
  bool terminal_ = false;
  int width_ = 0;
  int column_ = 0;
  bool broken_ = false;  // a write failed: the rest is dropped
  std::string pending_;
};

}  // namespace pixdim

#endif  // PIXDIM_TEXT_CONSOLE_H_

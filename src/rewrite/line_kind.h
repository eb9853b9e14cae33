// What a line of the list is to the rewrite, decided once per line from its
// bytes and the description column D. The rewrite rebuilds only lines in its
// own layout; every other line is written as it was read.
#ifndef PIXDIM_REWRITE_LINE_KIND_H_
#define PIXDIM_REWRITE_LINE_KIND_H_

#include <cstddef>
#include <string_view>

namespace pixdim {

// Marks the line a run appends; the next run drops it wherever it stands.
inline constexpr std::string_view kTaglineMarker = "GIF resolutions added by PIXDIM ver";

enum class LineKind {
  kTagline,       // begins with the tagline marker: dropped
  kEntry,         // one name in columns 1-12, columns 13 and 14 blank
  kContinuation,  // columns 1 to D - 1 all spaces, and the line reaches column D
  kText,          // anything else: headings, rules, art, other layouts
};

struct LineClass {
  LineKind kind = LineKind::kText;
  // An entry's name: the run of non-blank bytes in columns 1-12, a view
  // into the line.
  std::string_view name;
  // An entry whose description (column D on) holds "[" and a digit: a tag
  // of this tool's or another's. Such an entry is not probed.
  bool tagged = false;
  // An entry whose column D - 1 is blank or past the line's end, so that a
  // tag or a broken description cannot glue or split a word there.
  bool rebuilt = false;
};

LineClass ClassifyLine(std::string_view line, std::size_t column);

// Where the first tag begins in `text` from index `from` on: a "[" directly
// followed by a digit ([640x480x256], another tool's [1024x768,16M]), but
// not "[TNG]", nor an ANSI colour code (ESC "[1m"), whose "[" follows an
// ESC. npos when there is none.
std::size_t FindTag(std::string_view text, std::size_t from = 0);

// The name the rewrite probes for a line: an entry's that is not tagged, or
// empty.
std::string_view ProbedName(std::string_view line, std::size_t column);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LINE_KIND_H_

// A line of the list and its parts, as the layout has them, found once per
// line: the look-ahead learns from them what to probe, and the rewrite what
// to rebuild. The rewrite rebuilds only lines in its layout; every other
// line is written as it was read.
#ifndef PIXDIM_REWRITE_LIST_LINE_H_
#define PIXDIM_REWRITE_LIST_LINE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "rewrite/list_layout.h"

namespace pixdim {

// Marks the line a run appends; the next run drops it wherever it stands.
inline constexpr std::string_view kTaglineMarker = "GIF resolutions added by PIXDIM ver";

enum class LineKind {
  kTagline,       // begins with the tagline marker: dropped
  kEntry,         // one name in columns 1 to name_width, blanks up to name_field
  kContinuation,  // the continuation prefix, and more after it
  kText,          // anything else: headings, rules, art, other layouts
};

// Where a line's parts stand in it, as offsets, so that they stay good
// wherever the line's text is moved.
struct LineParts {
  LineKind kind = LineKind::kText;
  // An entry's name: the run of non-blank bytes in its name columns.
  std::size_t name_at = 0;
  std::size_t name_size = 0;
  // An entry's area: from its area column to the description column, cut at
  // the line's end.
  std::size_t area_at = 0;
  std::size_t area_size = 0;
  // An entry's or continuation line's description runs from here to the
  // line's end (it may be empty).
  std::size_t description_at = 0;
  // The column a rebuilt entry's tag or a continuation line's description is
  // written from, where the layout keeps what stands before it as read: one
  // past a blank, added when the name ends the line.
  std::size_t column = 0;
  // An entry whose description holds "[" and a digit: a tag of this tool's
  // or another's. Such an entry is not probed.
  bool tagged = false;
  // An entry whose column before the description is blank or past the
  // line's end, so that a tag or a broken description cannot glue or split
  // a word there.
  bool rebuilt = false;

  // Whether the rewrite probes the image the line names: an untagged entry.
  bool probed() const { return kind == LineKind::kEntry && !tagged; }
};

LineParts ParseLine(std::string_view line, const ListLayout& layout);

// A line as read, without its line end, and its parts.
struct ListLine {
  std::string text;
  LineParts parts;

  std::string_view name() const { return Part(parts.name_at, parts.name_size); }
  std::string_view area() const { return Part(parts.area_at, parts.area_size); }
  std::string_view description() const {
    return std::string_view(text).substr(parts.description_at);
  }

 private:
  std::string_view Part(std::size_t at, std::size_t size) const {
    return std::string_view(text).substr(at, size);
  }
};

// Where the text after a size (1,234) and a date (01-02-93), either or both,
// begins in `line`, from index `from` and the blanks there on; the first
// index past those blanks when there is neither.
std::size_t AfterSizeOrDate(std::string_view line, std::size_t from);

// Where the first tag begins in `text` from index `from` on: a "[" directly
// followed by a digit ([640x480x256], another tool's [1024x768,16M]), but
// not "[TNG]", nor an ANSI colour code (ESC "[1m"), whose "[" follows an
// ESC. npos when there is none.
std::size_t FindTag(std::string_view text, std::size_t from = 0);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LIST_LINE_H_

// Where the parts of a list's lines stand: the one value that says what the
// rewrite recognises and how it writes what it rebuilds, as a table-driven
// lexer keeps its grammar in one place. Each layout a list may come in is a
// value of it.
//
// Columns are counted from 1. An entry holds one name in columns 1 to
// name_width, blanks up to name_field, then its area (size, date) and its
// description: from description_column on, or (description_start) from
// where the line's own fields end. A continuation line begins with
// continuation_prefix, or (continuation) with a run of blanks of its own,
// and reaches past it; its description follows the prefix. A rebuilt entry
// is written as its name and area in their fields up to tag_column
// (fields_rebuilt), or as read up to its description; then the tag and the
// description. Carried text is written after the list's continuation prefix.
#ifndef PIXDIM_REWRITE_LIST_LAYOUT_H_
#define PIXDIM_REWRITE_LIST_LAYOUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "rewrite/settings.h"

namespace pixdim {

// Where an entry's description starts.
enum class DescriptionStart {
  kFixed,          // in description_column
  kAfterName,      // after the name and the blanks after it (FILES.BBS)
  kAfterSizeDate,  // after the name, a size, a date, a flag or counter (Wildcat)
};

// What makes a continuation line.
enum class ContinuationMark {
  kPrefix,    // continuation_prefix, exactly
  kIndented,  // blanks, then "|" or "+" and blanks, or not: its own prefix
};

struct ListLayout {
  LayoutName name = LayoutName::kStandard;
  std::size_t name_width = 0;
  std::size_t name_field = 0;
  std::size_t description_column = 0;
  std::size_t tag_column = 0;
  DescriptionStart description_start = DescriptionStart::kFixed;
  ContinuationMark continuation = ContinuationMark::kPrefix;
  // What starts a continuation line, and a line of carried text; with
  // indented continuation lines, what carried text gets before the list has
  // shown one.
  std::string continuation_prefix;
  // The longest description a rebuilt line holds after its column; with a
  // new tag, the tag, a blank and TaggedLimit of description. Where the
  // column varies, LimitAt gives it per line.
  std::size_t wrap_limit = 0;
  // The standard layouts write a rebuilt entry's name and area in their
  // fields, and a continuation line again from its parts; the others keep
  // what stands before the description as read, and a continuation line
  // that takes nothing and fits as read.
  bool fields_rebuilt = true;
  // An entry's name starts in column 1, as --layout auto counts entries: a
  // name after blanks, which a rebuild would move there and so change what
  // the next run counts, is a line of text, kept as read.
  bool names_in_column_1 = false;

  // The first column of an entry's area, and the columns a rebuilt entry
  // gives it.
  std::size_t area_column() const { return name_field + 1; }
  std::size_t area_width() const { return tag_column - area_column(); }
  std::size_t TaggedLimit(std::size_t tag_size) const { return wrap_limit - 1 - tag_size; }
  // The limits of a line whose description is written from `column`: the
  // layout's own, or (where the column varies) those that end it by column
  // 78.
  std::size_t LimitAt(std::size_t column) const;
  std::size_t TaggedLimitAt(std::size_t column, std::size_t tag_size) const;
};

// The lines of a list are broken to end by this column.
inline constexpr std::size_t kLastColumn = 78;

// Inline: the rewrite asks for them on every line.
inline std::size_t ListLayout::LimitAt(std::size_t column) const {
  if (description_start == DescriptionStart::kFixed) return wrap_limit;
  return column <= kLastColumn ? kLastColumn + 1 - column : 0;
}

inline std::size_t ListLayout::TaggedLimitAt(std::size_t column, std::size_t tag_size) const {
  const std::size_t limit = LimitAt(column);
  return limit > tag_size + 1 ? limit - 1 - tag_size : 0;
}
// The description columns --column takes.
inline constexpr std::size_t kFirstColumn = 14;
inline constexpr std::size_t kLastDescriptionColumn = 60;

// Descriptions from column 35.
ListLayout StandardLayout();
// SpitFire BBS: descriptions from column 34, and lines a column shorter.
ListLayout SpitFireLayout();
// Descriptions from `column` (kFirstColumn to kLastDescriptionColumn), lines
// ending by column 78; column 35 is the standard layout.
ListLayout ColumnLayout(std::size_t column);
// PCBoard: descriptions from column 34, continuation lines "| " in column 32.
ListLayout PcBoardLayout();
// FILES.BBS: the description after the name and one or more blanks.
ListLayout FilesBbsLayout();
// Wildcat: the description after the name, a size, a date and an optional
// flag or counter.
ListLayout WildcatLayout();
// The layout `name` is, with `column` for the standard one (0: 35). kAuto
// gives the standard layout: the run picks the real one from the list.
ListLayout MakeLayout(LayoutName name, std::size_t column = 0);
// The layout the settings ask for.
ListLayout MakeLayout(const RunSettings& settings);

// "standard", "files-bbs", as the command line names them; and back (false
// for a name that is none).
const char* LayoutWord(LayoutName name);
bool LayoutFromWord(std::string_view word, LayoutName* name);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LIST_LAYOUT_H_

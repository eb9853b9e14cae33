// Where the parts of a list's lines stand: the one value that says what the
// rewrite recognises and how it writes what it rebuilds, as a table-driven
// lexer keeps its grammar in one place. The standard layout and SpitFire's
// are two values of it.
//
// Columns are counted from 1. An entry holds one name in columns 1 to
// name_width, blanks up to name_field, then its area (size, date) up to
// description_column - 1 and its description from description_column on. A
// continuation line begins with continuation_prefix and reaches past it; its
// description follows the prefix. A rebuilt entry is written as its name in
// name_field columns, its area in the columns up to tag_column, then the tag
// and the description; carried text is written after continuation_prefix.
#ifndef PIXDIM_REWRITE_LIST_LAYOUT_H_
#define PIXDIM_REWRITE_LIST_LAYOUT_H_

#include <cstddef>
#include <string>

#include "rewrite/settings.h"

namespace pixdim {

struct ListLayout {
  std::size_t name_width = 0;
  std::size_t name_field = 0;
  std::size_t description_column = 0;
  std::size_t tag_column = 0;
  // What starts a continuation line, and a line of carried text.
  std::string continuation_prefix;
  // The longest description a rebuilt line holds after its column; with a
  // new tag, the tag, a blank and TaggedLimit of description.
  std::size_t wrap_limit = 0;

  // The first column of an entry's area, and the columns a rebuilt entry
  // gives it.
  std::size_t area_column() const { return name_field + 1; }
  std::size_t area_width() const { return tag_column - area_column(); }
  std::size_t TaggedLimit(std::size_t tag_size) const { return wrap_limit - 1 - tag_size; }
};

// Descriptions from column 35.
ListLayout StandardLayout();
// SpitFire BBS: descriptions from column 34, and lines a column shorter.
ListLayout SpitFireLayout();
// The layout the settings ask for.
ListLayout MakeLayout(const RunSettings& settings);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LIST_LAYOUT_H_

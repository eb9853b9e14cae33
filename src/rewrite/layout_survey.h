// Which layout a list is in, found from its lines: `--layout auto`.
//
// The run shows the survey every line of the list as it reads it through
// before the rewrite (the pass that checks its line ends), so that finding
// the layout costs no read of its own. An entry line is a line whose first
// byte is no blank, and the layout chosen takes no other line for an entry
// (see ListLayout::names_in_column_1); a layout explains it when the line
// is an entry of that layout with a name that can be a DOS file's, and its
// description starts where the layout has it. The standard layout is tried
// in the column where most entries' descriptions start after their size or
// date (what stands left of the description, which a tag put there does not
// move, so that the next run finds the same); PCBoard's in column 34. The
// layout chosen explains most entry lines; of those that explain as many,
// the one whose description column is fixed (standard or PCBoard) comes
// first, then Wildcat's (when some entry has a size and a date), then
// FILES.BBS's, which takes anything after a name; a PCBoard list is told
// from a standard one in column 34 by its "| " continuation lines.
#ifndef PIXDIM_REWRITE_LAYOUT_SURVEY_H_
#define PIXDIM_REWRITE_LAYOUT_SURVEY_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "rewrite/list_layout.h"
#include "rewrite/settings.h"

namespace pixdim {

struct LayoutVerdict {
  LayoutName name = LayoutName::kStandard;
  std::size_t column = 0;     // the standard layout's description column
  std::size_t explained = 0;  // entry lines the layout explains
  std::size_t entries = 0;    // entry lines of the list
  std::size_t continued = 0;  // continuation lines it explains

  // Explains at least half of the entry lines (a list without any is in
  // the standard layout as well as in any).
  bool enough() const { return explained * 2 >= entries; }
  ListLayout layout() const {
    ListLayout chosen = MakeLayout(name, column == 35 ? 0 : column);
    chosen.names_in_column_1 = true;
    return chosen;
  }
  // "standard, column 24", "files-bbs".
  std::string Description() const;
};

class LayoutSurvey {
 public:
  // A line as the rewrite reads it, in the list's order.
  void Line(std::string_view line);
  // The layout that explains the list best.
  LayoutVerdict Choose() const;

 private:
  static constexpr std::size_t kColumns = kLastDescriptionColumn + 2;

  // A line that begins with a blank.
  void Indented(std::string_view line);
  // An entry by the standard rule whose area begins at `area`.
  void StandardEntry(std::string_view line, std::size_t area);

  const ListLayout wildcat_layout_ = WildcatLayout();
  std::size_t entries_ = 0;
  std::size_t files_bbs_ = 0;
  std::size_t wildcat_ = 0;
  std::size_t sized_ = 0;  // Wildcat entries with a size and a date
  std::size_t pcboard_continued_ = 0;
  std::size_t indented_ = 0;  // lines that begin with a blank and go on
  // Entries whose description starts in a column, and those that support
  // every column from one on (nothing after their area).
  std::array<std::size_t, kColumns> starts_{};
  std::array<std::size_t, kColumns> ended_from_{};
  // Lines of that many spaces and then text.
  std::array<std::size_t, kColumns> spaces_{};
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LAYOUT_SURVEY_H_

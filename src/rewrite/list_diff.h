// A dry run's account of what a run would change: a unified diff, with three
// lines of context, of the lines the rewrite reads against those it writes.
//
// The rewrite says which source line the lines it writes next come from
// (TextFile::FromSource), so no search is needed: a source line that
// reappears unchanged among the lines written for it is context, and the
// others written for it are added; a source line that does not reappear is
// removed. Time is linear in the lines. The diff is held until it is asked
// for, as it is printed after the per-image lines.
//
// Each list line is shown as it is, followed by the line end; a line that
// holds an LF shows as several lines (as a viewer would show it), and is
// counted so, so that the diff applies to the list's lines written out the
// same way.
#ifndef PIXDIM_REWRITE_LIST_DIFF_H_
#define PIXDIM_REWRITE_LIST_DIFF_H_

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/textfile.h"

namespace pixdim {

class ListDiff : public LineSink {
 public:
  // The names for the "---" and "+++" lines, and the line end of the text.
  ListDiff(std::string old_name, std::string new_name, std::string line_end);

  void SourceLine(std::string_view line) override;
  void WrittenLine(std::string_view line) override;

  // Ends the diff; its text, "" when the lines written are those read.
  std::string Finish();

 private:
  enum class Op : char { kContext = ' ', kRemove = '-', kAdd = '+' };
  // Aligns the source line with the lines written for it: context, or a
  // removal and additions.
  void AlignWithSource();
  void Emit(Op op, std::string_view line);
  void EmitPiece(Op op, std::string_view piece);
  void OpenHunk();
  void CloseHunk(std::size_t trailing);

  std::string old_name_;
  std::string new_name_;
  std::string line_end_;
  std::optional<std::string> source_;
  std::vector<std::string> written_;
  std::size_t old_line_ = 0;  // lines of each side passed so far
  std::size_t new_line_ = 0;
  std::deque<std::string> before_;  // context lines that may lead the next hunk
  bool in_hunk_ = false;
  std::size_t hunk_old_start_ = 0;
  std::size_t hunk_new_start_ = 0;
  std::size_t hunk_old_ = 0;
  std::size_t hunk_new_ = 0;
  std::string hunk_;                   // the hunk's lines so far
  std::vector<std::string> trailing_;  // context after the hunk's last change
  std::string text_;                   // the diff so far
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LIST_DIFF_H_

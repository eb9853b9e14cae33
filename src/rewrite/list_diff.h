// A dry run's account of what a run would change: a unified diff, with three
// lines of context, of the lines the rewrite reads against those it writes.
//
// The rewrite says which source line the lines it writes next come from
// (TextFile::FromSource), so no search is needed: a source line that
// reappears unchanged among the lines written for it is context, and the
// others written for it are added; a source line that does not reappear is
// removed. Time is linear in the lines.
//
// The diff is written as it goes, a hunk at a time, so that memory does not
// grow with the list: a hunk is held until it is complete, and one that
// grows past a bound is ended there, and the changes that follow it are
// shown in hunks without context (as diff -U0 shows them), which patch
// applies as it applies any other; a removed or added line past that bound
// is written as it is, in a hunk of its own. Likewise the lines written for
// one source line are held only while they may yet hold it; past a bound,
// the source line is shown removed and they are added. The source line
// itself is not copied, but read where it is until SourceDone; only one
// for which nothing was written (a dropped tagline, which the new tagline
// may give back) is kept until the next line.
//
// Each list line is shown as it is, followed by the line end; a line that
// holds an LF shows as several lines (as a viewer would show it), and is
// counted so, so that the diff applies to the list's lines written out the
// same way.
#ifndef PIXDIM_REWRITE_LIST_DIFF_H_
#define PIXDIM_REWRITE_LIST_DIFF_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "text/textfile.h"

namespace pixdim {

class ListDiff : public LineSink {
 public:
  // Takes each piece of the diff's text, in order, as it is made.
  using Writer = std::function<void(std::string_view text)>;

  // The names for the "---" and "+++" lines, and the line end of the text.
  ListDiff(std::string old_name, std::string new_name, std::string line_end, Writer write);

  void SourceLine(std::string_view line) override;
  void WrittenLine(std::string_view line) override;
  void SourceDone() override;

  // Ends the diff and writes what is left of it. Nothing at all is written
  // when the lines written are those read.
  void Finish();

 private:
  enum class Op : char { kContext = ' ', kRemove = '-', kAdd = '+' };
  // The source line removed, and the lines written for it held so far
  // added.
  void RemoveSource();
  // Aligns the source line with the lines written for it: context, or a
  // removal and additions.
  void AlignWithSource();
  void Emit(Op op, std::string_view line);
  void EmitPiece(Op op, std::string_view piece);
  void EmitContext(std::string_view piece);
  void EmitLong(Op op, std::string_view piece);
  void OpenHunk();
  void CloseHunk(std::size_t trailing);
  // Ends a hunk grown too long at its last change, without context.
  void CutHunk();
  // Writes the hunk so far, from its first change to its last; the lines
  // after it are in no hunk, and the next has no context.
  void WriteChanges();
  void WriteHunk(std::size_t old_start, std::size_t old_count, std::size_t new_start,
                 std::size_t new_count, std::string_view lines);

  std::string old_name_;
  std::string new_name_;
  std::string line_end_;
  Writer write_;
  bool pending_ = false;              // a source line not yet aligned
  std::string_view source_;           // its bytes, where they are
  std::string kept_;                  // or here, when nothing was written for it
  std::vector<std::string> written_;  // held while they may yet hold it
  std::size_t written_bytes_ = 0;
  std::size_t old_line_ = 0;  // lines of each side passed so far
  std::size_t new_line_ = 0;
  std::deque<std::string> before_;  // context lines that may lead the next hunk
  bool in_hunk_ = false;
  bool cut_ = false;        // the hunk follows one that was cut: it has no context
  bool after_cut_ = false;  // fewer context lines than a hunk leads with since a cut
  std::size_t hunk_old_start_ = 0;
  std::size_t hunk_new_start_ = 0;
  std::size_t hunk_old_ = 0;
  std::size_t hunk_new_ = 0;
  std::size_t lead_ = 0;               // lines of context the hunk opened with
  std::size_t lead_bytes_ = 0;         // and their bytes in hunk_
  std::string hunk_;                   // the hunk's lines so far
  std::vector<std::string> trailing_;  // context after the hunk's last change
  bool started_ = false;               // the "---" and "+++" lines are written
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LIST_DIFF_H_

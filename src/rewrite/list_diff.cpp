#include "rewrite/list_diff.h"

#include <algorithm>
#include <utility>

namespace pixdim {
namespace {

constexpr std::size_t kContext = 3;
// What a hunk, or the lines written for one source line, may hold before
// it is written out: enough that real lists never come near it.
constexpr std::size_t kHeldBytes = std::size_t{256} * 1024;

// A hunk's range as diff -u writes it: "start,count", or "start" for one
// line; an empty range names the line before it.
std::string Range(std::size_t start, std::size_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

}  // namespace

ListDiff::ListDiff(std::string old_name, std::string new_name, std::string line_end, Writer write)
    : old_name_(std::move(old_name)),
      new_name_(std::move(new_name)),
      line_end_(std::move(line_end)),
      write_(std::move(write)) {}

void ListDiff::SourceLine(std::string_view line) {
  AlignWithSource();
  pending_ = true;
  source_ = line;
}

void ListDiff::SourceDone() {
  if (!pending_) return;
  if (written_.empty()) {
    kept_.assign(source_);
    source_ = kept_;
    return;
  }
  RemoveSource();
}

void ListDiff::WrittenLine(std::string_view line) {
  if (!pending_) {
    Emit(Op::kAdd, line);
    return;
  }
  if (line == source_) {
    for (const std::string& held : written_) Emit(Op::kAdd, held);
    Emit(Op::kContext, line);
    pending_ = false;
    written_.clear();
    written_bytes_ = 0;
    return;
  }
  written_.emplace_back(line);
  written_bytes_ += line.size();
  if (written_bytes_ > kHeldBytes) RemoveSource();
}

void ListDiff::RemoveSource() {
  Emit(Op::kRemove, source_);
  pending_ = false;
  for (const std::string& held : written_) Emit(Op::kAdd, held);
  written_.clear();
  written_bytes_ = 0;
  if (kept_.capacity() > kHeldBytes) std::string().swap(kept_);
}

void ListDiff::AlignWithSource() {
  if (pending_) RemoveSource();
}

void ListDiff::Emit(Op op, std::string_view line) {
  for (;;) {
    std::size_t lf = line.find('\n');
    EmitPiece(op, line.substr(0, lf));
    if (lf == std::string_view::npos) return;
    line.remove_prefix(lf + 1);
  }
}

void ListDiff::EmitContext(std::string_view piece) {
  ++old_line_;
  ++new_line_;
  if (!in_hunk_) {
    before_.emplace_back(piece);
    if (before_.size() > kContext) before_.pop_front();
    if (before_.size() == kContext) after_cut_ = false;
    return;
  }
  trailing_.emplace_back(piece);
  // A gap wider than twice the context parts two hunks.
  if (trailing_.size() > 2 * kContext) {
    CloseHunk(cut_ ? 0 : kContext);
    for (std::size_t i = trailing_.size() - kContext; i < trailing_.size(); ++i) {
      before_.push_back(std::move(trailing_[i]));
    }
    trailing_.clear();
    after_cut_ = false;
  }
}

// Too long to hold: written where it stands, in a hunk of its own.
void ListDiff::EmitLong(Op op, std::string_view piece) {
  if (in_hunk_) WriteChanges();
  trailing_.clear();
  before_.clear();
  after_cut_ = true;
  const bool removed = op == Op::kRemove;
  WriteHunk(old_line_ + 1, removed ? 1 : 0, new_line_ + 1, removed ? 0 : 1, {});
  const char sign = static_cast<char>(op);
  write_(std::string_view(&sign, 1));
  write_(piece);
  write_(line_end_);
  ++(removed ? old_line_ : new_line_);
}

void ListDiff::EmitPiece(Op op, std::string_view piece) {
  if (op == Op::kContext) {
    EmitContext(piece);
    return;
  }
  if (piece.size() >= kHeldBytes) {
    EmitLong(op, piece);
    return;
  }
  if (in_hunk_ && hunk_.size() >= kHeldBytes) CutHunk();
  if (!in_hunk_) OpenHunk();
  for (const std::string& line : trailing_) {
    hunk_ += ' ' + line + line_end_;
    ++hunk_old_;
    ++hunk_new_;
  }
  trailing_.clear();
  hunk_ += static_cast<char>(op);
  hunk_ += piece;
  hunk_ += line_end_;
  if (op == Op::kRemove) {
    ++old_line_;
    ++hunk_old_;
  } else {
    ++new_line_;
    ++hunk_new_;
  }
}

void ListDiff::OpenHunk() {
  in_hunk_ = true;
  cut_ = after_cut_;
  if (cut_) before_.clear();
  hunk_old_start_ = old_line_ - before_.size() + 1;
  hunk_new_start_ = new_line_ - before_.size() + 1;
  hunk_old_ = hunk_new_ = lead_ = before_.size();
  for (const std::string& line : before_) hunk_ += ' ' + line + line_end_;
  lead_bytes_ = hunk_.size();
  before_.clear();
}

void ListDiff::WriteHunk(std::size_t old_start, std::size_t old_count, std::size_t new_start,
                         std::size_t new_count, std::string_view lines) {
  std::string head;
  if (!started_) {
    started_ = true;
    head = "--- " + old_name_ + line_end_ + "+++ " + new_name_ + line_end_;
  }
  head +=
      "@@ -" + Range(old_start, old_count) + " +" + Range(new_start, new_count) + " @@" + line_end_;
  write_(head);
  if (!lines.empty()) write_(lines);
}

// Ends the hunk after the first `trailing` lines of context that follow its
// last change.
void ListDiff::CloseHunk(std::size_t trailing) {
  trailing = std::min(trailing, trailing_.size());
  for (std::size_t i = 0; i < trailing; ++i) hunk_ += ' ' + trailing_[i] + line_end_;
  hunk_old_ += trailing;
  hunk_new_ += trailing;
  // A hunk after a cut has none before it, so none after it either: patch
  // takes a hunk with less context on one side to lie at the file's end.
  WriteHunk(hunk_old_start_, hunk_old_, hunk_new_start_, hunk_new_, hunk_);
  std::string().swap(hunk_);
  in_hunk_ = false;
  cut_ = false;
}

void ListDiff::WriteChanges() {
  WriteHunk(hunk_old_start_ + lead_, hunk_old_ - lead_, hunk_new_start_ + lead_, hunk_new_ - lead_,
            std::string_view(hunk_).substr(lead_bytes_));
  std::string().swap(hunk_);
  in_hunk_ = false;
  cut_ = false;
}

// The hunk so far, from its first change to its last, then a new one from
// the next; the context between them is in neither.
void ListDiff::CutHunk() {
  WriteChanges();
  trailing_.clear();
  before_.clear();
  after_cut_ = true;
  OpenHunk();
}

void ListDiff::Finish() {
  AlignWithSource();
  if (in_hunk_) CloseHunk(cut_ ? 0 : kContext);
  trailing_.clear();
  before_.clear();
}

}  // namespace pixdim

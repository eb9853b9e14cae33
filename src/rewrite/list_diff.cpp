#include "rewrite/list_diff.h"

#include <algorithm>
#include <utility>

namespace pixdim {
namespace {

constexpr std::size_t kContext = 3;

// A hunk's range as diff -u writes it: "start,count", or "start" for one
// line; an empty range names the line before it.
std::string Range(std::size_t start, std::size_t count) {
  if (count == 1) return std::to_string(start);
  return std::to_string(count == 0 ? start - 1 : start) + "," + std::to_string(count);
}

}  // namespace

ListDiff::ListDiff(std::string old_name, std::string new_name, std::string line_end)
    : old_name_(std::move(old_name)),
      new_name_(std::move(new_name)),
      line_end_(std::move(line_end)) {}

void ListDiff::SourceLine(std::string_view line) {
  AlignWithSource();
  source_.emplace(line);
}

void ListDiff::WrittenLine(std::string_view line) { written_.emplace_back(line); }

void ListDiff::AlignWithSource() {
  auto same = written_.end();
  if (source_) same = std::find(written_.begin(), written_.end(), *source_);
  if (source_ && same == written_.end()) Emit(Op::kRemove, *source_);
  for (auto it = written_.begin(); it != written_.end(); ++it) {
    Emit(it == same ? Op::kContext : Op::kAdd, *it);
  }
  source_.reset();
  written_.clear();
}

void ListDiff::Emit(Op op, std::string_view line) {
  for (;;) {
    std::size_t lf = line.find('\n');
    EmitPiece(op, line.substr(0, lf));
    if (lf == std::string_view::npos) return;
    line.remove_prefix(lf + 1);
  }
}

void ListDiff::EmitPiece(Op op, std::string_view piece) {
  if (op == Op::kContext) {
    ++old_line_;
    ++new_line_;
    if (!in_hunk_) {
      before_.emplace_back(piece);
      if (before_.size() > kContext) before_.pop_front();
      return;
    }
    trailing_.emplace_back(piece);
    // A gap wider than twice the context parts two hunks.
    if (trailing_.size() > 2 * kContext) {
      CloseHunk(kContext);
      for (std::size_t i = trailing_.size() - kContext; i < trailing_.size(); ++i) {
        before_.push_back(std::move(trailing_[i]));
      }
      trailing_.clear();
    }
    return;
  }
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
  hunk_old_start_ = old_line_ - before_.size() + 1;
  hunk_new_start_ = new_line_ - before_.size() + 1;
  hunk_old_ = hunk_new_ = before_.size();
  for (const std::string& line : before_) hunk_ += ' ' + line + line_end_;
  before_.clear();
}

// Ends the hunk after the first `trailing` lines of context that follow its
// last change.
void ListDiff::CloseHunk(std::size_t trailing) {
  trailing = std::min(trailing, trailing_.size());
  for (std::size_t i = 0; i < trailing; ++i) hunk_ += ' ' + trailing_[i] + line_end_;
  hunk_old_ += trailing;
  hunk_new_ += trailing;
  if (text_.empty()) {
    text_ = "--- " + old_name_ + line_end_ + "+++ " + new_name_ + line_end_;
  }
  text_ += "@@ -" + Range(hunk_old_start_, hunk_old_) + " +" + Range(hunk_new_start_, hunk_new_) +
           " @@" + line_end_;
  text_ += hunk_;
  hunk_.clear();
  in_hunk_ = false;
}

std::string ListDiff::Finish() {
  AlignWithSource();
  if (in_hunk_) CloseHunk(kContext);
  trailing_.clear();
  before_.clear();
  return std::move(text_);
}

}  // namespace pixdim

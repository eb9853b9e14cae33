/*
 * Keeps pending text in two buffers, read from the front of text_ and extended at the end of
 * joined_. Changes go through Settle, so text_ is used up only when joined_ is empty too; empty()
 * relies on this.
 */
#include "rewrite/carried_text.h"

#include <algorithm>

#include "text/text.h"

namespace pixdim {
namespace {

// A buffer longer than this is given back when it is used up: it may have
// held a whole line.
constexpr std::size_t kKeptCapacity = 4096;

void Release(std::string& buffer) {
  if (buffer.capacity() > kKeptCapacity) {
    // Swapping frees the memory, which clear() would keep.
    std::string().swap(buffer);
  } else {
    buffer.clear();
  }
}

}  // namespace

void CarriedText::Assign(std::string_view rest) {
  Clear();
  text_.assign(rest);
}

void CarriedText::Join(std::string_view description) {
  joined_ += ' ';
  joined_.append(description);
  Trim();
}

void CarriedText::Settle() {
  if (begin_ < text_.size()) return;
  Release(text_);
  text_.swap(joined_);
  begin_ = 0;
}

void CarriedText::Trim() {
  Settle();
  while (!joined_.empty() && IsBlank(joined_.back())) joined_.pop_back();
  // Nothing joined is left, so the text's end lies in text_.
  if (joined_.empty()) {
    std::size_t end = text_.size();
    while (end > begin_ && IsBlank(text_[end - 1])) --end;
    text_.resize(end);
  }
  for (;;) {
    // Leading spaces may run on into the second buffer.
    Settle();
    if (empty() || text_[begin_] != ' ') break;
    ++begin_;
  }
  if (empty()) Clear();
}

// With "ab" and " cd", dropping 3 takes two bytes, swaps, takes one and leaves "cd".
void CarriedText::Drop(std::size_t count) {
  while (count > 0 && !empty()) {
    const std::size_t taken = std::min(count, text_.size() - begin_);
    begin_ += taken;
    count -= taken;
    Settle();
  }
  if (empty()) Clear();
}

void CarriedText::Clear() {
  Release(text_);
  Release(joined_);
  begin_ = 0;
}

std::string_view CarriedText::Front(std::size_t count) {
  const std::string_view first = this->first();
  if (first.size() >= count || joined_.empty()) return first.substr(0, count);
  // Only a span over both buffers is copied; the next such call overwrites it.
  front_.assign(first);
  front_.append(joined_, 0, count - first.size());
  return front_;
}

}  // namespace pixdim

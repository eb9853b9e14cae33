// The carried text: the rest of a broken description, waiting for the line
// that takes it.
//
// It is taken from its front, a line's worth at a time, and grows at its end
// by the description of each continuation line that takes it. What it was
// given is never copied again: it is taken by moving a start past it, and
// what is joined goes to a second buffer, which takes over when the first
// is used up. So a rest of any length costs time linear in its length,
// however many lines it is spread over, and no more memory than it and what
// was joined to it.
#ifndef PIXDIM_REWRITE_CARRIED_TEXT_H_
#define PIXDIM_REWRITE_CARRIED_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pixdim {

class CarriedText {
 public:
  bool empty() const { return begin_ == text_.size(); }
  std::size_t size() const { return text_.size() - begin_ + joined_.size(); }

  // Holds `rest` in place of what it held.
  void Assign(std::string_view rest);
  // Appends one space and `description`, as a continuation line takes the
  // text, and trims the whole as a description is trimmed.
  void Join(std::string_view description);
  // Drops the spaces at its start and the blanks at its end.
  void Trim();
  // Drops its first `count` bytes.
  void Drop(std::size_t count);
  void Clear();

  // Its first `count` bytes (all, when it holds fewer), in one piece.
  std::string_view Front(std::size_t count);
  // The text in its two pieces, in order.
  std::string_view first() const { return std::string_view(text_).substr(begin_); }
  std::string_view second() const { return joined_; }

 private:
  // Once the first buffer is used up, the second takes over.
  void Settle();

  std::string text_;
  std::size_t begin_ = 0;  // what was taken of text_ lies before it
  std::string joined_;     // what was joined after text_
  std::string front_;      // Front, where it spans the two
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_CARRIED_TEXT_H_

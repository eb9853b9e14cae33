// Breaking a description that is too long for its line.
#ifndef PIXDIM_REWRITE_WRAP_H_
#define PIXDIM_REWRITE_WRAP_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pixdim {

// Breaks `description` at the last space or TAB at or before position
// `limit` (1-based) that has text before it other than its first `kept`
// characters: the text before the blank stays, everything after it becomes
// `carried`, and the blank itself is dropped. With no such blank nothing
// changes: a break is never made where it would leave the line without
// text. One break per call.
void WrapDescription(std::string& description, std::size_t limit, std::string& carried,
                     std::size_t kept = 0);

// Where WrapDescription would break: the 1-based position of the blank, or
// 0 for none. Looks at no more than the first `limit` characters.
std::size_t BreakPosition(std::string_view description, std::size_t limit, std::size_t kept = 0);

// The length of the tag word a description begins with ("[", a digit, on to
// a word that ends in "]") and of the blanks after it; 0 when it begins with
// none. A tagged line is not broken after its tag alone: the first run would
// have kept a long word there on the tag's line.
std::size_t TagWordLength(std::string_view description);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_WRAP_H_

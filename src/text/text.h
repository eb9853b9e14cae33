// Text values: byte strings that carry their own length, positions counted
// from 1. Every operation is a pure function of its arguments.
#ifndef PIXDIM_TEXT_TEXT_H_
#define PIXDIM_TEXT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pixdim {

// A space or a TAB: what separates words.
constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// The first n characters of t (all of t when n reaches its length).
std::string LeftPart(std::string_view t, std::size_t n);
// The lowest position of p in t; 0 when it does not occur. An empty t gives
// 0 whatever p is; otherwise an empty p gives 1.
std::size_t FindText(std::string_view t, std::string_view p);
// t without spaces (code 32 only) at either end, as a view into t.
std::string_view TrimSpaces(std::string_view t);
// t with A-Z turned into a-z; nothing else changes.
std::string LowerAscii(std::string_view t);
// t with a-z turned into A-Z; nothing else changes.
std::string UpperAscii(std::string_view t);
// v in decimal, with a leading "-" when negative.
std::string DecimalText(long long v);

}  // namespace pixdim

#endif  // PIXDIM_TEXT_TEXT_H_

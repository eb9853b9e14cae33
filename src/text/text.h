// Text values: byte strings that carry their own length, positions counted
// from 1. Every operation is a pure function of its arguments.
#ifndef PIXDIM_TEXT_TEXT_H_
#define PIXDIM_TEXT_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace pixdim {

// The first n characters of t (all of t when n reaches its length).
std::string LeftPart(std::string_view t, std::size_t n);
// The last n characters of t (all of t when n reaches its length).
std::string RightPart(std::string_view t, std::size_t n);
// The characters at positions start .. start + n - 1, cut at the end of t;
// empty when start lies beyond the end. start is at least 1.
std::string Substring(std::string_view t, std::size_t start, std::size_t n);
// The characters from position start to the end of t.
std::string Substring(std::string_view t, std::size_t start);
// The lowest position of p in t; 0 when it does not occur. An empty t gives
// 0 whatever p is; otherwise an empty p gives 1.
std::size_t FindText(std::string_view t, std::string_view p);
// t without spaces (code 32 only) at either end.
std::string TrimSpaces(std::string_view t);
// The same, as a view into t.
std::string_view TrimSpacesView(std::string_view t);
// t with A-Z turned into a-z; nothing else changes.
std::string LowerAscii(std::string_view t);
// t with a-z turned into A-Z; nothing else changes.
std::string UpperAscii(std::string_view t);
// n spaces.
std::string SpaceText(std::size_t n);
// v in decimal, with a leading "-" when negative.
std::string DecimalText(long long v);

}  // namespace pixdim

#endif  // PIXDIM_TEXT_TEXT_H_

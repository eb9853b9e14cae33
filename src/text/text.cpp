/*
 * Plain byte-wise string helpers that keep no state: searches turn the library's 0-based index
 * into a 1-based one with 0 for "not found", and case changes ignore the locale.
 */
#include "text/text.h"

namespace pixdim {

std::string LeftPart(std::string_view t, std::size_t n) { return std::string(t.substr(0, n)); }

std::size_t FindText(std::string_view t, std::string_view p) {
  // Without this, an empty p would be found in an empty t and give 1.
  if (t.empty()) return 0;
  std::size_t at = t.find(p);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string_view TrimSpaces(std::string_view t) {
  std::size_t end = t.find_last_not_of(' ');
  // Empty or all spaces; past here find_first_not_of must succeed.
  if (end == std::string_view::npos) return {};
  std::size_t begin = t.find_first_not_of(' ');
  return t.substr(begin, end - begin + 1);
}

std::string LowerAscii(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

std::string UpperAscii(std::string_view t) {
  std::string out(t);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
  }
  return out;
}

std::string DecimalText(long long v) {
  // Built from the last digit on, so that the most negative value needs no
  // special case.
  bool negative = v < 0;
  // Subtracting as unsigned wraps instead of overflowing: the lowest 64-bit value gives 2^63.
  unsigned long long magnitude =
      negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  char digits[24];
  char* first = digits + sizeof digits;
  // Runs at least once, so 0 gives "0".
  do {
    *--first = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *--first = '-';
  return std::string(first, digits + sizeof digits);
}

}  // namespace pixdim

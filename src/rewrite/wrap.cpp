#include "rewrite/wrap.h"

#include <algorithm>

#include "text/text.h"

namespace pixdim {

std::size_t BreakPosition(std::string_view description, std::size_t limit, std::size_t kept) {
  const std::size_t end = std::min(limit, description.size());
  std::size_t text = kept;
  while (text < end && IsBlank(description[text])) ++text;
  // A blank at position i (1-based) leaves characters 1 to i - 1, so the
  // first text character, at index `text`, must lie among them.
  for (std::size_t i = end; i >= text + 2; --i) {
    if (IsBlank(description[i - 1])) return i;
  }
  return 0;
}

void WrapDescription(std::string& description, std::size_t limit, std::string& carried,
                     std::size_t kept) {
  const std::size_t blank = BreakPosition(description, limit, kept);
  if (blank == 0) return;
  carried = description.substr(blank);
  description.resize(blank - 1);
}

std::size_t TagWordLength(std::string_view description) {
  if (description.size() < 2 || description[0] != '[' || description[1] < '0' ||
      description[1] > '9') {
    return 0;
  }
  std::size_t end = 0;
  while (end < description.size() && !IsBlank(description[end])) ++end;
  if (description[end - 1] != ']') return 0;
  while (end < description.size() && IsBlank(description[end])) ++end;
  return end;
}

}  // namespace pixdim

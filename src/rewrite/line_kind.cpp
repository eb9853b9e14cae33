#include "rewrite/line_kind.h"

#include "text/text.h"

namespace pixdim {
namespace {

constexpr std::size_t kNameWidth = 12;
constexpr std::size_t kNameField = 14;

constexpr char kEscape = '\x1b';

// Compared a block at a time: this runs for every line.
bool AllSpaces(std::string_view text) {
  static constexpr std::string_view kSpaces = "                                ";
  for (; text.size() > kSpaces.size(); text.remove_prefix(kSpaces.size())) {
    if (text.substr(0, kSpaces.size()) != kSpaces) return false;
  }
  return text == kSpaces.substr(0, text.size());
}

}  // namespace

std::size_t FindTag(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('[', from); at != std::string_view::npos;
       at = text.find('[', at + 1)) {
    const bool digit = at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9';
    if (digit && (at == 0 || text[at - 1] != kEscape)) return at;
  }
  return std::string_view::npos;
}

LineClass ClassifyLine(std::string_view line, std::size_t column) {
  LineClass result;
  if (line.starts_with(kTaglineMarker)) {
    result.kind = LineKind::kTagline;
    return result;
  }
  const std::string_view head = line.substr(0, kNameWidth);
  std::size_t first = 0;
  while (first < head.size() && IsBlank(head[first])) ++first;
  if (first == head.size()) {
    // No name: a continuation line, if spaces only up to column D.
    const bool spaces = line.size() >= column && AllSpaces(line.substr(0, column - 1));
    result.kind = spaces ? LineKind::kContinuation : LineKind::kText;
    return result;
  }
  std::size_t end = first;
  while (end < head.size() && !IsBlank(head[end])) ++end;
  std::size_t rest = end;
  while (rest < head.size() && IsBlank(head[rest])) ++rest;
  // Two words in columns 1-12, or text in column 13 or 14 (a name run on,
  // a description from column 14): no entry of this layout.
  if (rest != head.size()) return result;
  for (std::size_t i = kNameWidth; i < kNameField && i < line.size(); ++i) {
    if (!IsBlank(line[i])) return result;
  }
  result.kind = LineKind::kEntry;
  result.name = head.substr(first, end - first);
  result.tagged = FindTag(line, column - 1) != std::string_view::npos;
  result.rebuilt = line.size() < column - 1 || IsBlank(line[column - 2]);
  return result;
}

std::string_view ProbedName(std::string_view line, std::size_t column) {
  const LineClass kind = ClassifyLine(line, column);
  return kind.kind == LineKind::kEntry && !kind.tagged ? kind.name : std::string_view();
}

}  // namespace pixdim

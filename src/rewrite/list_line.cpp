#include "rewrite/list_line.h"

#include <algorithm>

#include "text/text.h"

namespace pixdim {
namespace {

constexpr char kEscape = '\x1b';

}  // namespace

std::size_t FindTag(std::string_view text, std::size_t from) {
  for (std::size_t at = text.find('[', from); at != std::string_view::npos;
       at = text.find('[', at + 1)) {
    const bool digit = at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9';
    if (digit && (at == 0 || text[at - 1] != kEscape)) return at;
  }
  return std::string_view::npos;
}

LineParts ParseLine(std::string_view line, const ListLayout& layout) {
  LineParts parts;
  if (line.starts_with(kTaglineMarker)) {
    parts.kind = LineKind::kTagline;
    return parts;
  }
  const std::string_view head = line.substr(0, layout.name_width);
  std::size_t first = 0;
  while (first < head.size() && IsBlank(head[first])) ++first;
  if (first == head.size()) {
    // No name: a continuation line, if it has the prefix and goes on.
    const std::string_view prefix = layout.continuation_prefix;
    if (line.size() > prefix.size() && line.starts_with(prefix)) {
      parts.kind = LineKind::kContinuation;
      parts.description_at = prefix.size();
    }
    return parts;
  }
  std::size_t end = first;
  while (end < head.size() && !IsBlank(head[end])) ++end;
  std::size_t rest = end;
  while (rest < head.size() && IsBlank(head[rest])) ++rest;
  // Two words in the name's columns, or text up to the name's field (a name
  // run on, a description from column 14): no entry of this layout.
  if (rest != head.size()) return parts;
  for (std::size_t i = layout.name_width; i < layout.name_field && i < line.size(); ++i) {
    if (!IsBlank(line[i])) return parts;
  }
  // The description's first byte, as an index.
  const std::size_t description = layout.description_column - 1;
  parts.kind = LineKind::kEntry;
  parts.name_at = first;
  parts.name_size = end - first;
  parts.area_at = std::min(layout.name_field, line.size());
  parts.area_size = std::min(description, line.size()) - parts.area_at;
  parts.description_at = std::min(description, line.size());
  parts.tagged = FindTag(line, description) != std::string_view::npos;
  parts.rebuilt = line.size() < description || IsBlank(line[description - 1]);
  return parts;
}

}  // namespace pixdim

#include "rewrite/list_line.h"

#include <algorithm>
#include <cstdint>

#include "text/byte_scan.h"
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

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The index of the first blank in `line` from `at` on, or its size; eight
// bytes at a time where the host is little-endian.
std::size_t FindBlank(std::string_view line, std::size_t at) {
  if constexpr (scan::kLittleEndian) {
    auto blanks = [](std::uint64_t word) {
      return scan::Equal(word, ' ') | scan::Equal(word, '\t');
    };
    while (line.size() - at >= 8) {
      const std::uint64_t found = blanks(scan::WordAt(line.data() + at));
      if (found != 0) return at + scan::FirstFlagged(found);
      at += 8;
    }
    // The last bytes, in the word that ends the line: those before `at`
    // shifted out (the zero bytes shifted in are no blanks).
    if (at < line.size() && line.size() >= 8) {
      const std::uint64_t word =
          scan::WordAt(line.data() + line.size() - 8) >> (8 * (8 - (line.size() - at)));
      const std::uint64_t found = blanks(word);
      return found != 0 ? at + scan::FirstFlagged(found) : line.size();
    }
  }
  while (at < line.size() && !IsBlank(line[at])) ++at;
  return at;
}

// The index after a run of blanks from `at`.
std::size_t SkipBlanks(std::string_view line, std::size_t at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at;
}

// The index after the word at `at`, when it ends the line or a blank follows
// it and `fits` holds for it; `at` otherwise.
template <typename Fits>
std::size_t WordIf(std::string_view line, std::size_t at, Fits fits) {
  std::size_t end = at;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  return end > at && fits(line.substr(at, end - at)) ? end : at;
}

// 1,234,567 or 1234: digits, with commas among them.
bool IsSize(std::string_view word) {
  return IsDigit(word.front()) && IsDigit(word.back()) &&
         word.find_first_not_of("0123456789,") == std::string_view::npos;
}

// 03/04/93, 3-4-1993: three runs of digits joined by "/" or "-".
bool IsDate(std::string_view word) {
  int runs = 0;
  std::size_t digits = 0;
  for (char c : word) {
    if (IsDigit(c)) {
      if (++digits > 4) return false;
    } else if ((c == '/' || c == '-') && digits > 0 && runs < 2) {
      ++runs;
      digits = 0;
    } else {
      return false;
    }
  }
  return runs == 2 && digits >= 2;
}

// A one-byte flag ("|", "X") or a counter ("[0]", "[12]").
bool IsFlag(std::string_view word) {
  if (word.size() == 1) return true;
  return word.size() >= 3 && word.front() == '[' && word.back() == ']' &&
         word.substr(1, word.size() - 2).find_first_not_of("0123456789") == std::string_view::npos;
}

// Where a Wildcat entry's description starts: after the size, the date and
// the flag or counter, each followed by blanks; right after the name's
// blanks when there is no size and date.
std::size_t AfterSizeDate(std::string_view line, std::size_t from) {
  const std::size_t size_at = SkipBlanks(line, from);
  const std::size_t size_end = WordIf(line, size_at, IsSize);
  if (size_end == size_at || size_end == line.size()) return size_at;
  const std::size_t date_at = SkipBlanks(line, size_end);
  const std::size_t date_end = WordIf(line, date_at, IsDate);
  if (date_end == date_at) return size_at;
  const std::size_t flag_at = SkipBlanks(line, date_end);
  const std::size_t flag_end = WordIf(line, flag_at, IsFlag);
  return flag_end == flag_at ? flag_at : SkipBlanks(line, flag_end);
}

// A line that begins with blanks and goes on past them, and past a "|" or
// "+" and the blanks after it: its own prefix, or 0 when it is none. A "|"
// or "+" with text right after it is the text's: a prefix ends in a blank,
// so that carried text written after it is no word glued to it. One with
// nothing after it is a mark alone, no text that carried words may join.
std::size_t IndentedPrefix(std::string_view line) {
  std::size_t at = SkipBlanks(line, 0);
  if (at == 0 || at == line.size()) return 0;
  const bool mark = line[at] == '|' || line[at] == '+';
  if (mark && (at + 1 == line.size() || IsBlank(line[at + 1]))) at = SkipBlanks(line, at + 1);
  return at < line.size() ? at : 0;
}

// The column a description at `at` is written from: one past a blank, which
// is added when the line ends there in a word.
std::size_t ColumnAfter(std::string_view line, std::size_t at) {
  const bool glued = at == line.size() && at > 0 && !IsBlank(line[at - 1]);
  return at + (glued ? 2 : 1);
}

// A FILES.BBS line whose name, from column 1, ends at `end`: an entry when
// a blank or the line's end follows it, its description after the blanks.
LineParts AfterName(std::string_view line, std::size_t end) {
  LineParts parts;
  if (end < line.size() && !IsBlank(line[end])) return parts;
  parts.kind = LineKind::kEntry;
  parts.name_size = end;
  parts.area_at = end;
  parts.description_at = SkipBlanks(line, end);
  parts.column = ColumnAfter(line, parts.description_at);
  parts.tagged = FindTag(line, parts.description_at) != std::string_view::npos;
  parts.rebuilt = true;
  return parts;
}

}  // namespace

std::size_t AfterSizeOrDate(std::string_view line, std::size_t from) {
  std::size_t at = SkipBlanks(line, from);
  at = SkipBlanks(line, WordIf(line, at, IsSize));
  return SkipBlanks(line, WordIf(line, at, IsDate));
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
  if (layout.continuation == ContinuationMark::kIndented && first > 0) {
    // A blank in column 1: a continuation line, if it goes on past its prefix.
    const std::size_t prefix = IndentedPrefix(line);
    if (prefix != 0) {
      parts.kind = LineKind::kContinuation;
      parts.description_at = prefix;
      parts.column = prefix + 1;
    }
    return parts;
  }
  if (first == head.size()) {
    // No name: a continuation line, if it has the prefix and goes on.
    const std::string_view prefix = layout.continuation_prefix;
    if (line.size() > prefix.size() && line.starts_with(prefix)) {
      parts.kind = LineKind::kContinuation;
      parts.description_at = prefix.size();
      parts.column = prefix.size() + 1;
    }
    return parts;
  }
  if (first > 0 && layout.names_in_column_1) return parts;
  const std::size_t end = FindBlank(head, first);
  if (layout.description_start == DescriptionStart::kAfterName) return AfterName(line, end);
  std::size_t rest = end;
  while (rest < head.size() && IsBlank(head[rest])) ++rest;
  // Two words in the name's columns, or text up to the name's field (a name
  // run on, a description from column 14): no entry of this layout.
  if (rest != head.size()) return parts;
  for (std::size_t i = layout.name_width; i < layout.name_field && i < line.size(); ++i) {
    if (!IsBlank(line[i])) return parts;
  }
  parts.kind = LineKind::kEntry;
  parts.name_at = first;
  parts.name_size = end - first;
  parts.area_at = std::min(layout.name_field, line.size());
  if (layout.description_start == DescriptionStart::kAfterSizeDate) {
    parts.description_at = AfterSizeDate(line, parts.area_at);
    parts.area_size = parts.description_at - parts.area_at;
    // Never in the name's field, or the next run would find no entry.
    parts.column = std::max(ColumnAfter(line, parts.description_at), layout.name_field + 1);
    parts.tagged = FindTag(line, parts.description_at) != std::string_view::npos;
    parts.rebuilt = true;
    return parts;
  }
  // The description's first byte, as an index.
  const std::size_t description = layout.description_column - 1;
  parts.area_size = std::min(description, line.size()) - parts.area_at;
  parts.description_at = std::min(description, line.size());
  parts.column = layout.description_column;
  parts.tagged = FindTag(line, description) != std::string_view::npos;
  parts.rebuilt = line.size() < description || IsBlank(line[description - 1]);
  return parts;
}

}  // namespace pixdim

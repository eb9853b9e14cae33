#include "rewrite/layout_survey.h"

#include <algorithm>

#include "rewrite/list_line.h"
#include "text/text.h"

namespace pixdim {
namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }

std::size_t SkipBlanks(std::string_view line, std::size_t at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at;
}

// A byte DOS takes in a file name: no blank, no control, none of its
// separators and wildcards.
bool IsNameByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= ' ' || u == 0x7F) return false;
  return std::string_view("\"*+,./:;<=>?[\\]|").find(c) == std::string_view::npos;
}

// NAME.EXT (one to eight bytes, a dot, one to three), or a name of two to
// eight bytes with no small letter: what a DOS file can be called, and what
// the first word of a line of prose rarely is.
bool CanBeFileName(std::string_view word) {
  const std::size_t dot = word.find('.');
  const std::string_view base = word.substr(0, dot);
  if (base.empty() || base.size() > 8 || !std::ranges::all_of(base, IsNameByte)) return false;
  if (dot == std::string_view::npos) {
    return base.size() >= 2 && std::ranges::none_of(base, IsLower);
  }
  const std::string_view extension = word.substr(dot + 1);
  return !extension.empty() && extension.size() <= 3 && std::ranges::all_of(extension, IsNameByte);
}

}  // namespace

std::string LayoutVerdict::Description() const {
  std::string text = LayoutWord(name);
  if (name == LayoutName::kStandard && column != 0) {
    text += ", column " + std::to_string(column);
  }
  return text;
}

void LayoutSurvey::Line(std::string_view line) {
  if (line.starts_with(kTaglineMarker) || line.empty()) return;
  if (IsBlank(line[0])) {
    Indented(line);
    return;
  }
  ++entries_;
  std::size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end > 12 || !CanBeFileName(line.substr(0, end))) return;
  ++files_bbs_;
  // The standard entry: columns 13 and 14 blank too.
  for (std::size_t i = end; i < 14 && i < line.size(); ++i) {
    if (!IsBlank(line[i])) return;
  }
  const std::size_t area = SkipBlanks(line, 14);
  ++wildcat_;
  sized_ += ParseLine(line, wildcat_layout_).description_at > area;
  if (area < line.size()) StandardEntry(line, area);
}

void LayoutSurvey::Indented(std::string_view line) {
  std::size_t spaces = 0;
  while (spaces < line.size() && line[spaces] == ' ') ++spaces;
  if (spaces == line.size()) return;
  ++indented_;
  if (spaces < kColumns) ++spaces_[spaces];
  if (spaces == 31 && line.substr(31).starts_with("| ") && line.size() > 33) ++pcboard_continued_;
}

// The standard layouts: the description after a size or a date or both, in
// a column of its own, or nothing after them.
void LayoutSurvey::StandardEntry(std::string_view line, std::size_t area) {
  const std::size_t description = AfterSizeOrDate(line, area);
  if (description == area) return;
  if (description == line.size()) {
    std::size_t length = line.size();
    while (length > 0 && IsBlank(line[length - 1])) --length;
    if (length + 2 < kColumns) ++ended_from_[length + 2];
  } else if (description + 1 < kColumns) {
    ++starts_[description + 1];
  }
}

LayoutVerdict LayoutSurvey::Choose() const {
  LayoutVerdict best;
  best.entries = entries_;
  int best_rank = 0;
  bool found = false;
  // Tried from the most particular: of two that explain as many entries,
  // the first wins, or of two of one rank the one that explains more
  // continuation lines.
  auto consider = [&](LayoutName name, std::size_t column, int rank, std::size_t explained,
                      std::size_t continued) {
    const bool better =
        !found || explained > best.explained ||
        (explained == best.explained && rank == best_rank && continued > best.continued);
    if (!better || explained == 0) return;
    found = true;
    best.name = name;
    best.column = column;
    best.explained = explained;
    best.continued = continued;
    best_rank = rank;
  };
  // The standard layout's column: the one that explains most entries, where
  // most descriptions start after their size and date, or nothing follows
  // those. Of columns that explain as many, 35 comes first, then the one
  // where most descriptions start, then the leftmost. A tag put in the column
  // chosen only adds to it, so the next run chooses it again.
  std::size_t column = 0;
  std::size_t ended = 0;
  std::array<std::size_t, kColumns> support{};
  for (std::size_t c = 0; c < kColumns; ++c) {
    ended += ended_from_[c];
    support[c] = starts_[c] + ended;
    if (c < kFirstColumn + 2 || support[c] == 0) continue;
    const bool better = column == 0 || support[c] > support[column] ||
                        (support[c] == support[column] && column != 35 &&
                         (c == 35 || starts_[c] > starts_[column]));
    if (better) column = c;
  }
  if (column != 0) consider(LayoutName::kStandard, column, 0, support[column], spaces_[column - 1]);
  consider(LayoutName::kPcBoard, 34, 0, support[34], pcboard_continued_);
  consider(LayoutName::kWildcat, 0, 1, sized_ > 0 ? wildcat_ : 0, indented_);
  consider(LayoutName::kFilesBbs, 0, 2, files_bbs_, indented_);
  if (!found) best = LayoutVerdict{.entries = entries_};
  return best;
}

}  // namespace pixdim

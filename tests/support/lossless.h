// What "no text is lost" means, as a check on the lines a run read and the
// lines it wrote: the words (runs of bytes other than space and TAB) are the
// same, in the same order, with only resolution tags inserted at the start
// of entries' descriptions and the tagline dropped and appended; no word is
// joined, split or dropped, and none moves to another line except by a
// description broken at a blank onto the continuation lines after it. Shared
// by the fuzz target that checks it on any list and the tests over real ones.
#ifndef PIXDIM_TESTS_SUPPORT_LOSSLESS_H_
#define PIXDIM_TESTS_SUPPORT_LOSSLESS_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/line_model.h"

namespace pixdim::testing {

inline constexpr std::string_view kLosslessMarker = "GIF resolutions added by PIXDIM ver";

struct Word {
  std::string_view text;
  std::size_t line = 0;    // index into the lines it was taken from
  std::size_t column = 0;  // 1-based
};

PIXDIM_NOT_COVERED inline std::vector<Word> WordsOf(const std::vector<std::string>& lines) {
  std::vector<Word> words;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::string& line = lines[l];
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ' || line[i] == '\t') {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      words.push_back({std::string_view(line).substr(i, end - i), l, i + 1});
      i = end;
    }
  }
  return words;
}

// "[" width "x" height "x" colours "]", in decimal.
PIXDIM_NOT_COVERED inline bool IsResolutionTag(std::string_view word) {
  if (word.size() < 7 || word.front() != '[' || word.back() != ']') return false;
  int numbers = 0;
  bool digits = false;
  for (char c : word.substr(1, word.size() - 2)) {
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == 'x' && digits) {
      ++numbers;
      digits = false;
    } else {
      return false;
    }
  }
  return digits && numbers == 2;
}

// Columns 1 to D - 1 all spaces, and the line reaches column D: where the
// words of a broken description may go.
PIXDIM_NOT_COVERED inline bool ContinuationShaped(std::string_view line, std::size_t column) {
  return line.size() >= column &&
         line.substr(0, column - 1).find_first_not_of(' ') == std::string_view::npos;
}

// What a layout allows, for the check below, told in its own plain terms.
struct LosslessShape {
  // Whether a line written may take words of a description broken before it.
  std::function<bool(std::string_view line)> continuation;
  // The column a tag is inserted in; 0: anywhere after the name.
  std::size_t tag_column = 35;
  // Whether a line with an inserted tag begins with its name in column 1.
  bool name_in_column_1 = true;
  // The first column of a line read whose words may move on to the lines
  // after it: its description's.
  std::function<std::size_t(std::string_view line)> description_column;
  // Whether a word written, not read, may be the continuation prefix that a
  // line of carried text gets (PCBoard's "|").
  std::function<bool(std::string_view word, std::size_t column, std::string_view line)>
      prefix_word = [](std::string_view, std::size_t, std::string_view) { return false; };
};

// The standard layouts': description column D, continuation lines of D - 1
// spaces, tags in column 35.
PIXDIM_NOT_COVERED inline LosslessShape ColumnShape(std::size_t column,
                                                    std::size_t tag_column = 35) {
  LosslessShape shape;
  shape.continuation = [column](std::string_view line) { return ContinuationShaped(line, column); };
  shape.tag_column = tag_column;
  shape.description_column = [column](std::string_view) { return column; };
  return shape;
}

// PCBoard's: descriptions in column 34 and tags there, after what stood
// before them as read; continuation lines "| " in column 32.
PIXDIM_NOT_COVERED inline LosslessShape PcBoardShape() {
  LosslessShape shape;
  shape.continuation = [](std::string_view line) {
    return line.size() >= 34 && line.substr(0, 33) == std::string(31, ' ') + "| ";
  };
  shape.tag_column = 34;
  shape.name_in_column_1 = false;
  shape.prefix_word = [](std::string_view word, std::size_t column, std::string_view) {
    return word == "|" && column == 32;
  };
  shape.description_column = [](std::string_view) { return std::size_t{34}; };
  return shape;
}

// Where each line has its own column (FILES.BBS, Wildcat): a tag after the
// name, which begins the line; continuation lines begin with a blank; words
// after the name may move.
PIXDIM_NOT_COVERED inline LosslessShape IndentedShape() {
  LosslessShape shape;
  shape.continuation = [](std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t') &&
           line.find_first_not_of(" \t") != std::string_view::npos;
  };
  shape.tag_column = 0;
  shape.prefix_word = [](std::string_view word, std::size_t, std::string_view) {
    return word == "|" || word == "+";
  };
  shape.description_column = [](std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    return end == 0 ? std::size_t{1} : end + 2;
  };
  return shape;
}

// "" when `after` keeps the words of `before` as the file comment says; else
// what went wrong first. `shape` says where tags and moved words may go.
// `tag_of` gives the tag a run may insert after a name (empty when none may
// be). With `tagline`, the last line written must be the tagline; no other
// may begin with its marker.
PIXDIM_NOT_COVERED inline std::string WordDamage(
    const std::vector<std::string>& before, std::vector<std::string> after,
    const LosslessShape& shape, bool tagline,
    const std::function<std::string(std::string_view name)>& tag_of) {
  std::vector<std::string> kept;
  for (const std::string& line : before) {
    if (!line.starts_with(kLosslessMarker)) kept.push_back(line);
  }
  if (tagline) {
    if (after.empty() || !after.back().starts_with(kLosslessMarker)) return "no tagline at the end";
    after.pop_back();
  }
  for (const std::string& line : after) {
    if (line.starts_with(kLosslessMarker)) return "a line written begins with the tagline marker";
  }
  const std::vector<Word> was = WordsOf(kept);
  const std::vector<Word> is = WordsOf(after);
  auto show = [](const Word& w, const std::vector<std::string>& lines) {
    return "\"" + std::string(w.text) + "\" (line " + std::to_string(w.line + 1) + ", column " +
           std::to_string(w.column) + ": \"" + lines[w.line] + "\")";
  };
  // Where each word read went: the index of the line written that holds it.
  std::vector<std::size_t> went(was.size());
  std::vector<std::size_t> source_of(after.size(), was.size());  // a word read on it, if any
  std::size_t i = 0;
  std::size_t line_start = 0;  // the first word written on the line of word j
  // A continuation prefix ("|") matches only a prefix read: one read may
  // give way to carried words before it, and one written on a line of its
  // own, or before carried words, was not read.
  auto read_prefix = [&](std::size_t k) {
    const std::string& line = kept[was[k].line];
    return shape.continuation(line) && shape.prefix_word(was[k].text, was[k].column, line) &&
           line.find_first_not_of(" \t") + 1 == was[k].column;
  };
  for (std::size_t j = 0; j < is.size(); ++j) {
    const Word& w = is[j];
    if (j == 0 || is[j - 1].line != w.line) line_start = j;
    const bool written_prefix = line_start == j && shape.continuation(after[w.line]) &&
                                shape.prefix_word(w.text, w.column, after[w.line]);
    while (i < was.size() && read_prefix(i) && !(written_prefix && w.text == was[i].text)) ++i;
    // A carried "|" written after blanks looks like a prefix: it is the word
    // read unless the word after it is.
    const bool inserted = written_prefix && !(i < was.size() && read_prefix(i)) &&
                          !(i < was.size() && w.text == was[i].text &&
                            (j + 1 == is.size() || is[j + 1].text != was[i].text));
    if (inserted) continue;
    if (i < was.size() && w.text == was[i].text) {
      went[i] = w.line;
      if (!shape.continuation(after[w.line])) {
        if (source_of[w.line] != was.size() && was[source_of[w.line]].line != was[i].line) {
          return "words of two lines read on one line written: " + show(w, after);
        }
        source_of[w.line] = i;
      }
      ++i;
      continue;
    }
    // A tag, at the start of a description, on a line that begins with the
    // name of its image.
    const Word& name = is[line_start];
    const bool tag = IsResolutionTag(w.text) &&
                     (shape.tag_column == 0 || w.column == shape.tag_column) && line_start != j &&
                     (!shape.name_in_column_1 || name.column == 1) && tag_of(name.text) == w.text;
    if (tag) continue;
    if (i == was.size()) return "a word written that was not read: " + show(w, after);
    std::string what = "changed";
    if (i + 1 < was.size() && w.text == std::string(was[i].text) + std::string(was[i + 1].text)) {
      what = "joined";
    } else if (was[i].text.starts_with(w.text)) {
      what = "split";
    } else if (i + 1 < was.size() && w.text == was[i + 1].text) {
      what = "dropped";
    }
    return "word " + what + ": " + show(was[i], kept) + " written as " + show(w, after);
  }
  // The last line read may be a prefix alone, its line given to carried words.
  while (i < was.size() && read_prefix(i)) ++i;
  if (i != was.size()) return "word dropped at the end: " + show(was[i], kept);
  // Words before column D stay on the line of the first word of their line;
  // the others stay there or go on to continuation-shaped lines after it.
  std::size_t first = 0;
  for (std::size_t k = 0; k < was.size(); ++k) {
    if (was[k].line != was[first].line) first = k;
    const std::size_t home = went[first];
    const bool stays = went[k] == home;
    const std::size_t column = shape.description_column(kept[was[k].line]);
    if (!stays && (was[k].column < column || !shape.continuation(after[went[k]]))) {
      return "word moved to another line: " + show(was[k], kept);
    }
  }
  return "";
}

// The same, in the standard layouts of description column `column`.
PIXDIM_NOT_COVERED inline std::string WordDamage(
    const std::vector<std::string>& before, std::vector<std::string> after, std::size_t column,
    bool tagline, const std::function<std::string(std::string_view name)>& tag_of) {
  return WordDamage(before, std::move(after), ColumnShape(column), tagline, tag_of);
}

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_LOSSLESS_H_

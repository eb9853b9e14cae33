// The real binary over real file lists of 1990s BBS areas, in the layouts
// they came in: nobody here wrote them, and they are read where they lie
// (PIXDIM_REALISTS, or the shared folder beside the project; the tests skip
// when neither is there). Each list is run as sources.tsv says (with /s for
// the SpitFire one), with images made for its entries whose names end in
// .GIF, and then for every entry, named on disk as the list has them and in
// lower case. Each run must keep every word, write every line that is not an
// entry of this layout (and every entry it does not tag) byte for byte, leave
// a backup byte for byte the list, and be followed by a second run that
// writes the same bytes and prints the same lines.
//
// The lists whose layout this file knows are also run in it (--layout) and
// with --layout auto, which must pick it: every entry that names a GIF gets
// its tag where its description starts (found here by the layout's own
// plain rules), carried text goes on lines with the list's continuation
// prefix, and the same holds as above.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "rewrite/list_layout.h"
#include "rewrite/list_line.h"
#include "support/fixtures.h"
#include "support/lossless.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

std::string RealListsFolder() {
  const char* chosen = std::getenv("PIXDIM_REALISTS");
  return chosen != nullptr && *chosen != '\0' ? chosen : PIXDIM_REALISTS_DIR;
}

struct RealList {
  std::string file;
  std::string layout;
  std::string word;  // the switch, or empty
};

// The lists sources.tsv names: file, source, layout, lines, switch.
std::vector<RealList> ReadSources(const std::string& folder) {
  std::vector<RealList> lists;
  std::istringstream tsv(ReadFile(folder + "/sources.tsv"));
  std::string row;
  std::getline(tsv, row);  // the heading
  while (std::getline(tsv, row)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = row.find('\t', start)) != std::string::npos; start = tab + 1) {
      fields.push_back(row.substr(start, tab - start));
    }
    fields.push_back(row.substr(start));
    if (fields.size() < 5) continue;
    lists.push_back({fields[0], fields[2], fields[4]});
  }
  return lists;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

bool EndsInGif(std::string_view name) { return Lower(std::string(name)).ends_with(".gif"); }

// A header whose tag varies in length with the name.
std::string GifFor(std::string_view name) {
  unsigned hash = 2166136261U;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619U;
  return GifHeader(1 + hash % 4000, 1 + (hash >> 12) % 3000,
                   static_cast<unsigned char>(hash >> 24));
}
std::string TagFor(std::string_view name) {
  const std::string header = GifFor(name);
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(header[i]); };
  return "[" + std::to_string(at(6) + 256U * at(7)) + "x" + std::to_string(at(8) + 256U * at(9)) +
         "x" + std::to_string(2U << (at(10) & 7)) + "]";
}

// The line and its parts, as the rewrite finds them in the layout of `column`.
ListLine Parsed(const std::string& line, std::size_t column) {
  return {line, ParseLine(line, column == 34 ? SpitFireLayout() : StandardLayout())};
}

// Whether a name can be a file of the image directory.
bool CanBeAFile(std::string_view name) {
  return name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

// The tag an entry's image has, "" for none.
using TagOf = std::function<std::string(std::string_view)>;

// Makes dir/GIFS hold a GIF for each entry of `lines` (in `layout`) that can
// be a file: only those whose names end in .GIF unless `every_entry`, named
// in lower case when `lower_case`. Windows names no file with a dot at its
// end ("DD232."), so the Windows build under Wine is given none for it.
TagOf PlantGifs(const TempDir& dir, const std::vector<std::string>& lines, const ListLayout& layout,
                bool every_entry, bool lower_case) {
  MakeDirectory(dir / "GIFS");
  // The entries that name a GIF, by name folded to lower case.
  std::vector<std::string> gifs;
  for (const std::string& line : lines) {
    const ListLine kind{line, ParseLine(line, layout)};
    if (kind.parts.kind != LineKind::kEntry || !CanBeAFile(kind.name())) continue;
    if (!every_entry && !EndsInGif(kind.name())) continue;
    if (!TestCommand().empty() && kind.name().ends_with('.')) continue;
    const std::string name(kind.name());
    WriteFile(dir / ("GIFS/" + (lower_case ? Lower(name) : name)), GifFor(Lower(name)));
    gifs.push_back(Lower(name));
  }
  return [gifs](std::string_view name) -> std::string {
    const std::string folded = Lower(std::string(name));
    for (const std::string& gif : gifs) {
      if (gif == folded) return TagFor(gif);
    }
    return "";
  };
}

struct Images {
  const char* what;
  bool every_entry;  // else only those whose names end in .GIF
  bool lower_case;   // the names on disk
};

void CheckRealList(const std::string& folder, const RealList& real, const Images& images) {
  const std::string bytes = ReadFile(folder + "/" + real.file);
  const std::size_t column = real.word == "/s" ? 34 : 35;
  const std::vector<std::string> lines = DosLines(bytes);
  TempDir dir;
  WriteFile(dir / "FILES.LST", bytes);
  const TagOf tag_of = PlantGifs(dir, lines, column == 34 ? SpitFireLayout() : StandardLayout(),
                                 images.every_entry, images.lower_case);
  std::vector<std::string> args = {"files.lst", "gifs"};
  if (!real.word.empty()) args.push_back(real.word);

  RunResult first = RunPixdim(dir.path(), args);
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LBK"), bytes), "") << "the backup is the list";
  const std::string written = ReadFile(dir / "FILES.LST");
  const std::vector<std::string> after = DosLines(written);
  EXPECT_EQ(WordDamage(lines, after, column, true, tag_of), "");

  // Line by line: each line read gives one line written, after the carried
  // lines (continuation-shaped) written before it. Text lines, and entries
  // not tagged now or before, are written as read.
  std::size_t at = 0;
  std::size_t probed = 0;
  for (const std::string& line : lines) {
    const ListLine kind = Parsed(line, column);
    if (kind.parts.kind == LineKind::kTagline) continue;
    if (kind.parts.kind != LineKind::kContinuation) {
      while (at < after.size() && ContinuationShaped(after[at], column)) ++at;
    }
    ASSERT_LT(at, after.size()) << "no line written for: " << line;
    probed += kind.parts.kind == LineKind::kEntry && !kind.parts.tagged;
    const bool gif = kind.parts.kind == LineKind::kEntry && !tag_of(kind.name()).empty();
    const bool rebuilt =
        kind.parts.kind == LineKind::kEntry && kind.parts.rebuilt && (kind.parts.tagged || gif);
    if (kind.parts.kind == LineKind::kText || (kind.parts.kind == LineKind::kEntry && !rebuilt)) {
      EXPECT_EQ(after[at], line) << "a line not in the layout, or an entry not tagged";
    }
    ++at;
  }
  while (at < after.size() && ContinuationShaped(after[at], column)) ++at;
  EXPECT_EQ(at + 1, after.size()) << "the tagline, and nothing after it";
  std::size_t per_image = 0;
  for (char c : first.out) per_image += c == '\n';
  std::printf("[ figures  ] %s, %s: %zu lines probed, %zu per-image lines\n", real.file.c_str(),
              images.what, probed, per_image);

  RunResult second = RunPixdim(dir.path(), args);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"), written), "") << "the second run";
  EXPECT_EQ(second.out, first.out) << "the second run";
}

// The layouts of the lists, as sources.tsv describes them in words.
struct KnownLayout {
  const char* file;
  std::vector<std::string> option;  // the --layout (or --column) that names it
  const char* verdict;              // what --layout auto -v says
  ListLayout layout;
  LosslessShape shape;
  // The index of the tag in an entry written: where its description starts
  // as the layout has it, here found by a pattern of its own.
  std::function<std::size_t(const std::string& line)> tag_at;
};

// One past the match of `head` at the line's start, and past one blank added
// where the line ends in a word there.
std::size_t AfterHead(const std::string& line, const std::regex& head) {
  std::smatch match;
  if (!std::regex_search(line, match, head, std::regex_constants::match_continuous)) {
    return std::string::npos;
  }
  const std::size_t end = static_cast<std::size_t>(match.length(0));
  const bool glued = end == line.size() && end > 0 && line[end - 1] != ' ' && line[end - 1] != '\t';
  return end + (glued ? 1 : 0);
}

// The words of a text, each followed by one blank.
std::string WordsText(const std::string& text) {
  std::string words;
  const std::vector<std::string> lines = {text};
  for (const Word& word : WordsOf(lines)) {
    words += word.text;
    words += ' ';
  }
  return words;
}

std::vector<KnownLayout> KnownLayouts() {
  auto fixed = [](std::size_t column) {
    return [column](const std::string&) { return column - 1; };
  };
  const std::regex files_bbs(R"([^ \t]{1,12}[ \t]*)");
  const std::regex wildcat(
      R"([^ \t]{1,12}[ \t]*(?:[0-9][0-9,]*[ \t]+[0-9]{1,4}[/-][0-9]{1,4}[/-][0-9]{2,4})"
      R"((?:[ \t]+(?:[^ \t]|\[[0-9]+\])(?=[ \t]|$))?[ \t]*)?)");
  return {
      {"cpm-c64gfx-00index.txt",
       {"--layout", "pcboard"},
       "pcboard",
       PcBoardLayout(),
       PcBoardShape(),
       fixed(34)},
      {"cpm-c64gfx-files.bbs",
       {"--layout", "files-bbs"},
       "files-bbs",
       FilesBbsLayout(),
       IndentedShape(),
       [=](const std::string& l) { return AfterHead(l, files_bbs); }},
      {"cpm-kaypro-files.bbs",
       {"--layout", "files-bbs"},
       "files-bbs",
       FilesBbsLayout(),
       IndentedShape(),
       [=](const std::string& l) { return AfterHead(l, files_bbs); }},
      {"aminet-walnut-creek-1994.bbs",
       {"--layout", "files-bbs"},
       "files-bbs",
       FilesBbsLayout(),
       IndentedShape(),
       [=](const std::string& l) { return AfterHead(l, files_bbs); }},
      {"cpm-c64gfx-wildcat.txt",
       {"--layout", "wildcat"},
       "wildcat",
       WildcatLayout(),
       IndentedShape(),
       [=](const std::string& l) { return AfterHead(l, wildcat); }},
      {"expanding-your-bbs-1995.bbs",
       {"--layout", "standard"},
       "standard, column 35",
       StandardLayout(),
       ColumnShape(35),
       fixed(35)},
      {"clipart-area-1993.bbs",
       {"--column", "24"},
       "standard, column 24",
       ColumnLayout(24),
       ColumnShape(24, 24),
       fixed(24)},
  };
}

// What a run in the list's own layout did, for the figures.
struct LayoutFigures {
  std::size_t gif_entries = 0;
  std::size_t tagged = 0;
};

LayoutFigures CheckInLayout(const std::string& folder, const KnownLayout& known, bool every_entry,
                            bool automatic) {
  const std::string bytes = ReadFile(folder + "/" + known.file);
  const std::vector<std::string> lines = DosLines(bytes);
  TempDir dir;
  WriteFile(dir / "FILES.LST", bytes);
  // The layout auto chooses takes only names in column 1 for entries.
  ListLayout layout = known.layout;
  layout.names_in_column_1 = automatic;
  const TagOf tag_of = PlantGifs(dir, lines, layout, every_entry, false);
  std::vector<std::string> args = {"files.lst", "gifs"};
  if (automatic) {
    args.insert(args.end(), {"--layout", "auto", "-v"});
  } else {
    args.insert(args.end(), known.option.begin(), known.option.end());
  }
  RunResult first = RunPixdim(dir.path(), args);
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  if (first.status != 0) return {};
  if (automatic) {
    EXPECT_NE(first.out.find(": layout " + std::string(known.verdict) + " ("), std::string::npos)
        << first.out.substr(0, 200);
  }
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LBK"), bytes), "") << "the backup is the list";
  const std::string written = ReadFile(dir / "FILES.LST");
  const std::vector<std::string> after = DosLines(written);
  EXPECT_EQ(WordDamage(lines, after, known.shape, true, tag_of), "");

  // Line by line, as above; every GIF entry tagged where its description
  // starts, what stands before it as read.
  LayoutFigures figures;
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const ListLine kind{line, ParseLine(line, layout)};
    if (kind.parts.kind == LineKind::kTagline) continue;
    if (kind.parts.kind != LineKind::kContinuation) {
      while (at < after.size() && known.shape.continuation(after[at])) ++at;
    }
    if (at >= after.size()) {
      ADD_FAILURE() << "no line written for: " << line;
      return figures;
    }
    const std::string& out = after[at++];
    const bool entry = kind.parts.kind == LineKind::kEntry;
    const std::string tag = entry ? tag_of(kind.name()) : "";
    if (kind.parts.kind == LineKind::kText || (entry && tag.empty() && !kind.parts.tagged)) {
      EXPECT_EQ(out, line) << "a line not in the layout, or an entry not tagged";
    }
    // An entry whose column before its description holds text is none of
    // this layout: it is written as read, checked above.
    if (tag.empty() || !kind.parts.rebuilt) continue;
    ++figures.gif_entries;
    const std::size_t p = known.tag_at(line);
    if (p == std::string::npos) {
      ADD_FAILURE() << "not an entry of the layout by its pattern: " << line;
      continue;
    }
    std::string head = line.substr(0, std::min(p, line.size()));
    head.resize(p, ' ');
    // What stands before the tag: as read, or (where the layout writes the
    // name and area in their fields) the same words.
    const bool before = layout.fields_rebuilt
                            ? WordsText(out.substr(0, std::min(p, out.size()))) == WordsText(head)
                            : out.compare(0, p, head) == 0;
    const bool placed = before && out.compare(p, tag.size(), tag) == 0 &&
                        (out.size() == p + tag.size() || out[p + tag.size()] == ' ');
    EXPECT_TRUE(placed) << "the tag " << tag << " at " << p + 1 << ": " << line << " -> " << out;
    figures.tagged += placed;
  }
  while (at < after.size() && known.shape.continuation(after[at])) ++at;
  EXPECT_EQ(at + 1, after.size()) << "the tagline, and nothing after it";

  RunResult second = RunPixdim(dir.path(), args);
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"), written), "") << "the second run";
  // With -v the summary's counts differ (what was tagged is now already
  // so): the layout chosen, what it explains and the per-image lines may not.
  auto without_summary = [&](const std::string& out) {
    if (!automatic) return out;
    const std::size_t last = out.rfind('\n', out.size() - 1 - (out.empty() ? 0 : 1));
    return last == std::string::npos ? std::string() : out.substr(0, last + 1);
  };
  EXPECT_EQ(without_summary(second.out), without_summary(first.out)) << "the second run";
  return figures;
}

TEST(RealLists, EachInItsLayoutAndByAutoEveryGifEntryTagged) {
  const std::string folder = RealListsFolder();
  if (!PathExists(folder + "/sources.tsv")) {
    GTEST_SKIP() << "no real lists at " << folder << " (set PIXDIM_REALISTS to their folder)";
  }
  for (const KnownLayout& known : KnownLayouts()) {
    if (!PathExists(folder + "/" + known.file)) {
      std::printf("[ skipped  ] %s: not in %s\n", known.file, folder.c_str());
      continue;
    }
    for (const bool automatic : {false, true}) {
      for (const bool every_entry : {true, false}) {
        const std::string what = std::string(known.file) +
                                 (automatic ? ", --layout auto" : ", its layout") +
                                 (every_entry ? ", a GIF for every entry" : ", .GIF entries");
        SCOPED_TRACE(what);
        const LayoutFigures f = CheckInLayout(folder, known, every_entry, automatic);
        EXPECT_EQ(f.tagged, f.gif_entries);
        std::printf("[ figures  ] %s: %zu of %zu GIF entries tagged\n", what.c_str(), f.tagged,
                    f.gif_entries);
      }
    }
  }
}

TEST(RealLists, WordsKeptOtherLinesAsReadSecondRunIdentical) {
  const std::string folder = RealListsFolder();
  if (!PathExists(folder + "/sources.tsv")) {
    GTEST_SKIP() << "no real lists at " << folder << " (set PIXDIM_REALISTS to their folder)";
  }
  const std::vector<RealList> lists = ReadSources(folder);
  ASSERT_FALSE(lists.empty()) << folder << "/sources.tsv names no list";
  const Images image_sets[] = {
      {"GIFs for the .GIF entries", false, false},
      {"GIFs for the .GIF entries, in lower case", false, true},
      {"a GIF for every entry", true, false},
      {"a GIF for every entry, in lower case", true, true},
  };
  for (const RealList& real : lists) {
    SCOPED_TRACE(real.file + " (" + real.layout + ")");
    const std::string bytes = ReadFile(folder + "/" + real.file);
    if (bytes.find('\r') == std::string::npos && bytes.find('\n') != std::string::npos) {
      // Lines that end in LF only are refused, the list left as it is.
      TempDir dir;
      WriteFile(dir / "FILES.LST", bytes);
      RunResult r = RunPixdim(dir.path(), {"files.lst"});
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("LF"), std::string::npos) << r.err;
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), bytes);
      continue;
    }
    for (const Images& images : image_sets) {
      SCOPED_TRACE(images.what);
      CheckRealList(folder, real, images);
    }
  }
}

}  // namespace
}  // namespace pixdim::testing

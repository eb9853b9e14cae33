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
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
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
  MakeDirectory(dir / "GIFS");
  // The entries that name a GIF, by name folded to lower case.
  std::vector<std::string> gifs;
  for (const std::string& line : lines) {
    const ListLine kind = Parsed(line, column);
    if (kind.parts.kind != LineKind::kEntry || !CanBeAFile(kind.name())) continue;
    if (!images.every_entry && !EndsInGif(kind.name())) continue;
    const std::string name(kind.name());
    WriteFile(dir / ("GIFS/" + (images.lower_case ? Lower(name) : name)), GifFor(Lower(name)));
    gifs.push_back(Lower(name));
  }
  auto tag_of = [&](std::string_view name) -> std::string {
    const std::string folded = Lower(std::string(name));
    for (const std::string& gif : gifs) {
      if (gif == folded) return TagFor(gif);
    }
    return "";
  };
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

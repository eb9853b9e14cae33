// --layout auto on small lists of each layout, and on lists no layout
// explains: the layout it picks, and a refusal that writes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

// Ends every line with CR LF, the last one included, so no lines at all give an empty file, which
// is what the empty-list case needs.
std::string Crlf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The low three bits of 0xF7 are 7, and a GIF's colour table then has 2^(7+1) = 256 entries: hence
// the tag [640x480x256] expected throughout.
const std::string kSunsetGif = GifHeader(640, 480, 0xF7);
// 31 characters, up to the end of the date. Padded to 34 it puts the description in column 35,
// padded to 33 in column 34.
const std::string kArea = "SUNSET.GIF      51234  01-02-93";

// Pads with blanks on the right but never cuts: a text already longer than `width` comes back
// whole.
std::string Padded(std::string text, std::size_t width) {
  text.resize(std::max(text.size(), width), ' ');
  return text;
}

TEST(AutoLayout, PicksTheLayoutThatExplainsTheList) {
  struct Case {
    const char* what;
    std::vector<std::string> list;
    std::string verdict;  // as -v says it
    std::string sunset;   // the SUNSET.GIF line written
  };
  // The pcboard case and the one after it both start their descriptions in column 34. They differ
  // in the continuation line: 31 blanks and "| " also bring its text to column 34, but the bar
  // makes the list pcboard, while plain blanks leave it standard. In the second case the name
  // field, date and one blank take 14 + 8 + 1 = 23 columns, hence column 24.
  const Case cases[] = {
      {"standard",
       {Padded(kArea, 34) + "Sunset", Padded("OTHER.ZIP        1234  01-02-93", 34) + "Other",
        Padded("", 34) + "more"},
       "standard, column 35",
       Padded(kArea, 34) + "[640x480x256] Sunset"},
      {"standard, another column",
       {"SUNSET.GIF    01/02/93 Sunset", "OTHER.ZIP     01/02/93 Other"},
       "standard, column 24",
       "SUNSET.GIF    01/02/93 [640x480x256] Sunset"},
      {"pcboard",
       {Padded(kArea, 33) + "Sunset", Padded("", 31) + "| more",
        Padded("OTHER.ZIP        1234  01-02-93", 33) + "Other"},
       "pcboard",
       Padded(kArea, 33) + "[640x480x256] Sunset"},
      {"spitfire's column without \"| \" lines is the standard layout's",
       {Padded(kArea, 33) + "Sunset", Padded("", 33) + "more",
        Padded("OTHER.ZIP        1234  01-02-93", 33) + "Other"},
       "standard, column 34",
       Padded(kArea, 33) + "[640x480x256] Sunset"},
      {"files-bbs",
       {" A heading", "SUNSET.GIF Sunset", "OTHER.ZIP  Other", "LONGNAME.ZIP Long"},
       "files-bbs",
       "SUNSET.GIF [640x480x256] Sunset"},
      {"wildcat",
       {"SUNSET.GIF    51,234 01/02/93 | Sunset", "OTHER.ZIP     1,234 01/02/93 X Other",
        "NAMEONLY.ZIP"},
       "wildcat",
       "SUNSET.GIF    51,234 01/02/93 | [640x480x256] Sunset"},
      {"an empty list", {}, "standard", ""},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFile(dir / "FILES.LST", Crlf(c.list));
    MakeDirectory(dir / "GIFS");
    WriteFile(dir / "GIFS/SUNSET.GIF", kSunsetGif);
    RunResult r = RunPixdim(dir.path(), {"-v", "-q", "--layout", "auto", "files.lst", "gifs"});
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    // Position 0 means the verdict opens the output. The " (" closes the name, so the empty list's
    // plain "standard" would not match a "standard, column 35".
    EXPECT_EQ(r.out.find("FILES.LST: layout " + c.verdict + " ("), 0U) << c.what << ": " << r.out;
    // The empty list has no entry to look for; its verdict is all there is to check.
    if (c.sunset.empty()) continue;
    const std::vector<std::string> after = DosLines(ReadFile(dir / "FILES.LST"));
    bool found = false;
    // Whole lines are compared, so the tag must stand at the description's start and the rest of
    // the line must be as it was. The other lines of the list are not looked at.
    for (const std::string& line : after) found = found || line == c.sunset;
    EXPECT_TRUE(found) << c.what << ": " << ReadFile(dir / "FILES.LST");
  }
}

// Lines of words of prose, with a capital first: no layout explains them.
std::vector<std::string> Prose(std::size_t count) {
  static const char* const kWords[] = {"the",  "quiet", "harbour", "lay",   "under", "a",
                                       "grey", "sky",   "while",   "boats", "came",  "home",
                                       "and",  "gulls", "cried",   "over",  "stone", "walls"};
  std::vector<std::string> lines;
  // A fixed start value gives the same prose on every run, so the counts in the expected messages
  // hold.
  unsigned state = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line;
    // From 6 to 12 words, so that line lengths vary.
    const std::size_t words = 6 + i % 7;
    for (std::size_t w = 0; w < words; ++w) {
      state = state * 1103515245U + 12345U;
      // The low bits of such a generator repeat after few steps, so the word is picked from the
      // higher ones.
      std::string word = kWords[(state >> 16) % std::size(kWords)];
      // Works because the words in the table all begin with a lower-case ASCII letter.
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      line += (w == 0 ? "" : " ") + word;
    }
    lines.push_back(line + ".");
  }
  return lines;
}

TEST(AutoLayout, RefusesAListNoLayoutExplainsAndWritesNothing) {
  std::vector<std::string> half = Prose(10);
  // One short of half: 9 of 19 lines are entries. A name, one blank and a description, with no
  // size or date, is the files-bbs form.
  for (int i = 0; i < 9; ++i) half.push_back("FILE" + std::to_string(i) + ".ZIP Something");
  struct Case {
    const char* what;
    std::string list;
    std::string err;
  };
  const Case cases[] = {
      {"prose", Crlf(Prose(40)),
       "pixdim: FILES.LST: no layout explains half of its 40 entry lines (the best guess, "
       "standard, explains 0); give its layout with --layout; FILES.LST is unchanged\n"},
      {"nine entries among ten lines of prose", Crlf(half),
       "pixdim: FILES.LST: no layout explains half of its 19 entry lines (the best guess, "
       "files-bbs, explains 9); give its layout with --layout; FILES.LST is unchanged\n"},
  };
  for (const Case& c : cases) {
    // A dry run has to refuse with the same status and message as a real one.
    for (const bool dry_run : {false, true}) {
      TempDir dir;
      WriteFile(dir / "FILES.LST", c.list);
      MakeDirectory(dir / "GIFS");
      // Taken once the list and the image directory are in place, so a backup or a leftover file
      // would show up as a difference, as would a changed list.
      const std::string before = TreeContents(dir.path());
      std::vector<std::string> args = {"--layout", "auto", "files.lst", "gifs"};
      if (dry_run) args.insert(args.begin(), "-n");
      RunResult r = RunPixdim(dir.path(), args);
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.err, c.err) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(TreeContents(dir.path()), before) << c.what << ": nothing written";
    }
  }
  // Ten entries among ten lines: half is enough.
  std::vector<std::string> even = Prose(10);
  // One entry more than in the refused list: 10 of 20 is exactly half, so the limit itself is
  // accepted.
  for (int i = 0; i < 10; ++i) even.push_back("FILE" + std::to_string(i) + ".ZIP Something");
  TempDir dir;
  WriteFile(dir / "FILES.LST", Crlf(even));
  MakeDirectory(dir / "GIFS");
  RunResult r = RunPixdim(dir.path(), {"-q", "-v", "--layout", "auto", "files.lst", "gifs"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The lines of prose count as entry lines too, which is why the total is 20 and not 10.
  EXPECT_EQ(r.out.find("FILES.LST: layout files-bbs (explains 10 of 20 entry lines)"), 0U) << r.out;
}

// The standard layout takes a name after blanks for an entry and moves it
// to column 1 as it tags it, which would make the next run count one more
// entry line and maybe choose another layout. The layout auto chooses takes
// only the lines it counted for entries, so the line is kept as read.
TEST(AutoLayout, ANameAfterBlanksIsKeptAsReadSoTheNextRunChoosesAlike) {
  for (const std::string indent : {" ", "\t"}) {
    // The indent is part of the 14-column name field, so "12x" starts in column 15 with either
    // indent.
    const std::string indented = Padded(indent + "SUNSET.GIF", 14) + "12x";
    // B.GIF has no image in GIFS, so its line stays as it is. It is the line that settles the
    // layout as standard, column 35.
    const std::string list =
        Crlf({Padded("B.GIF         123456  01-02-93", 34) + "Other", indented});
    for (const bool automatic : {true, false}) {
      TempDir dir;
      WriteFile(dir / "FILES.LST", list);
      MakeDirectory(dir / "GIFS");
      WriteFile(dir / "GIFS/SUNSET.GIF", kSunsetGif);
      // With /t no tagline is added, so the written list can be compared with the original as a
      // whole, and its last line is the indented one.
      std::vector<std::string> args = {"-v", "-q", "files.lst", "gifs", "/t"};
      if (automatic) args.insert(args.begin(), {"--layout", "auto"});
      const RunResult first = RunPixdim(dir.path(), args);
      ASSERT_EQ(first.status, 0) << first.err;
      const std::string written = ReadFile(dir / "FILES.LST");
      // With no --layout, the indented line is an entry: its name moves to column 1, "12x" stays
      // in column 15, and the tag goes in column 35.
      if (!automatic) {
        // Where the layout is given, as it always was.
        EXPECT_EQ(DosLines(written).back(), Padded("SUNSET.GIF    12x", 34) + "[640x480x256]");
        continue;
      }
      EXPECT_EQ(written, list);
      // Only the first line of the output is compared here. "1 of 1" shows that the indented line
      // was not counted as an entry, although its image exists.
      EXPECT_EQ(first.out.substr(0, first.out.find('\n')),
                "FILES.LST: layout standard, column 35 (explains 1 of 1 entry lines)");
      const RunResult second = RunPixdim(dir.path(), args);
      ASSERT_EQ(second.status, 0) << second.err;
      // The same output includes the same verdict and counts, so the first run left nothing behind
      // that sways the second choice.
      EXPECT_EQ(second.out, first.out);
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), written);
    }
  }
}

}  // namespace
}  // namespace pixdim::testing

#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pixdim {
namespace {

using ::testing::PrintToString;

TEST(CommandLineTest, NormaliseTail) {
  struct Case {
    std::string tail;
    std::string normalised;
  };
  const Case cases[] = {
      {"files.lst gifs", "FILES.LST GIFS"},
      {"   files.lst", "FILES.LST"},
      {"\tfiles.lst", "\tFILES.LST"},  // only spaces are skipped
      {"a b  ", "A B  "},
      {"", ""},
      {"   ", ""},
      {"a\rb", "A"},
      {std::string("a\0b", 3), "A"},
      {"\r", ""},
      {"a\nb", "A\nB"},  // an LF does not end the tail
      {"c:\\gifs /s /t", "C:\\GIFS /S /T"},
      {"@`[{az AZ", "@`[{AZ AZ"},
      {"\xE9t\xE9 \x80\xFF", "\xE9T\xE9 \x80\xFF"},  // only a-z change
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NormaliseTail(c.tail), c.normalised)
        << "NormaliseTail(" << PrintToString(c.tail) << ")";
  }
}

std::string Numbered(int from, int to) {
  std::string tail;
  for (int i = from; i <= to; ++i) tail += "W" + std::to_string(i) + " ";
  return tail;
}

std::vector<std::string> NumberedWords(int from, int to) {
  std::vector<std::string> words;
  for (int i = from; i <= to; ++i) words.push_back("W" + std::to_string(i));
  return words;
}

TEST(CommandLineTest, SplitCommandLine) {
  struct Case {
    std::string tail;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"FILES.LST", {"FILES.LST"}},
      {"A B", {"A", "B"}},
      {"A\tB", {"A", "B"}},
      {"  A \t\t B\t ", {"A", "B"}},
      {"", {}},
      {" \t ", {}},
      {"\"A B\" C", {"\"A", "B\"", "C"}},  // quotes have no meaning
      {"A,B;C", {"A,B;C"}},
      {Numbered(1, 20), NumberedWords(1, 20)},
      {Numbered(1, 21), NumberedWords(1, 20)},  // the 21st word is ignored
      {Numbered(1, 30), NumberedWords(1, 20)},
      {Numbered(1, 20) + "/T", NumberedWords(1, 20)},
  };
  for (const Case& c : cases) {
    WordTable table;
    std::size_t count = SplitCommandLine(c.tail, table);
    ASSERT_LE(count, kMaxWords) << "SplitCommandLine(" << PrintToString(c.tail) << ")";
    std::vector<std::string> words(table.begin(), table.begin() + static_cast<long>(count));
    EXPECT_EQ(words, c.words) << "SplitCommandLine(" << PrintToString(c.tail) << ")";
    for (std::size_t i = count; i < kMaxWords; ++i) {
      EXPECT_EQ(table[i], "") << "slot " << i + 1 << " of " << PrintToString(c.tail);
    }
  }
}

TEST(CommandLineTest, IsSwitchWord) {
  struct Case {
    std::string word;
    bool is_switch;
  };
  const Case cases[] = {
      {"/S", true},         {"/T", true},     {"/s", true},
      {"/?", true},         {"/X", true},     {"/PIXDIM-NO-SUCH-NAME", true},
      {"/TMP", false},      {"/tmp", false},  {"/", false},  // these exist
      {"/SRV/BBS", false},  {"/A\\B", false}, {"/TMP/FILES.LST", false},
      {"FILES.LST", false}, {"-T", false},    {"", false},
  };
  host::Resolver resolver;
  for (const Case& c : cases) {
    EXPECT_EQ(IsSwitchWord(c.word, resolver), c.is_switch) << "IsSwitchWord(\"" << c.word << "\")";
  }
}

TEST(CommandLineTest, BuildSettings) {
  struct Case {
    std::string tail;  // as typed, before normalising
    bool run;          // false: the usage screen
    std::string list;
    std::string directory;
    std::size_t column;
    bool tagline;
  };
  const Case cases[] = {
      {"FILES.LST", true, "FILES.LST", "", 35, true},
      {"files.lst c:\\gifs /t", true, "FILES.LST", "C:\\GIFS\\", 35, false},
      {"FILES.LST /s", true, "FILES.LST", "", 34, true},
      {"FILES.LST /S", true, "FILES.LST", "", 34, true},
      {"FILES.LST GIFS /T", true, "FILES.LST", "GIFS\\", 35, false},
      {"files.lst gifs /s /t", true, "FILES.LST", "GIFS\\", 34, false},
      {"FILES.LST GIFS /T /S", true, "FILES.LST", "GIFS\\", 34, false},
      {"FILES.LST /t /s", true, "FILES.LST", "", 34, false},
      {"FILES.LST\tGIFS\t/t", true, "FILES.LST", "GIFS\\", 35, false},
      {"FILES.LST GIFS EXTRA WORDS", true, "FILES.LST", "GIFS\\", 35, true},
      // Only the exact switch words count.
      {"FILES.LST GIFS -t -s /tt /sx /x", true, "FILES.LST", "GIFS\\", 35, true},
      {"FILES.LST /?", true, "FILES.LST", "", 35, true},
      // A switch first: the usage screen.
      {"/s FILES.LST", false, "", "", 35, true},
      {"/T", false, "", "", 35, true},
      {"/t", false, "", "", 35, true},
      {"/?", false, "", "", 35, true},
      // No words: no list to work on.
      {"", false, "", "", 35, true},
      // The 21st word is not read.
      {"FILES.LST GIFS " + Numbered(3, 20) + "/t", true, "FILES.LST", "GIFS\\", 35, true},
      {"FILES.LST GIFS " + Numbered(3, 19) + "/t", true, "FILES.LST", "GIFS\\", 35, false},
      // The image directory ends in a separator.
      {"FILES.LST GIFS/", true, "FILES.LST", "GIFS/", 35, true},
      {"FILES.LST GIFS\\", true, "FILES.LST", "GIFS\\", 35, true},
      {"FILES.LST C:", true, "FILES.LST", "C:\\", 35, true},
      {"FILES.LST C:\\", true, "FILES.LST", "C:\\", 35, true},
      // Words that begin with "/" and are paths.
      {"FILES.LST /tmp", true, "FILES.LST", "/TMP\\", 35, true},
      {"/tmp/files.lst", true, "/TMP/FILES.LST", "", 35, true},
      {"/srv/bbs/files.lst /srv/bbs/gifs /t", true, "/SRV/BBS/FILES.LST", "/SRV/BBS/GIFS\\", 35,
       false},
      {"FILES.LST /SRV/BBS", true, "FILES.LST", "/SRV/BBS\\", 35, true},
  };
  host::Resolver resolver;
  for (const Case& c : cases) {
    WordTable words;
    SplitCommandLine(NormaliseTail(c.tail), words);
    RunSettings settings;
    const bool run = BuildSettings(words, resolver, &settings);
    EXPECT_EQ(run, c.run) << "words " << PrintToString(c.tail);
    if (!run || !c.run) continue;
    EXPECT_EQ(settings.list_name, c.list) << "words " << PrintToString(c.tail);
    EXPECT_EQ(settings.image_directory, c.directory) << "words " << PrintToString(c.tail);
    EXPECT_EQ(settings.description_column, c.column) << "words " << PrintToString(c.tail);
    EXPECT_EQ(settings.add_tagline, c.tagline) << "words " << PrintToString(c.tail);
  }
}

}  // namespace
}  // namespace pixdim

#include "rewrite/wrap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace pixdim {
namespace {

using ::testing::PrintToString;

TEST(WrapTest, BreaksAtTheLastBlankAtOrBeforeTheLimit) {
  // Far more than 99 characters after the break: carried whole, not cut.
  std::string tail(40, 'x');
  while (tail.size() < 250) tail += " words and more";
  struct Case {
    std::string description;
    std::size_t limit;
    std::string kept;
    std::string carried;
  };
  const Case cases[] = {
      // 50 characters of words; the last space at or before 44 is at 35.
      {"Sunset over the bay at dusk with a lighthouses far", 44,
       "Sunset over the bay at dusk with a", "lighthouses far"},
      // A space exactly at the limit: S keeps limit - 1 characters.
      {"The quick brown fox jumps over the lazy dog again!", 44,
       "The quick brown fox jumps over the lazy dog", "again!"},
      {"The quick brown fox jumps over the lazy dog again!", 43,
       "The quick brown fox jumps over the lazy", "dog again!"},
      // No blank in range: nothing changes and nothing is carried.
      {"Supercalifragilisticexpialidocious-and-so-on-and-so-forth", 44,
       "Supercalifragilisticexpialidocious-and-so-on-and-so-forth", ""},
      {"aaaa bbbb", 4, "aaaa bbbb", ""},  // the blank lies just past the limit
      // The only blank in range is a TAB at position 1: a break there would
      // leave the line without text, so none is made.
      {"\tLongWordWithoutAnyBlankInItAtAllUntilTheEnd x", 44,
       "\tLongWordWithoutAnyBlankInItAtAllUntilTheEnd x", ""},
      {" abc", 1, " abc", ""},
      {" \t abc def", 4, " \t abc def", ""},
      {" \t abc def", 7, " \t abc", "def"},
      {"abc\tdef ghi", 8, "abc\tdef", "ghi"},
      {"abc\tdef ghi", 7, "abc", "def ghi"},
      // Blanks side by side: only the one at the break is dropped.
      {"aaaa  bbbb", 5, "aaaa", " bbbb"},
      {"aaaa  bbbb", 6, "aaaa ", "bbbb"},
      {"aaaa \tbbbb", 6, "aaaa ", "bbbb"},
      {"Head " + tail, 25, "Head", tail},
      {"Head " + tail, 46, "Head " + tail.substr(0, 40), tail.substr(41)},
  };
  for (const Case& c : cases) {
    std::string description = c.description;
    std::string carried;
    WrapDescription(description, c.limit, carried);
    EXPECT_EQ(description, c.kept)
        << "WrapDescription(" << PrintToString(c.description) << ", " << c.limit << ")";
    EXPECT_EQ(carried, c.carried) << "WrapDescription(" << PrintToString(c.description) << ", "
                                  << c.limit << ")";
  }
}

// The first characters that a break may not leave alone on the line: a tag
// word and the blanks after it.
TEST(WrapTest, KeepsTheFirstCharactersTogetherWithText) {
  struct Case {
    std::string description;
    std::size_t limit;
    std::size_t kept_first;
    std::string kept;
    std::string carried;
  };
  const std::string word(40, 'w');
  const Case cases[] = {
      {"[640x480x256] " + word, 44, 14, "[640x480x256] " + word, ""},
      {"[640x480x256] \t " + word, 44, 16, "[640x480x256] \t " + word, ""},
      {"[640x480x256] " + word, 44, 0, "[640x480x256]", word},
      {"[640x480x256] ab " + word, 44, 14, "[640x480x256] ab", word},
      {"[1x1x2] a b", 10, 8, "[1x1x2] a", "b"},
      {"[1x1x2] a b", 9, 8, "[1x1x2] a b", ""},
  };
  for (const Case& c : cases) {
    std::string description = c.description;
    std::string carried;
    WrapDescription(description, c.limit, carried, c.kept_first);
    EXPECT_EQ(description, c.kept) << PrintToString(c.description) << ", " << c.kept_first;
    EXPECT_EQ(carried, c.carried) << PrintToString(c.description) << ", " << c.kept_first;
  }
}

TEST(WrapTest, TagWordLength) {
  struct Case {
    std::string description;
    std::size_t length;
  };
  const Case cases[] = {
      {"[640x480x256] Sunset", 14},
      {"[640x480x256]  \t Sunset", 17},
      {"[640x480x256]", 13},
      {"[1024x768,16M] Sunset", 15},
      {"[1] Sunset", 4},
      {"[640x480x256]Sunset", 0},  // one word, not ending in "]"
      {"[TNG] Star Trek", 0},
      {"[x] Sunset", 0},
      {"[", 0},
      {"Sunset [640x480x256] ", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TagWordLength(c.description), c.length) << PrintToString(c.description);
  }
}

}  // namespace
}  // namespace pixdim

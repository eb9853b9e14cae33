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
      // The only blank in range is a TAB at position 1.
      {"\tLongWordWithoutAnyBlankInItAtAllUntilTheEnd x", 44, "",
       "LongWordWithoutAnyBlankInItAtAllUntilTheEnd x"},
      {" abc", 1, "", "abc"},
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

}  // namespace
}  // namespace pixdim

/*
 * Checks the text helpers against tables of inputs and expected results, including empty texts,
 * embedded NULs and bytes above 127. Each test walks its table with EXPECT_EQ, so a failing row
 * does not stop the later ones, and the message shows the call with its arguments. PrintToString
 * keeps unprintable bytes visible there.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <string>

namespace pixdim {
namespace {

using ::testing::PrintToString;

// Texts may hold any byte, NUL included.
const std::string kNulInside("A\0B", 3);

struct CountCase {
  std::string text;
  std::size_t count;
  std::string expected;
};

// A count past the end gives the whole text, as 12 does for "AB". The NUL row states its length,
// since a plain literal would end at the NUL.
TEST(TextTest, LeftPart) {
  const CountCase cases[] = {
      {"FILES", 0, ""},
      {"AB", 12, "AB"},
      {"FILES.LST", 5, "FILES"},
      {"", 3, ""},
      {"ABC", 3, "ABC"},
      {"ABC", 2, "AB"},
      {kNulInside, 2, std::string("A\0", 2)},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(LeftPart(c.text, c.count), c.expected)
        << "LeftPart(" << PrintToString(c.text) << ", " << c.count << ")";
  }
}

// Positions count from 1, which leaves 0 for "not found": five letters precede the dot in
// "FILES.LST", so it is at 6. The first match wins, 2 in "A.B.C". "AAB" with "AB" needs a search
// that starts again at the second A after a partial match.
TEST(TextTest, FindText) {
  struct Case {
    std::string text;
    std::string pattern;
    std::size_t expected;
  };
  const Case cases[] = {
      {"FILES.LST", ".", 6}, {"C:\\BBS.DIR\\FILES.LST", ".", 7},
      {"FILES", ".", 0},     {"", ".", 0},
      {"", "", 0},  // an empty text gives 0 whatever is searched for
      {"ABC", "", 1},        {"Sunset [Photo]", "[", 8},
      {"AB", "ABC", 0},      {"ABC", "ABC", 1},
      {"ABCABC", "CA", 3},   {"AAB", "AB", 2},
      {"ABC", "abc", 0},     {kNulInside, std::string("\0", 1), 2},
      {"A.B.C", ".", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindText(c.text, c.pattern), c.expected)
        << "FindText(" << PrintToString(c.text) << ", " << PrintToString(c.pattern) << ")";
  }
}

struct MapCase {
  std::string text;
  std::string expected;
};

TEST(TextTest, TrimSpaces) {
  const MapCase cases[] = {
      {"  NAME.GIF    ", "NAME.GIF"},
      {"    ", ""},
      {" ", ""},
      {"", ""},
      {"\tA ", "\tA"},
      {"A \t", "A \t"},  // the TAB stops the removal
      {" \t A \t ", "\t A \t"},
      {"A  B", "A  B"},
      {" A", "A"},
      {"A ", "A"},
      {std::string(" \0 ", 3), std::string("\0", 1)},
      {"\r A \n", "\r A \n"},
      {"\xA0\x41\xA0", "\xA0\x41\xA0"},  // the no-break space of code pages is no space
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(TrimSpaces(c.text), c.expected) << "TrimSpaces(" << PrintToString(c.text) << ")";
  }
}

// The characters @ and [ stand right next to A and Z, and ` and { next to a and z, so a range that
// is off by one at either end changes them and fails.
TEST(TextTest, LowerAscii) {
  const MapCase cases[] = {
      {"/S", "/s"},
      {"/s", "/s"},
      {"/T", "/t"},
      {"FILES.LST", "files.lst"},
      {"\xC9", "\xC9"},  // code 201 has no case
      {"@AZ[`az{", "@az[`az{"},
      {"", ""},
      {std::string("A\0Z", 3), std::string("a\0z", 3)},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(LowerAscii(c.text), c.expected) << "LowerAscii(" << PrintToString(c.text) << ")";
  }
}

TEST(TextTest, UpperAscii) {
  const MapCase cases[] = {
      {"files.lst", "FILES.LST"},
      {"c:\\gifs", "C:\\GIFS"},
      {"/s", "/S"},
      {"\xE9t\xE9", "\xE9T\xE9"},  // codes from 128 up have no case
      {"`az{@AZ[", "`AZ{@AZ["},
      {"", ""},
      {std::string("a\0z", 3), std::string("A\0Z", 3)},
  };
  for (const MapCase& c : cases) {
    EXPECT_EQ(UpperAscii(c.text), c.expected) << "UpperAscii(" << PrintToString(c.text) << ")";
  }
}

// LLONG_MIN has no positive counterpart in long long, so a conversion that simply negates the
// value first would overflow on that row.
TEST(TextTest, DecimalText) {
  struct Case {
    long long value;
    std::string expected;
  };
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {10, "10"},
      {256, "256"},
      {640, "640"},
      {40000, "40000"},
      {65535, "65535"},
      {-1, "-1"},
      {-5, "-5"},
      {-32768, "-32768"},
      {LLONG_MAX, "9223372036854775807"},
      {LLONG_MIN, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecimalText(c.value), c.expected) << "DecimalText(" << c.value << ")";
  }
}

}  // namespace
}  // namespace pixdim

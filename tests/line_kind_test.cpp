#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "rewrite/list_layout.h"
#include "rewrite/list_line.h"

namespace pixdim {
namespace {

using ::testing::PrintToString;

std::string Spaces(std::size_t n) { return std::string(n, ' '); }

TEST(LineKindTest, ClassifiesByTheColumns) {
  const LineKind entry = LineKind::kEntry;
  const LineKind text = LineKind::kText;
  const LineKind continuation = LineKind::kContinuation;
  struct Case {
    std::string line;
    std::size_t column;
    LineKind kind;
    std::string name{};
    bool tagged = false;
    bool rebuilt = false;
  };
  const Case cases[] = {
      {"GIF resolutions added by PIXDIM ver 1.3", 35, LineKind::kTagline},
      {"GIF resolutions added by PIXDIM ver", 34, LineKind::kTagline},
      {" GIF resolutions added by PIXDIM ver", 35, text},
      // Entries: one name in columns 1-12, blanks in 13 and 14.
      {"NAME.GIF      123456  01-02-93    Sunset", 35, entry, "NAME.GIF", false, true},
      {"NAME.GIF", 35, entry, "NAME.GIF", false, true},
      {"  NAME.GIF", 35, entry, "NAME.GIF", false, true},
      {"\tNAME.GIF\t\t  ", 35, entry, "NAME.GIF", false, true},
      {"LONGNAME.GIF  1", 35, entry, "LONGNAME.GIF", false, true},
      {"LONGNAME.GIF \t1", 35, entry, "LONGNAME.GIF", false, true},
      {"LONGNAME.GIF", 35, entry, "LONGNAME.GIF", false, true},
      {"Windows              Clip Art", 35, entry, "Windows", false, true},
      // Not entries: two words in columns 1-12, or text in column 13 or 14.
      {"  Pictures of the month", 35, text},
      {"A\tB.GIF", 35, text},
      {"LONGNAME.GIFX 100", 35, text},
      {"LONGNAME.GIFXY100", 35, text},
      {"NAME.GIF     A sunset over the harbour", 35, text},
      {"NAME.GIF    X", 35, text},
      {std::string(50, '='), 35, text},
      {"FEDER15.TXT  The Federalist Papers          Aug 1991", 35, text},
      // Column D - 1 decides whether an entry may be rebuilt.
      {"NAME.GIF" + Spaces(25) + "X Sunset", 35, entry, "NAME.GIF", false, false},
      {"NAME.GIF" + Spaces(25) + "X", 35, entry, "NAME.GIF", false, false},
      {"NAME.GIF" + Spaces(25) + "\tSunset", 35, entry, "NAME.GIF", false, true},
      {"NAME.GIF" + Spaces(26) + "XX", 35, entry, "NAME.GIF", false, true},
      {"NAME.GIF" + Spaces(24) + "X Sunset", 34, entry, "NAME.GIF", false, false},
      {"NAME.GIF" + Spaces(23) + "X Sunset", 34, entry, "NAME.GIF", false, true},
      {"GGOWLFLT.CBM 8,576 03/04/93 | Barn Owl in flight", 35, text},
      {"GGOWLFLT.CBM  8,576 03/04/93 | Barn Owl in flight", 35, entry, "GGOWLFLT.CBM", false,
       false},
      // Tagged: "[" and a digit in the description, and only there.
      {"NAME.GIF      123456  01-02-93    [640x480x256] Sunset", 35, entry, "NAME.GIF", true, true},
      {"NAME.GIF      123456  01-02-93    Sunset [1024x768,16M]", 35, entry, "NAME.GIF", true,
       true},
      {"NAME.GIF      123456  01-02-93    Star Trek [TNG]", 35, entry, "NAME.GIF", false, true},
      {"NAME.GIF      123456  01-02-93    \x1b[1mSunset\x1b[0m", 35, entry, "NAME.GIF", false,
       true},
      {"NAME.GIF      123456  01-02-93    Sunset [", 35, entry, "NAME.GIF", false, true},
      {"NAME.GIF      [1]     01-02-93    Sunset", 35, entry, "NAME.GIF", false, true},
      {"NAME.GIF      123456  01-02-9[1] Sunset", 35, entry, "NAME.GIF", false, false},
      {"NAME.GIF      123456  01-02-93    \x1b[0;31mRed\x1b[0m [1x1x2]", 35, entry, "NAME.GIF",
       true, true},
      {"NAME.GIF      123456  01-02-93   \x1b[1mSunset", 35, entry, "NAME.GIF", false, false},
      {"NAME.GIF      123456  01-02-93   [1] Sunset", 34, entry, "NAME.GIF", true, true},
      {"NAME.GIF      123456  01-02-93   [1] Sunset", 35, entry, "NAME.GIF", false, false},
      // Continuation lines: spaces up to column D - 1, and the line reaches D.
      {Spaces(34) + "more", 35, continuation},
      {Spaces(35), 35, continuation},
      {Spaces(34), 35, text},
      {Spaces(33) + "more", 34, continuation},
      {Spaces(33) + "xmore", 35, text},
      {Spaces(20) + "\t" + Spaces(13) + "more", 35, text},
      {Spaces(12) + "ab" + Spaces(20) + "more", 35, text},
      {Spaces(31) + "| something similar!", 34, text},
      {Spaces(34) + "[640x480x256] more", 35, continuation},
      {"", 35, text},
      {Spaces(10), 35, text},
      {"\t", 35, text},
  };
  for (const Case& c : cases) {
    const ListLine got{c.line,
                       ParseLine(c.line, c.column == 34 ? SpitFireLayout() : StandardLayout())};
    const std::string what = PrintToString(c.line) + " D=" + std::to_string(c.column);
    EXPECT_EQ(got.parts.kind, c.kind) << what;
    EXPECT_EQ(std::string(got.parts.kind == entry ? got.name() : ""), c.name) << what;
    EXPECT_EQ(got.parts.tagged, c.tagged) << what;
    EXPECT_EQ(got.parts.rebuilt, c.rebuilt) << what;
    // What is probed follows from the class: untagged entries only.
    const bool probed = c.kind == entry && !c.tagged;
    EXPECT_EQ(got.parts.probed(), probed) << what;
  }
}

}  // namespace
}  // namespace pixdim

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

// A name ends at its first blank, wherever it stands in the name's columns,
// whatever bytes the name holds (control bytes and bytes above 0x7F next to
// the blanks' values among them), in the standard layout and in FILES.BBS.
TEST(LineKindTest, NameEndsAtItsFirstBlank) {
  const std::string bytes = std::string("A\x1f!\x08\n\xa0\xff\x89\x19\x21\xe0", 11) + "B.GIFxyz";
  for (const ListLayout& layout : {StandardLayout(), FilesBbsLayout()}) {
    for (std::size_t size = 1; size <= 12; ++size) {
      for (std::size_t start = 0; start + size <= 12; ++start) {
        for (const char blank : {' ', '\t'}) {
          const std::string name = bytes.substr(start, size);
          const std::string alone = name + blank + Spaces(13 - size) + "1,234 01-02-93  Sunset";
          // Two words, or (a 12-byte name) text in column 14: no entry of the standard layout.
          const std::string two_words = name + blank + "X" + Spaces(20) + "Sunset";
          const std::string what = PrintToString(name) + " " + PrintToString(blank);
          const ListLine entry{alone, ParseLine(alone, layout)};
          EXPECT_EQ(entry.parts.kind, LineKind::kEntry) << what;
          EXPECT_EQ(std::string(entry.name()), name) << what;
          const ListLine text{two_words, ParseLine(two_words, layout)};
          if (layout.description_start == DescriptionStart::kFixed) {
            EXPECT_EQ(text.parts.kind, LineKind::kText) << what;
          } else {
            EXPECT_EQ(std::string(text.name()), name) << what;
          }
        }
      }
    }
  }
}

// The layouts whose description does not start in one column for every
// line, and PCBoard's: where each line's description starts (its column),
// and what makes a continuation line.
TEST(LineKindTest, OtherLayoutsFindEachLinesDescription) {
  const LineKind entry = LineKind::kEntry;
  const LineKind text = LineKind::kText;
  const LineKind continuation = LineKind::kContinuation;
  const ListLayout pcboard = PcBoardLayout();
  const ListLayout files_bbs = FilesBbsLayout();
  const ListLayout wildcat = WildcatLayout();
  const ListLayout column24 = ColumnLayout(24);
  struct Case {
    const ListLayout* layout;
    std::string line;
    LineKind kind;
    std::size_t column = 0;  // where its description is written from
    std::string name{};
    bool tagged = false;
  };
  const Case cases[] = {
      // PCBoard: descriptions in 34, continuation lines "| " in column 32.
      {&pcboard, "3DROTATE.ARC     4318  10-01-92  4,318 03/04/93 | 3D figures", entry, 34,
       "3DROTATE.ARC"},
      {&pcboard, "ARTSTUDO.ARC    57404  04-15-93  ", entry, 34, "ARTSTUDO.ARC"},
      {&pcboard, "ARTSTUDO.ARC", entry, 34, "ARTSTUDO.ARC"},
      {&pcboard, Spaces(31) + "| something similar!", continuation, 34},
      {&pcboard, Spaces(31) + "| ", text},
      {&pcboard, Spaces(31) + "|x", text},
      {&pcboard, Spaces(33) + "more", text},
      // FILES.BBS: after the name and its blanks, whatever the column.
      {&files_bbs, "256CRKT.UPD  Corrected 256K Kaypro RAM circuit", entry, 14, "256CRKT.UPD"},
      {&files_bbs, "CGANIMV3.SDL X Color Graphics Animation v3", entry, 14, "CGANIMV3.SDL"},
      {&files_bbs, "ALIEN.RLE 6,245 01/01/92 X Alien", entry, 11, "ALIEN.RLE"},
      {&files_bbs, "A.GIF\tSunset", entry, 7, "A.GIF"},
      {&files_bbs, "ARTSTUDO.ARC ", entry, 14, "ARTSTUDO.ARC"},
      {&files_bbs, "DD232        ", entry, 14, "DD232"},
      {&files_bbs, "FLAG.GIF", entry, 10, "FLAG.GIF"},  // a blank is added
      {&files_bbs, "FLAG.GIF [1x1x2]", entry, 10, "FLAG.GIF", true},
      {&files_bbs, "AmigaFax1_42.lha Fax", text},  // longer than a name
      {&files_bbs, " Aminet Amiga CDROM, March 1994.", continuation, 2},
      {&files_bbs, "\t\tmore text", continuation, 3},
      {&files_bbs, Spaces(31) + "| more text", continuation, 34},
      {&files_bbs, "  + more text", continuation, 5},
      {&files_bbs, "  +more text", continuation, 3},  // the "+" is the text's
      {&files_bbs, "   |", text},  // a mark alone: no text for carried words to join
      {&files_bbs, "   | ", text},
      {&files_bbs, "   +", text},
      {&files_bbs, "   ", text},
      {&files_bbs, "", text},
      // Wildcat: after the name's field, a size, a date and a flag or
      // counter; right after the field's blanks without a size and date.
      {&wildcat, "3DROTATE.ARC  4,318 03/04/93 | 3D figures dance in space", entry, 32,
       "3DROTATE.ARC"},
      {&wildcat, "64HDPRO.ARC   50,304 03/04/93 | Another group", entry, 33, "64HDPRO.ARC"},
      {&wildcat, "AFRICA.SRF    10,112 01/12/92 O GREAT pic", entry, 33, "AFRICA.SRF"},
      {&wildcat, "SUNSET.GIF    51,234 01/02/93 [3] Sunset", entry, 35, "SUNSET.GIF"},
      {&wildcat, "SUNSET.GIF    51,234 01/02/93 [3] [640x480x256] Sunset", entry, 35, "SUNSET.GIF",
       true},
      {&wildcat, "SUNSET.GIF    51234 1-2-1993 Sunset", entry, 30, "SUNSET.GIF"},
      {&wildcat, "SUNSET.GIF    51,234 01/02/93", entry, 31, "SUNSET.GIF"},  // a blank added
      {&wildcat, "SUNSET.GIF    51,234 01/02/93 |", entry, 33, "SUNSET.GIF"},
      {&wildcat, "CGANIMV3.SDL  X Color Graphics Animation v3", entry, 15, "CGANIMV3.SDL"},
      {&wildcat, "ARTSTUDO.ARC  ", entry, 15, "ARTSTUDO.ARC"},
      {&wildcat, "ARTSTUDO.ARC ", entry, 15, "ARTSTUDO.ARC"},  // after the name's field
      {&wildcat, "ATFORD.RLE", entry, 15, "ATFORD.RLE"},
      {&wildcat, "SUNSET.GIF    51,234 Sunset", entry, 15, "SUNSET.GIF"},
      {&wildcat, "SUNSET.GIF    51,234 01/02/93x Sunset", entry, 15, "SUNSET.GIF"},
      {&wildcat, "3DROTATE.ARC 4,318 03/04/93 | 3D figures", text},
      {&wildcat, "     continued", continuation, 6},
      // The standard layout in another column: name and area as ever.
      {&column24, "15_GOAT.ZIP   04/28/93 PCX Graphics of A Goat Ram", entry, 24, "15_GOAT.ZIP"},
      {&column24, Spaces(23) + "more", continuation, 24},
      {&column24, " PCX Graphics of A Goat Ram", text},
  };
  for (const Case& c : cases) {
    const ListLine got{c.line, ParseLine(c.line, *c.layout)};
    const std::string what = PrintToString(c.line) + " in " + LayoutWord(c.layout->name);
    ASSERT_EQ(got.parts.kind, c.kind) << what;
    if (c.kind == text) continue;
    EXPECT_EQ(got.parts.column, c.column) << what;
    EXPECT_EQ(std::string(got.parts.kind == entry ? got.name() : ""), c.name) << what;
    EXPECT_EQ(got.parts.tagged, c.tagged) << what;
    EXPECT_TRUE(c.kind != entry || got.parts.rebuilt) << what;
  }
}

// Lines end by column 78, whatever column the description takes; SpitFire
// keeps its own limits, and column 35 is the standard layout.
TEST(LineKindTest, LimitsEndLinesByColumn78) {
  struct Case {
    ListLayout layout;
    std::size_t column;
    std::size_t limit;
    std::size_t tagged;  // with a tag of 13
  };
  const Case cases[] = {
      {StandardLayout(), 35, 44, 30}, {SpitFireLayout(), 34, 43, 29},
      {ColumnLayout(35), 35, 44, 30}, {ColumnLayout(14), 14, 65, 51},
      {ColumnLayout(60), 60, 19, 5},  {PcBoardLayout(), 34, 45, 31},
      {FilesBbsLayout(), 14, 65, 51}, {FilesBbsLayout(), 2, 77, 63},
      {FilesBbsLayout(), 70, 9, 0},   {FilesBbsLayout(), 79, 0, 0},
      {WildcatLayout(), 31, 48, 34},
  };
  for (const Case& c : cases) {
    const std::string what =
        std::string(LayoutWord(c.layout.name)) + " at " + std::to_string(c.column);
    EXPECT_EQ(c.layout.LimitAt(c.column), c.limit) << what;
    EXPECT_EQ(c.layout.TaggedLimitAt(c.column, 13), c.tagged) << what;
  }
  const ListLayout standard = StandardLayout();
  const ListLayout column = ColumnLayout(35);
  EXPECT_EQ(column.name_field, standard.name_field);
  EXPECT_EQ(column.tag_column, standard.tag_column);
  EXPECT_EQ(column.continuation_prefix, standard.continuation_prefix);
  EXPECT_EQ(column.wrap_limit, standard.wrap_limit);
}

}  // namespace
}  // namespace pixdim

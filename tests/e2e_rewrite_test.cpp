// The rewrite through the real binary: lists and images in a temporary
// directory, and the new list, the backup and the console compared byte for
// byte with what is written out here. Every run is repeated with one job and
// with eight, which must give the same outputs and files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/jobs.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

// A string literal with any NULs in it.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the NUL the compiler puts after the literal, so N - 1 leaves it out. The length is
  // passed because a string built from the pointer alone would stop at the first NUL:
  // "PK\x03\x04\x14\0\0\0" has N = 9 and gives 8 bytes, where the other way would give 5.
  return std::string(text, N - 1);
}

// Columns are counted from 1 in the comments and case names here, so text put after Spaces(n)
// starts in column n + 1: Spaces(34) leads to column 35, and Spaces(33) to column 34, where the
// descriptions of the SpitFire layout start.
std::string Spaces(std::size_t n) { return std::string(n, ' '); }

// What the per-image lines show before the name of an image in GIFS.
const std::string kG = ShownImage("GIFS", "");

// "word word ... word": count words, 5 * count - 1 characters.
std::string Words(std::size_t count) {
  std::string out;
  // The blank goes before every word but the first, so the text neither starts nor ends with one,
  // and the break points can be counted: blanks stand at 5, 10, 15 and so on. Words(6) has 29
  // characters and Words(8) has 39, the two lengths at which the long lines below are broken.
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "word" : " word";
  return out;
}

// The low three bits n of the third argument set the colour count in the tag, 2 to the power n +
// 1, as in a GIF header: 0xF7 ends in 7 and gives 256, 0x03 gives 16, 0x00 gives 2. The length of
// the tag matters as much as its text, because the point where a description is broken depends on
// it: these tags have 13, 12 and 7 characters.
std::string Gif640() { return GifHeader(640, 480, 0xF7); }  // [640x480x256]
std::string Gif320() { return GifHeader(320, 200, 0x03); }  // [320x200x16]
std::string Gif1() { return GifHeader(1, 1, 0x00); }        // [1x1x2]

// The kinds other than kFile put something under an image name that a plain open could trip over.
// Opening a FIFO for reading waits for a writer unless the open is non-blocking, so a run that did
// so would hang instead of failing.
enum class Kind { kFile, kDirectory, kFifo, kLink };

// Something to put in the temporary directory; parent directories are made.
struct Node {
  // The path is relative to the temporary directory, and '/' is the one separator Make looks for.
  // A backslash or a colon is part of the name: "GIFS/A\\B.GIF" is a single file in GIFS, so the
  // cases about such names have a real GIF that must still not be opened.
  std::string path;
  std::string bytes;  // the contents, or the target of a link
  // The default lets a case leave the kind out, so {"GIFS/NAME.GIF", Gif640()} is a regular file
  // with those bytes. For a directory or a FIFO the bytes are not used.
  Kind kind = Kind::kFile;
};

// Puts one node below dir, its parent directories first. The function returns void because
// ASSERT_EQ needs that, and a failed assertion leaves only this call: the caller goes on to its
// other nodes and to the run, with the failure already recorded.
void Make(const std::string& dir, const Node& node) {
  // Each '/' ends the path of one parent, so the prefixes are made from the outside in:
  // "GIFS/A/B.GIF" makes GIFS, then GIFS/A, and leaves the last part to the switch. Nodes share
  // parents, and Check makes GIFS beforehand, so MakeDirectory is also called for directories that
  // are there already.
  for (std::size_t slash = node.path.find('/'); slash != std::string::npos;
       slash = node.path.find('/', slash + 1)) {
    MakeDirectory(dir + "/" + node.path.substr(0, slash));
  }
  const std::string path = dir + "/" + node.path;
  switch (node.kind) {
    case Kind::kFile:
      WriteFile(path, node.bytes);
      break;
    case Kind::kDirectory:
      MakeDirectory(path);
      break;
    case Kind::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0) << path;
      break;
    case Kind::kLink:
      // The target is stored as written and looked up from the directory of the link, so
      // "NAME.GIF" in GIFS/LINK.GIF means GIFS/NAME.GIF. symlink does not ask for the target to
      // exist, which lets a case list the link before its target, point it nowhere (DEAD.GIF) or
      // at itself (LOOP.GIF).
      ASSERT_EQ(::symlink(node.bytes.c_str(), path.c_str()), 0) << path;
      break;
  }
}

// One successful run with what goes in and what must come out. The cases are filled in by
// position, so a change in the order of the fields has to be made in every table as well.
struct Case {
  // The name shown with a failure. The pointer owns nothing: the tables give it literals, and
  // WrapLimits, which builds the name at run time, has to keep its string alive until Check
  // returns.
  const char* what;
  std::string list;               // FILES.LST before the run
  std::vector<Node> nodes;        // images and the like
  // Check puts "files.lst" in front of these. With none, no image directory is named, and the
  // images are looked for in the current directory, so the messages show the names without
  // "GIFS/".
  std::vector<std::string> args;  // after "files.lst"
  std::string expected_list;
  // The whole of standard output, not a part of it: an empty string means that the run must print
  // nothing, so an unexpected message fails the case as surely as one that is absent.
  std::string expected_out;
};

// Runs one case in a fresh directory and compares all that the run leaves: status, both outputs,
// the list and the backup. It is for runs that succeed without a word on standard error; the
// refusals have loops of their own. The checks are EXPECT, so one mismatch does not hide the next.
void Check(const Case& c) {
  SCOPED_TRACE(c.what);
  // The filling is handed over as a function of the path, since the run is repeated with different
  // numbers of jobs. It must build the same tree whenever it is called, or the runs would differ
  // for a reason that has nothing to do with jobs.
  JobsCompared dir([&](const std::string& path) {
    // GIFS is made even for a case without images. Cases that name "gifs" with no nodes need it,
    // because a word that names no directory ends the run with status 1, as
    // ImageDirectoryThatIsNoDirectory shows.
    MakeDirectory(path + "/GIFS");
    for (const Node& node : c.nodes) Make(path, node);
    WriteFile(path + "/FILES.LST", c.list);
  });
  // The argument is in lower case while the file on disk is FILES.LST, so each run also depends on
  // the list being found without regard to case. The new list must take the place of FILES.LST
  // itself, as that is the name read back below.
  std::vector<std::string> args = {"files.lst"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = dir.Run(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, c.expected_out);
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), c.expected_list);
  // The backup is the list, byte for byte.
  EXPECT_EQ(ReadFile(dir / "FILES.LBK"), c.list);
}

// An entry whose description is broken at column 27 under a tag of 13
// characters, leaving "from the hill" to carry.
const std::string kLongSunset =
    "NAME.GIF      123456  01-02-93    A sunset over the bay seen from the hill\r\n";
// With D = 35 and a tag of 13 characters the limit is 35 - 13 + 8 = 30. The blanks near it stand
// at 27, after "seen", and at 32, after "from"; 27 is the last one within the limit. The blank at
// the break is dropped, so this line ends in "seen" and the carried text begins with "from".
const std::string kLongSunsetTagged =
    "NAME.GIF      123456  01-02-93    [640x480x256] A sunset over the bay seen\r\n";

// One case for each rule of the rewrite, each with its full list written out before and after. A
// line that needs no change has to come back with its odd spacing, so the double blanks and
// trailing blanks in these strings are part of what is checked and must not be tidied.
TEST(Rewrite, Lines) {
  // The tagline with its CR LF, which the new list ends in unless /t is given. The cases with /t
  // or /T leave it out of the expected list, and so prove that the old one is dropped without
  // another in its place.
  const std::string t = TaglineLine();
  // The tail of kLongSunset when it gets a line of its own: 34 blanks bring it to column 35, where
  // the descriptions of this layout start. SpitFire cases cannot use it, as their carried lines
  // are indented by 33.
  const std::string carried = Spaces(34) + "from the hill\r\n";
  // Two breaks worth following. "[1x1x2] Pictures of the old harbour at dawn [b]" already has a
  // tag, so its limit is 44, and the blank after "dawn" stands exactly at 44: "[b]" moves to the
  // next line. The continuation line of Words(22) has blanks at 40 and 45; 45 is too far, so 8
  // words stay, the rest is broken again after 8, and 6 are left. LOST.GIF keeps all 30 words on
  // one line, because an entry whose file is missing is written as read.
  const Case cases[] = {
      {"the worked example",
       "NAME.GIF      123456  01-02-93    Sunset\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + t,
       ""},

      {"an entry with no description gets the tag, and no blank after it",
       "NAME.GIF      123456  01-02-93\r\n"
       "NAME.GIF\r\n"
       "NAME.GIF      123456  01-02-93     \t  \r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256]\r\n"
       "NAME.GIF" +
           Spaces(26) + "[640x480x256]\r\n" +
           "NAME.GIF      123456  01-02-93    [640x480x256]\r\n" + t,
       ""},

      {"a rebuilt line takes the trimmed name and columns 15 to 34 only",
       "  NAME.GIF    123456  01-02-93    Sunset\r\n"
       "LONGNAME.GIF \t100     01-02-93      [1a]  b \t\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n"
       "LONGNAME.GIF  100     01-02-93    [1a]  b\r\n" +
           t,
       ""},

      {"an old tagline is dropped wherever it stands, and only from column 1",
       "GIF resolutions added by PIXDIM ver 1.0 by someone else\r\n"
       "NAME.GIF      123456  01-02-93    Sunset\r\n"
       "GIF resolutions added by PIXDIM ver\r\n"
       "ARC.ZIP       2000    01-02-93    [1x1x2] Archive\r\n"
       " GIF resolutions added by PIXDIM ver 1.3\r\n"
       "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n"
       "ARC.ZIP       2000    01-02-93    [1x1x2] Archive\r\n"
       " GIF resolutions added by PIXDIM ver 1.3\r\n" +
           t,
       ""},

      {"/t: the old tagline is dropped and none is added",
       "GIF resolutions added by PIXDIM ver 1.0 by someone else\r\n"
       "NAME.GIF      123456  01-02-93    Sunset\r\n"
       "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs", "/t"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n",
       ""},

      {"carried text joined to the next continuation line, across a dropped tagline",
       std::string(kLongSunset) + "GIF resolutions added by PIXDIM ver 1.2\r\n" + Spaces(34) +
           "in the evening\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       kLongSunsetTagged + Spaces(34) + "from the hill in the evening\r\n" + t,
       ""},

      {"a joined continuation line broken in its turn, its tail written at the end",
       kLongSunset + Spaces(34) + "in the evening light with the boats coming home\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       kLongSunsetTagged + Spaces(34) + "from the hill in the evening light with the\r\n" +
           Spaces(34) + "boats coming home\r\n" + t,
       ""},

      {"carried text written on a line of its own before the next entry",
       kLongSunset + std::string("SEA.GIF       5000    01-02-93    Sea\r\n"),
       {{"GIFS/NAME.GIF", Gif640()}, {"GIFS/SEA.GIF", Gif320()}},
       {"gifs"},
       kLongSunsetTagged + carried + "SEA.GIF       5000    01-02-93    [320x200x16] Sea\r\n" + t,
       ""},

      {"carried text written at the end, before the tagline",
       kLongSunset,
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       kLongSunsetTagged + carried + t,
       ""},

      {"carried text written at the end with /t",
       kLongSunset,
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs", "/T"},
       kLongSunsetTagged + carried,
       ""},

      {"carried text goes on a line of its own before empty lines, which stay empty",
       kLongSunset + std::string("\r\n\r\n"),
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       kLongSunsetTagged + carried + "\r\n\r\n" + t,
       ""},

      {"carried text holding [ goes on a line of its own before an empty line; a break at "
       "the limit",
       "OLD.GIF       100     01-02-93    [1x1x2] Pictures of the old harbour at dawn [b]\r\n"
       "\r\n",
       {},
       {"gifs"},
       "OLD.GIF       100     01-02-93    [1x1x2] Pictures of the old harbour at dawn\r\n" +
           Spaces(34) + "[b]\r\n\r\n" + t,
       ""},

      {"lines that nearly begin with the tagline marker are text lines, written as read",
       "GIF resolutions added by PIXDIM ve r keep me\r\n"
       "GIF resolutions added by PIXDIM v  er kept too\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs", "/s"},
       "GIF resolutions added by PIXDIM ve r keep me\r\n"
       "GIF resolutions added by PIXDIM v  er kept too\r\n" +
           t,
       ""},
      {"headings are text lines; a missing file's entry is written as read",
       std::string(50, '=') + "\r\n" +
           "  Pictures of the month\r\n"
           "LOST.GIF      100     01-02-93       Gone   away   \r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       std::string(50, '=') + "\r\n" +
           "  Pictures of the month\r\n"
           "LOST.GIF      100     01-02-93       Gone   away   \r\n" +
           t,
       kG + "LOST.GIF is not a valid file name.\n"},

      {"files that are not GIFs are written byte for byte, however long",
       "ARC.ZIP       2000    01-02-93      An archive   \r\n"
       "BIG.ZIP       9000    01-02-93    " +
           Words(24) + "\r\n" +
           "SHORT.GIF     10      01-02-93    Ten bytes\r\n"
           "LOWER.GIF     13      01-02-93    Lower-case signature\r\n"
           "EMPTY.GIF     0       01-02-93    Empty\r\n"
           "EXACT.GIF     11      01-02-93    Eleven bytes\r\n"
           "OLDER.GIF     13      01-02-93    Version 87a\r\n",
       {{"GIFS/ARC.ZIP", Bytes("PK\x03\x04\x14\0\0\0")},
        {"GIFS/BIG.ZIP", "PK"},
        {"GIFS/SHORT.GIF", Gif640().substr(0, 10)},
        {"GIFS/LOWER.GIF", "gif" + Gif640().substr(3)},
        {"GIFS/EMPTY.GIF", ""},
        {"GIFS/EXACT.GIF", Gif640().substr(0, 11)},
        {"GIFS/OLDER.GIF", GifHeader(320, 200, 0x03, "87a")}},
       {"gifs"},
       "ARC.ZIP       2000    01-02-93      An archive   \r\n"
       "BIG.ZIP       9000    01-02-93    " +
           Words(24) + "\r\n" +
           "SHORT.GIF     10      01-02-93    Ten bytes\r\n"
           "LOWER.GIF     13      01-02-93    Lower-case signature\r\n"
           "EMPTY.GIF     0       01-02-93    Empty\r\n"
           "EXACT.GIF     11      01-02-93    [640x480x256] Eleven bytes\r\n"
           "OLDER.GIF     13      01-02-93    [320x200x16] Version 87a\r\n" +
           t,
       kG + "ARC.ZIP is not a valid GIF.\n" + kG + "BIG.ZIP is not a valid GIF.\n" + kG +
           "SHORT.GIF is not a valid GIF.\n" + kG + "LOWER.GIF is not a valid GIF.\n" + kG +
           "EMPTY.GIF is not a valid GIF.\n"},

      {"a description holding [ and a digit is not probed, not even for a missing file",
       "LOST.GIF      100     01-02-93      [1x1x2]  tag  \r\n"
       "NAME.GIF      123456  01-02-93    Sunset [1994]\r\n" +
           Spaces(34) + "see [1]\r\n" + Spaces(12) + "ab" + Spaces(20) + "[2]\r\n" + Spaces(12) +
           "ab" + Spaces(20) + "no bracket\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "LOST.GIF      100     01-02-93    [1x1x2]  tag\r\n"
       "NAME.GIF      123456  01-02-93    Sunset [1994]\r\n" +
           Spaces(34) + "see [1]\r\n" + Spaces(12) + "ab" + Spaces(20) + "[2]\r\n" + Spaces(12) +
           "ab" + Spaces(20) + "no bracket\r\n" + t,
       ""},

      {"SpitFire: description from column 34, rebuilt lines put it in column 35, once",
       "NAME.GIF      123456  01-02-93   Sunset over the bay\r\n" + Spaces(33) + "at dusk\r\n" +
           "LOST.GIF      100     01-02-93   Gone\r\n"
           "OLD.GIF       100     01-02-93   [1x1x2] Old\r\n"
           "ARC.ZIP       2000    01-02-93   Archive\r\n",
       {{"GIFS/NAME.GIF", Gif640()}, {"GIFS/ARC.ZIP", "PK"}},
       {"gifs", "/s"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset over the bay\r\n" + Spaces(33) +
           "at dusk\r\n" +
           "LOST.GIF      100     01-02-93   Gone\r\n"
           "OLD.GIF       100     01-02-93    [1x1x2] Old\r\n"
           "ARC.ZIP       2000    01-02-93   Archive\r\n" +
           t,
       kG + "LOST.GIF is not a valid file name.\n" + kG + "ARC.ZIP is not a valid GIF.\n"},

      {"SpitFire: carried text joined at column 34, and written indented to column 34",
       "NAME.GIF      123456  01-02-93   A sunset over the bay seen from the hill\r\n" +
           Spaces(33) + "in the evening\r\n" +
           "SEA.GIF       5000    01-02-93   The sea at night under a full moon\r\n",
       {{"GIFS/NAME.GIF", Gif640()}, {"GIFS/SEA.GIF", Gif320()}},
       {"gifs", "/S"},
       kLongSunsetTagged + Spaces(33) + "from the hill in the evening\r\n" +
           "SEA.GIF       5000    01-02-93    [320x200x16] The sea at night under a full\r\n" +
           Spaces(33) + "moon\r\n" + t,
       ""},

      {"no text is lost: long descriptions and long carried tails are kept whole",
       Spaces(34) + std::string(150, 'w') + "\r\n" + "NAME.GIF      123456  01-02-93    A " +
           std::string(120, 'x') + "\r\n" + "LOST.GIF      100     01-02-93    " + Words(30) +
           "\r\n" + Spaces(34) + Words(22) + "\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       Spaces(34) + std::string(150, 'w') + "\r\n" +
           "NAME.GIF      123456  01-02-93    [640x480x256] A\r\n" + Spaces(34) +
           std::string(120, 'x') + "\r\n" + "LOST.GIF      100     01-02-93    " + Words(30) +
           "\r\n" + Spaces(34) + Words(8) + "\r\n" + Spaces(34) + Words(8) + "\r\n" + Spaces(34) +
           Words(6) + "\r\n" + t,
       kG + "LOST.GIF is not a valid file name.\n"},

      {"lines ended by CR alone",
       "NAME.GIF      123456  01-02-93    Sunset\r" + Spaces(34) + "more\r",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + Spaces(34) + "more\r\n" + t,
       ""},

      {"mixed line ends: CR LF, CR alone, a last line without one",
       Spaces(34) + "one\r\n" + Spaces(34) + "three\r" + Spaces(34) + "b\r\n" + "\r\r\n" +
           Spaces(34) + "last",
       {},
       {"gifs"},
       Spaces(34) + "one\r\n" + Spaces(34) + "three\r\n" + Spaces(34) + "b\r\n" + "\r\n\r\n" +
           Spaces(34) + "last\r\n" + t,
       ""},

      {"NUL bytes are dropped",
       Bytes("NAME.GIF\0      123456  01-02-93    Sun\0set\r\n\0\r\n"),
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n\r\n" + t,
       ""},

      {"0x1A ends the text where only blanks, line ends and NUL follow it",
       "NAME.GIF      123456  01-02-93    Sunset\r\n" + Spaces(34) + "cut\x1A" +
           Bytes("  \r\n\x1A\0\t\r\n"),
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + Spaces(34) + "cut\r\n" + t,
       ""},

      {"0x1A with text after it is dropped, and the reading goes on",
       "NAME.GIF      123456  01-02-93    Sunset\r\n" + Spaces(34) + "cut\x1A" +
           "here\r\nARC.ZIP       2000    01-02-93    Archive\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + Spaces(34) +
           "cuthere\r\nARC.ZIP       2000    01-02-93    Archive\r\n" + t,
       kG + "ARC.ZIP is not a valid file name.\n"},

      {"0x1A first, with only line ends after it: an empty list",
       "\x1A\r\n\x1A",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       t,
       ""},

      {"names matched without regard to case; an exact match wins, else the first in byte order",
       "NAME.GIF      123456  01-02-93    Upper in the list\r\n"
       "mixed.gif     100     01-02-93    Lower in the list\r\n"
       "Twin.gif      100     01-02-93    Two files match\r\n"
       "twin.gif      100     01-02-93    Exact match\r\n"
       "TWIN.GIF      100     01-02-93    Exact match\r\n",
       {{"pics/name.gif", Gif640()},
        {"pics/MIXED.GIF", Gif1()},
        {"pics/TWIN.GIF", Gif640()},
        {"pics/twin.gif", Gif320()}},
       {"pics"},
       "NAME.GIF      123456  01-02-93    [640x480x256] Upper in the list\r\n"
       "mixed.gif     100     01-02-93    [1x1x2] Lower in the list\r\n"
       "Twin.gif      100     01-02-93    [640x480x256] Two files match\r\n"
       "twin.gif      100     01-02-93    [320x200x16] Exact match\r\n"
       "TWIN.GIF      100     01-02-93    [640x480x256] Exact match\r\n" +
           t,
       ""},

      {"names that could reach outside the image directory are not opened",
       "../X.GIF      100     01-02-93    Up\r\n"
       "..\\X.GIF      100     01-02-93    Up\r\n"
       "A/B.GIF       100     01-02-93    Down\r\n"
       "A\\B.GIF       100     01-02-93    Down\r\n"
       "C:X.GIF       100     01-02-93    Drive\r\n"
       ".             100     01-02-93    Here\r\n"
       "..            100     01-02-93    Parent\r\n",
       {{"X.GIF", Gif640()},
        {"GIFS/A/B.GIF", Gif640()},
        {"GIFS/A\\B.GIF", Gif640()},
        {"GIFS/C:X.GIF", Gif640()}},
       {"gifs"},
       "../X.GIF      100     01-02-93    Up\r\n"
       "..\\X.GIF      100     01-02-93    Up\r\n"
       "A/B.GIF       100     01-02-93    Down\r\n"
       "A\\B.GIF       100     01-02-93    Down\r\n"
       "C:X.GIF       100     01-02-93    Drive\r\n"
       ".             100     01-02-93    Here\r\n"
       "..            100     01-02-93    Parent\r\n" +
           t,
       kG + "../X.GIF is not a valid file name.\n" + kG + "..\\X.GIF is not a valid file name.\n" +
           kG + "A/B.GIF is not a valid file name.\n" + kG +
           "A\\B.GIF is not a valid file name.\n" + kG + "C:X.GIF is not a valid file name.\n" +
           kG + ". is not a valid file name.\n" + kG + ".. is not a valid file name.\n"},

      {"names with a directory are not opened from the current directory either",
       "GIFS/A.GIF    100     01-02-93    Slash\r\n"
       "GIFS\\A.GIF    100     01-02-93    Backslash\r\n",
       {{"GIFS/A.GIF", Gif640()}},
       {},
       "GIFS/A.GIF    100     01-02-93    Slash\r\n"
       "GIFS\\A.GIF    100     01-02-93    Backslash\r\n" +
           t,
       "GIFS/A.GIF is not a valid file name.\n"
       "GIFS\\A.GIF is not a valid file name.\n"},

      {"only regular files are opened, never blocking; links are followed",
       "PIPE.GIF      100     01-02-93    A FIFO\r\n"
       "DIR.GIF       100     01-02-93    A directory\r\n"
       "DEAD.GIF      100     01-02-93    A dangling link\r\n"
       "LINK.GIF      100     01-02-93    A link to a GIF\r\n"
       "LOOP.GIF      100     01-02-93    A link to itself\r\n",
       {{"GIFS/PIPE.GIF", "", Kind::kFifo},
        {"GIFS/DIR.GIF", "", Kind::kDirectory},
        {"GIFS/DEAD.GIF", "NOWHERE.GIF", Kind::kLink},
        {"GIFS/LINK.GIF", "NAME.GIF", Kind::kLink},
        {"GIFS/LOOP.GIF", "LOOP.GIF", Kind::kLink},
        {"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "PIPE.GIF      100     01-02-93    A FIFO\r\n"
       "DIR.GIF       100     01-02-93    A directory\r\n"
       "DEAD.GIF      100     01-02-93    A dangling link\r\n"
       "LINK.GIF      100     01-02-93    [640x480x256] A link to a GIF\r\n"
       "LOOP.GIF      100     01-02-93    A link to itself\r\n" +
           t,
       kG + "PIPE.GIF is not a valid file name.\n" + kG + "DIR.GIF is not a valid file name.\n" +
           kG + "DEAD.GIF is not a valid file name.\n" + kG +
           "LOOP.GIF is not a valid file name.\n"},
  };
  // Every case gets a directory of its own, so no list, image or backup passes from one to the
  // next, and the cases can be put in any order. A failure in one does not stop the rest.
  for (const Case& c : cases) Check(c);
}

// What sysops found pixdim doing to real lists, each case run as a sysop
// runs it, night after night: the second run must write the same bytes and
// print the same lines.
TEST(Rewrite, WhatSysopsHit) {
  const std::string t = TaglineLine();
  // An ordinary entry, its description in column 35, used beside odd lines to show that they do
  // not keep a real GIF from being tagged. The tagged form below is written out and not built from
  // this one.
  const std::string gif_line = "SUNSET.GIF    48213   03-14-94    Sunset over the bay\r\n";
  const std::string gif_tagged =
      "SUNSET.GIF    48213   03-14-94    [640x480x256] Sunset over the bay\r\n";
  // A heading that passes for an entry: its first word is followed by a wide gap, so "Windows" is
  // taken for a file name. The run looks for it, finds nothing and says so on the console, and the
  // line with its wide spacing must come back unchanged.
  const std::string clip_art =
      "Windows              Clip Art                                       Files:   70\r\n";
  // Leading blanks do not stop a line from being taken for an entry. The name is trimmed, so the
  // message for this line speaks of "***", while the line itself keeps its indent.
  const std::string art = "     ***        ****        ***\r\n";
  // The dashes run across column 14, where an entry has no text, so this is a text line and gives
  // no message. The parentheses matter: with braces, 79 and '-' would be taken as two characters.
  const std::string rule(79, '-');
  // Note what counts as a tag. "[1024x768,16M]" does, being a "[" with a digit after it; "[TNG]"
  // has no digit, and in an ANSI colour code the "[" follows an escape character, so those two
  // entries are probed and tagged. That gives the "2 tagged, 1 already tagged" of the -v line. A
  // break is not made at the blank after a tag either: 60 letters after "[640x480x256]" stay on
  // the line with it.
  const Case cases[] = {
      {"words glued at column D - 1: a Wildcat! line with no GIF",
       "GGOWLFLT.CBM 8,576 03/04/93 | Barn Owl in flight\r\n",
       {},
       {"gifs"},
       "GGOWLFLT.CBM 8,576 03/04/93 | Barn Owl in flight\r\n" + t,
       ""},

      {"words glued at column D - 1: a FILES.BBS line whose text runs across column 34",
       "FEDER15.TXT  The Federalist Papers          Aug 1991\r\n",
       {},
       {"gifs"},
       "FEDER15.TXT  The Federalist Papers          Aug 1991\r\n" + t,
       ""},

      {"words glued at column D - 1: a heading",
       "Uploads for the week of March 14th 1994\r\n",
       {},
       {"gifs"},
       "Uploads for the week of March 14th 1994\r\n" + t,
       ""},

      {"a heading and art that pass for entries keep their spacing; a rule is no entry",
       clip_art + rule + "\r\n" + art + gif_line,
       {{"GIFS/SUNSET.GIF", Gif640()}},
       {"gifs"},
       clip_art + rule + "\r\n" + art + gif_tagged + t,
       kG + "Windows is not a valid file name.\n" + kG + "*** is not a valid file name.\n"},

      {"a column-14 layout (FILES.BBS) keeps the first letter of its description",
       "SUNSET.GIF   Sunset over the bay\r\n"
       "MOON.GIF     Moon\r\n",
       {{"GIFS/SUNSET.GIF", Gif640()}, {"GIFS/MOON.GIF", Gif320()}},
       {"gifs"},
       "SUNSET.GIF   Sunset over the bay\r\n"
       "MOON.GIF     Moon\r\n" +
           t,
       ""},

      {"a line appended with echo to a list that ended in Ctrl-Z is kept, and tagged",
       gif_line + "\x1A" + "MOON.GIF      15342   03-20-94    Full moon\n",
       {{"GIFS/SUNSET.GIF", Gif640()}, {"GIFS/MOON.GIF", Gif320()}},
       {"gifs"},
       gif_tagged + "MOON.GIF      15342   03-20-94    [320x200x16] Full moon\r\n" + t,
       ""},

      {"a carried line too long for its line is broken at once, not by the next run",
       "SUNSET.GIF    48213   03-14-94    " + Words(20) + "\r\n" +
           "MOON.GIF      15342   03-20-94    Moon\r\n",
       {{"GIFS/SUNSET.GIF", Gif640()}, {"GIFS/MOON.GIF", Gif320()}},
       {"gifs"},
       "SUNSET.GIF    48213   03-14-94    [640x480x256] " + Words(6) + "\r\n" + Spaces(34) +
           Words(8) + "\r\n" + Spaces(34) + Words(6) + "\r\n" +
           "MOON.GIF      15342   03-20-94    [320x200x16] Moon\r\n" + t,
       ""},

      {"an empty description gets the tag with no blank after it",
       "SUNSET.GIF    48213   03-14-94\r\n"
       "MOON.GIF      15342   03-20-94    \r\n",
       {{"GIFS/SUNSET.GIF", Gif640()}, {"GIFS/MOON.GIF", Gif320()}},
       {"gifs"},
       "SUNSET.GIF    48213   03-14-94    [640x480x256]\r\n"
       "MOON.GIF      15342   03-20-94    [320x200x16]\r\n" +
           t,
       ""},

      {"[TNG] and an ANSI colour code are no tags: the entries are probed, tagged and counted",
       "TREK.GIF      1000    01-02-93    Star Trek [TNG]\r\n"
       "ANSI.GIF      1000    01-02-93    \x1b[1;33mYellow\x1b[0m\r\n"
       "OLD.GIF       1000    01-02-93    Old [1024x768,16M]\r\n",
       {{"GIFS/TREK.GIF", Gif640()}, {"GIFS/ANSI.GIF", Gif1()}, {"GIFS/OLD.GIF", Gif320()}},
       {"gifs", "-v"},
       "TREK.GIF      1000    01-02-93    [640x480x256] Star Trek [TNG]\r\n"
       "ANSI.GIF      1000    01-02-93    [1x1x2] \x1b[1;33mYellow\x1b[0m\r\n"
       "OLD.GIF       1000    01-02-93    Old [1024x768,16M]\r\n" +
           t,
       "FILES.LST: 2 tagged, 1 already tagged, 0 not GIF, 0 not opened, 0 not tagged (layout), 0 "
       "carried lines written; backup FILES.LBK\n"},

      {"a tagged description that is one long word is not broken after its tag",
       "SUNSET.GIF    48213   03-14-94    " + std::string(60, 'w') + "\r\n" +
           "OLD.GIF       1000    01-02-93    [1x1x2] " + std::string(60, 'o') + "\r\n",
       {{"GIFS/SUNSET.GIF", Gif640()}},
       {"gifs"},
       "SUNSET.GIF    48213   03-14-94    [640x480x256] " + std::string(60, 'w') + "\r\n" +
           "OLD.GIF       1000    01-02-93    [1x1x2] " + std::string(60, 'o') + "\r\n" + t,
       ""},

      {"a tagged description is not broken before its tag",
       "OLD.GIF       1000    01-02-93    " + Words(12) + " [1994]\r\n",
       {{"GIFS/OLD.GIF", Gif640()}},
       {"gifs"},
       "OLD.GIF       1000    01-02-93    " + Words(12) + " [1994]\r\n" + t,
       ""},
  };
  // Each case is run twice in separate directories. The second starts from the expected list and
  // not from what the first run wrote, so it checks that the expected text is a fixed point even
  // when the first run has already failed.
  for (const Case& c : cases) {
    Check(c);
    SCOPED_TRACE(std::string(c.what) + ", run again");
    JobsCompared dir([&](const std::string& path) {
      MakeDirectory(path + "/GIFS");
      for (const Node& node : c.nodes) Make(path, node);
      WriteFile(path + "/FILES.LST", c.expected_list);
    });
    std::vector<std::string> args = {"files.lst"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = dir.Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), c.expected_list);
    // Standard output is compared again unless -v is given. Its summary counts what was done, and
    // the entries tagged by the first run are already tagged in the second, so the counts cannot
    // be the same. The other messages do repeat, because the lines they are about were left
    // unchanged.
    if (std::find(c.args.begin(), c.args.end(), "-v") == c.args.end()) {
      EXPECT_EQ(r.out, c.expected_out);
    }
  }
}

// Carried text is joined only to a true continuation line: columns 1 to D - 1
// all spaces, and the line reaches column D. Before any other line the
// carried line is written on its own, and the line is then handled as if
// nothing had been carried.
TEST(Rewrite, CarriedTextGoesOnlyIntoATrueContinuationLine) {
  const std::string t = TaglineLine();
  // In this test D is 35, so a line that takes carried text has 34 spaces and at least one more
  // character. The SpitFire case below, with D = 34, writes its indent of 33 out by hand.
  const std::string carried = Spaces(34) + "from the hill\r\n";
  // The line after the broken entry, and how it is written; `joined` when it
  // takes the carried text.
  struct Next {
    const char* what;
    std::string line;
    // The line as it must appear in the new list, without its CR LF. For a joined line the carried
    // text is included here, since no separate line is expected for it.
    std::string written;
    bool joined;
  };
  // The third and fourth lines mark the edge: 34 spaces end just before column 35 and take
  // nothing, 35 spaces reach it and take the text, with no blank left after "hill". A TAB in
  // column 21 looks blank too, but it is not a space, so that line is written as read. So is the
  // one with a letter in column 34, one short of the description.
  const Next nexts[] = {
      {"an empty line", "", "", false},
      {"a line of blanks shorter than D - 1", Spaces(10), Spaces(10), false},
      {"D - 1 spaces: blank, but short of column D", Spaces(34), Spaces(34), false},
      {"D - 1 spaces and a space in column D", Spaces(35), Spaces(34) + "from the hill", true},
      {"D - 1 spaces and text", Spaces(34) + "at dusk", Spaces(34) + "from the hill at dusk", true},
      {"a centred heading", Spaces(20) + "Pictures of the month",
       Spaces(20) + "Pictures of the month", false},
      {"text in columns 13 and 14", Spaces(12) + "ab" + Spaces(20) + "more",
       Spaces(12) + "ab" + Spaces(20) + "more", false},
      {"text in column D - 1", Spaces(33) + "xmore", Spaces(33) + "xmore", false},
      {"a TAB before column D", Spaces(20) + "\t" + Spaces(13) + "more",
       Spaces(20) + "\t" + Spaces(13) + "more", false},
  };
  for (const Next& n : nexts) {
    // The carried line is expected exactly when the next line does not take the text. As it stands
    // before n.written in the sum, this also checks the order: first the tail of the broken entry,
    // then the line that followed it.
    Check({n.what,
           kLongSunset + n.line + "\r\n",
           {{"GIFS/NAME.GIF", Gif640()}},
           {"gifs"},
           kLongSunsetTagged + (n.joined ? "" : carried) + n.written + "\r\n" + t,
           ""});
  }

  // In the first case the limit is 30. "with" ends at 24 and its blank stands at 25; "boats" ends
  // at 30, but the blank after it stands at 31, one too far, so "boats and gulls" is carried. In
  // the SpitFire case the tag of SEA.GIF has 12 characters, which gives 34 - 12 + 8 = 30, and the
  // blank before "moon" stands exactly there. The last line, 34 spaces, reaches column D of that
  // layout and so takes "moon".
  const Case cases[] = {
      {"the example: a break after \"with\", then an empty line, /t",
       "HARBOR.GIF    48213   03-14-94    The harbour at dawn with boats and gulls\r\n"
       "\r\n",
       {{"GIFS/HARBOR.GIF", Gif640()}},
       {"gifs", "/t"},
       "HARBOR.GIF    48213   03-14-94    [640x480x256] The harbour at dawn with\r\n" + Spaces(34) +
           "boats and gulls\r\n\r\n",
       ""},

      {"a dropped tagline between the entry and an empty line",
       kLongSunset + "GIF resolutions added by PIXDIM ver 1.2\r\n\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       kLongSunsetTagged + carried + "\r\n" + t,
       ""},

      {"a line with text before column D, long: a text line, not broken",
       kLongSunset + Spaces(12) + "ab" + Spaces(20) + Words(10) + "\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       kLongSunsetTagged + carried + Spaces(12) + "ab" + Spaces(20) + Words(10) + "\r\n" + t,
       ""},

      {"SpitFire: D - 1 is 33 spaces; an empty line and a short one take nothing",
       "NAME.GIF      123456  01-02-93   A sunset over the bay seen from the hill\r\n\r\n" +
           Spaces(33) + "\r\n" +
           "SEA.GIF       5000    01-02-93   The sea at night under a full moon\r\n" + Spaces(33) +
           " \r\n",
       {{"GIFS/NAME.GIF", Gif640()}, {"GIFS/SEA.GIF", Gif320()}},
       {"gifs", "/s"},
       kLongSunsetTagged + Spaces(33) + "from the hill\r\n\r\n" + Spaces(33) + "\r\n" +
           "SEA.GIF       5000    01-02-93    [320x200x16] The sea at night under a full\r\n" +
           Spaces(33) + "moon\r\n" + t,
       ""},
  };
  for (const Case& c : cases) Check(c);
}

// A GIF entry whose column D - 1 holds text (a list in another layout) is not
// tagged, where a tag would split or glue a word: it is written unchanged,
// and the console says why. A line with text in column 14 is no entry.
TEST(Rewrite, NoTagInsideAWord) {
  const std::string t = TaglineLine();
  // The name, padded to `width` columns, then `rest`.
  auto line = [](std::string name, std::size_t width, const std::string& rest) {
    // resize pads a short name with blanks, and would cut one longer than width. The name is taken
    // by value so that it can be changed here. The rest then starts in column width + 1: a width
    // of 31 puts it in column 32.
    name.resize(width, ' ');
    return name + rest;
  };
  // "Sunset" takes columns 32 to 37, so column 34 holds its "n" and a tag put in column 35 would
  // split it into "Sun" and "set". In the SpitFire layout the column to look at is 33, which holds
  // the "u", so the same line serves for both.
  const std::string pcboard = line("NAME.GIF", 31, "Sunset over the bay") + "\r\n";
  // Here the description starts in column 14, directly after the 13 columns of the name. Such a
  // line is not taken for an entry, so although NAME.GIF exists and is a GIF, there is neither a
  // tag nor a message.
  const std::string files_bbs =
      line("NAME.GIF", 13, "A sunset over the harbour of Marseille") + "\r\n";
  // The column in the message is that of the layout in use, 35, or 34 with /s, and not the one
  // where the text of the line starts. Two such entries for the same image give the message twice.
  const std::string not_tagged35 =
      kG + "NAME.GIF is not tagged: its description does not start in column 35.\n";
  const std::string not_tagged34 =
      kG + "NAME.GIF is not tagged: its description does not start in column 34.\n";
  // What decides is the single column D - 1, here 34. Width 33 with "\tSunset" has a TAB there,
  // which is kept, and the tag follows in column 35; width 33 with "X Sunset" has a letter there,
  // so the line is left alone, although column 35 is blank. A line that ends before column 34 is
  // filled up with blanks and tagged. An untagged entry is not broken either: the one followed by
  // 12 words stays whole, and nothing is joined to the "more" below it.
  const Case cases[] = {
      {"descriptions from column 32 (PCBoard)",
       pcboard,
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       pcboard + t,
       not_tagged35},

      {"descriptions from column 14 (FILES.BBS): text lines, never probed",
       files_bbs,
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       files_bbs + t,
       ""},

      {"SpitFire: columns 33 and 34",
       pcboard,
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs", "/s"},
       pcboard + t,
       not_tagged34},

      {"spaces and TABs around the word are kept, and nothing is carried",
       line("NAME.GIF", 30, "\tSunset   ") + Words(12) + "  \r\n" + Spaces(34) + "more\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs", "/t"},
       line("NAME.GIF", 30, "\tSunset   ") + Words(12) + "  \r\n" + Spaces(34) + "more\r\n",
       not_tagged35},

      {"a blank or a TAB in column D - 1, or a line that ends before it: tagged",
       line("NAME.GIF", 33, "\tSunset") + "\r\n" + line("NAME.GIF", 34, "Sunset") + "\r\n" +
           line("NAME.GIF", 32, "") + "\r\n" + line("NAME.GIF", 33, "\t") + "\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       "NAME.GIF" + Spaces(25) + "\t[640x480x256] Sunset\r\n" + "NAME.GIF" + Spaces(26) +
           "[640x480x256] Sunset\r\n" + "NAME.GIF" + Spaces(26) + "[640x480x256]\r\n" + "NAME.GIF" +
           Spaces(25) + "\t[640x480x256]\r\n" + t,
       ""},

      {"text in column D - 1 and a blank in D: not tagged, so no word is glued to the tag",
       line("NAME.GIF", 33, "X Sunset") + "\r\n" + line("NAME.GIF", 33, "X") + "\r\n",
       {{"GIFS/NAME.GIF", Gif640()}},
       {"gifs"},
       line("NAME.GIF", 33, "X Sunset") + "\r\n" + line("NAME.GIF", 33, "X") + "\r\n" + t,
       not_tagged35 + not_tagged35},

      {"only GIFs get the message; other entries are written as before",
       line("ARC.ZIP", 31, "Archive") + "\r\n" + line("LOST.GIF", 31, "Gone  away  ") + "\r\n" +
           line("OLD.GIF", 31, "Tagged [1x1x2]") + "\r\n",
       {{"GIFS/ARC.ZIP", "PK"}},
       {"gifs"},
       line("ARC.ZIP", 31, "Archive") + "\r\n" + line("LOST.GIF", 31, "Gone  away  ") + "\r\n" +
           line("OLD.GIF", 31, "Tagged [1x1x2]") + "\r\n" + t,
       kG + "ARC.ZIP is not a valid GIF.\n" + kG + "LOST.GIF is not a valid file name.\n"},

      {"the image directory as found (on Windows as given), then the name",
       pcboard,
       {{"GIFS/NAME.GIF", Gif640()}},
       {"./gifs/"},
       pcboard + t,
       (TestCommand().empty() ? "GIFS/" : "./GIFS/") +
           std::string("NAME.GIF is not tagged: its description does not start in column 35.\n")},
  };
  for (const Case& c : cases) Check(c);
}

// An image directory word that names no directory ends the run before
// anything is made, and says which, and that the list is unchanged.
TEST(Rewrite, ImageDirectoryThatIsNoDirectory) {
  // Two entries that would both be tagged if the run went on, so a list that was rewritten in
  // spite of the error could not pass for the old one.
  const std::string list =
      "NAME.GIF      123456  01-02-93    Sunset\r\n"
      "SEA.GIF       5000    01-02-93    Sea\r\n";
  // The system's own words for the error, fetched at run time because they differ between
  // platforms. They are copied into strings at once, as a later call of strerror may reuse the
  // buffer of the first.
  const std::string missing = std::strerror(ENOENT);
  const std::string not_dir = std::strerror(ENOTDIR);
  struct Refusal {
    const char* word;
    // The middle of the message. The program name in front and the note that the list is unchanged
    // are the same for each case, and are added where the message is compared.
    std::string err;
  };
  // A word that matches something is shown under its name on disk, "files.lst" as FILES.LST, and
  // "nosuch", which matches nothing, is shown in upper case. The FIFO is here for the same reason
  // as in Lines: finding out that it is no directory must not wait for a writer.
  const Refusal cases[] = {
      {"nosuch", "NOSUCH: cannot open the image directory: " + missing},
      {"files.lst", "FILES.LST: cannot open the image directory: " + not_dir},
      {"pipe", "PIPE: cannot open the image directory: " + not_dir},
      {"gifs/name.gif", "GIFS/NAME.GIF: cannot open the image directory: " + not_dir},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.word);
    JobsCompared dir([&](const std::string& path) {
      for (const Node& node : {Node{"GIFS/NAME.GIF", Gif640()}, Node{"GIFS/SEA.GIF", Gif320()},
                               Node{"PIPE", "", Kind::kFifo}}) {
        Make(path, node);
      }
      WriteFile(path + "/FILES.LST", list);
    });
    RunResult r = dir.Run({"files.lst", c.word});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "pixdim: " + c.err + "; FILES.LST is unchanged\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), list);
    // The names at the top of the directory are exactly those made above. A backup FILES.LBK or a
    // temporary file left behind would be one name more and fail here.
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LST", "GIFS", "PIPE"}));
  }
}

// The wrap limits, at their exact edges: D + 9 for lines without a tag, and
// D - length(tag) + 8 for tagged ones, in both layouts. A description one
// longer than the limit is broken at a blank standing at the limit; one with
// its only blank just past the limit is left whole.
TEST(Rewrite, WrapLimits) {
  struct Layout {
    const char* word;    // the layout switch, or none
    // Where descriptions start in the list that is read, and where continuation lines start in the
    // list that is written. Rebuilt entries are put in column 35 in both layouts, which is why
    // out_area below does not depend on it.
    std::size_t column;  // D
  };
  struct Tag {
    std::string header;
    std::string text;
  };
  const Layout layouts[] = {{"", 35}, {"/s", 34}};
  // The limits themselves, by layout and kind (below): a tagged line may be
  // broken at D + 8 less the tag's length, any other at D + 9.
  const std::size_t limits[2][5] = {{30, 26, 36, 44, 44}, {29, 25, 35, 43, 43}};
  // The order must match the first three columns of limits. The second is the widest case: 65535
  // is the largest size the two bytes in a GIF header can hold, and with 256 colours the tag
  // reaches 17 characters.
  const Tag tags[] = {{Gif640(), "[640x480x256]"},
                      {GifHeader(65535, 65535, 0x07), "[65535x65535x256]"},
                      {Gif1(), "[1x1x2]"}};
  const std::string t = TaglineLine();
  for (std::size_t l = 0; l < std::size(layouts); ++l) {
    const Layout& layout = layouts[l];
    const std::size_t d = layout.column;
    // The first part has 19 characters and fills columns 15 to 33. Spaces(d - 34) adds column 34
    // for D = 35 and nothing for D = 34. The subtraction is unsigned, so a layout with D below 34
    // would ask for a huge string here.
    const std::string area = "123456  01-02-93   " + Spaces(d - 34);  // columns 15 to D - 1
    const std::string out_area = "123456  01-02-93    ";
    const std::string indent = Spaces(d - 1);
    // kind 0..2: a GIF entry with tags[kind]; 3: an entry holding "[" and a
    // digit; 4: a continuation line.
    for (int kind = 0; kind < 5; ++kind) {
      const bool tagged = kind < 3;
      const std::size_t limit = limits[l][kind];
      // A word of n characters.
      auto word = [&](std::size_t n) {
        // For kind 3 the word starts with "[1", which makes the line pass for one already tagged,
        // so it gets the wider limit and no new tag. The word needs n to be no less than the
        // length of that start, or the unsigned difference wraps round; the shortest asked for is
        // 23, for a limit of 25.
        const std::string first = kind == 3 ? "[1" : "x";
        return first + std::string(n - first.size(), 'x');
      };
      struct Variant {
        std::string description;
        // What stays on the line, and below it what is moved to the next. An empty carried text
        // means that no second line is expected at all.
        std::string kept;
        std::string carried;
      };
      // With a limit of 30: 28 letters, a blank and "y" make 30 characters, which fit. With 29
      // letters there are 31, one too many, and the blank at 30 is the place to break; a TAB there
      // does as well. With 30 letters the blank stands at 31, beyond the limit, and as there is no
      // earlier one the text is left whole, although it is too long.
      const Variant variants[] = {
          {word(limit - 2) + " y", word(limit - 2) + " y", ""},
          {word(limit - 1) + " y", word(limit - 1), "y"},
          {word(limit - 1) + "\ty", word(limit - 1), "y"},
          {word(limit) + " y", word(limit) + " y", ""},
      };
      for (const Variant& v : variants) {
        // The image is there for kinds 3 and 4 too. An entry wrongly probed because its "[1" was
        // not recognised would then come back with a [640x480x256] tag and not match.
        Case c{"",       "", {{"GIFS/NAME.GIF", tagged ? tags[kind].header : Gif640()}},
               {"gifs"}, "", ""};
        // The standard layout has no switch. Its empty word must not be passed on, since it would
        // reach the program as an empty argument.
        if (*layout.word != '\0') c.args.push_back(layout.word);
        // The carried line is indented to the column of the layout, so with /s it starts in column
        // 34, while the entry it belongs to is written with its description in column 35.
        std::string carried = v.carried.empty() ? "" : indent + v.carried + "\r\n";
        // A continuation line is tried as the first line of the list, with no entry before it: the
        // limit belongs to the line itself and does not depend on what it continues.
        if (kind == 4) {
          c.list = indent + v.description + "\r\n";
          c.expected_list = indent + v.kept + "\r\n" + carried + t;
        } else {
          c.list = "NAME.GIF      " + area + v.description + "\r\n";
          c.expected_list = "NAME.GIF      " + out_area + (tagged ? tags[kind].text + " " : "") +
                            v.kept + "\r\n" + carried + t;
        }
        // Every combination gets a name with its numbers, since 40 runs share this one call of
        // Check. The string has to be a variable of its own: c.what only points into it, and it
        // must live until Check returns.
        const std::string what = "D=" + std::to_string(d) + " kind " + std::to_string(kind) +
                                 " limit " + std::to_string(limit) + ": " + c.list;
        c.what = what.c_str();
        Check(c);
      }
    }
  }
}

// Run again on its own output, the list changes no more: tagged lines are
// recognised by their "[" and digit, carried lines are continuation lines
// that fit (also one written before an empty line), and the tagline is
// replaced by the same one.
TEST(Rewrite, SecondRunChangesNothing) {
  const std::string t = TaglineLine();
  const std::string heading(50, '=');
  struct Twice {
    const char* what;
    std::vector<std::string> args;
    std::string list;
    // The list after the first run, and again after the second. It is written out in full, so the
    // second run is held to the right text and not merely to whatever the first one produced.
    std::string after;
  };
  // The same list in both layouts. In the second, the entries that are tagged, or were tagged
  // before, move their description from column 34 to 35, while ARC.ZIP and LOST.GIF are written as
  // read and stay at 34. The moved ones must not shift by another column in the second run.
  const Twice cases[] = {
      {"standard layout",
       {"gifs"},
       "GIF resolutions added by PIXDIM ver 1.2 Copyright (C) 1994 someone\r\n" + heading + "\r\n" +
           kLongSunset + Spaces(34) + "in the evening\r\n" +
           "SEA.GIF       5000    01-02-93    The sea at night under a full moon\r\n"
           "\r\n"
           "ARC.ZIP       2000    01-02-93    An archive\r\n"
           "LOST.GIF      100     01-02-93    Gone\r\n"
           "OLD.GIF       100     01-02-93    [1x1x2] Tagged before\r\n",
       heading + "\r\n" + kLongSunsetTagged + Spaces(34) + "from the hill in the evening\r\n" +
           "SEA.GIF       5000    01-02-93    [320x200x16] The sea at night under a full\r\n" +
           Spaces(34) + "moon\r\n\r\n" +
           "ARC.ZIP       2000    01-02-93    An archive\r\n"
           "LOST.GIF      100     01-02-93    Gone\r\n"
           "OLD.GIF       100     01-02-93    [1x1x2] Tagged before\r\n" +
           t},
      {"SpitFire layout",
       {"gifs", "/s"},
       "GIF resolutions added by PIXDIM ver 1.2 Copyright (C) 1994 someone\r\n" + heading + "\r\n" +
           "NAME.GIF      123456  01-02-93   A sunset over the bay seen from the hill\r\n" +
           Spaces(33) + "in the evening\r\n" +
           "SEA.GIF       5000    01-02-93   The sea at night under a full moon\r\n"
           "\r\n"
           "ARC.ZIP       2000    01-02-93   An archive\r\n"
           "LOST.GIF      100     01-02-93   Gone\r\n"
           "OLD.GIF       100     01-02-93   [1x1x2] Tagged before\r\n",
       heading + "\r\n" + kLongSunsetTagged + Spaces(33) + "from the hill in the evening\r\n" +
           "SEA.GIF       5000    01-02-93    [320x200x16] The sea at night under a full\r\n" +
           Spaces(33) + "moon\r\n\r\n" +
           "ARC.ZIP       2000    01-02-93   An archive\r\n"
           "LOST.GIF      100     01-02-93   Gone\r\n"
           "OLD.GIF       100     01-02-93    [1x1x2] Tagged before\r\n" +
           t},
  };
  // The same for both layouts and both runs: neither entry gets a tag, so each run probes them
  // again. OLD.GIF has no file either but gives no message, because its "[1x1x2]" keeps it from
  // being probed.
  const std::string out =
      kG + "ARC.ZIP is not a valid GIF.\n" + kG + "LOST.GIF is not a valid file name.\n";
  for (const Twice& c : cases) {
    SCOPED_TRACE(c.what);
    JobsCompared dir([&](const std::string& path) {
      MakeDirectory(path + "/GIFS");
      WriteFile(path + "/GIFS/NAME.GIF", Gif640());
      WriteFile(path + "/GIFS/SEA.GIF", Gif320());
      WriteFile(path + "/GIFS/ARC.ZIP", "PK");
      WriteFile(path + "/FILES.LST", c.list);
    });
    std::vector<std::string> args = {"files.lst"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Unlike in WhatSysopsHit, both runs work in the same directory, so the second reads what the
    // first really wrote and finds a backup already there.
    for (int run = 1; run <= 2; ++run) {
      RunResult r = dir.Run(args);
      EXPECT_EQ(r.status, 0) << "run " << run << "\n" << r.err;
      EXPECT_EQ(r.out, out) << "run " << run;
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), c.after) << "run " << run;
      // The backup is replaced in every run. After the first it holds the list as it was given;
      // after the second it holds the output of the first, and the text from before any run is
      // gone from the directory.
      EXPECT_EQ(ReadFile(dir / "FILES.LBK"), run == 1 ? c.list : c.after) << "run " << run;
    }
  }
}

// A carried tail too long for a line of its own is broken there as a
// continuation line would be, in the same run: the next run, reading those
// lines as continuation lines, changes nothing.
TEST(Rewrite, LongCarriedLineIsBrokenAtOnce) {
  const std::string entry = "NAME.GIF      123456  01-02-93    ";
  const std::string tagged = "NAME.GIF      123456  01-02-93    [640x480x256] ";
  // From 20 words the entry keeps 6: they have 29 characters, and the blank after them stands at
  // the limit of 30. The 14 that are carried make 69 characters, too long for a continuation line
  // with its limit of 44: the blanks near it stand at 40 and 45, so 8 words stay and 6 go on to
  // the next line, where they fit.
  const std::string once =
      tagged + Words(6) + "\r\n" + Spaces(34) + Words(8) + "\r\n" + Spaces(34) + Words(6) + "\r\n";
  // The list expected after each of three runs. The three are equal, so the first run must already
  // have made every break, and the other two must leave the lines as they are.
  const std::string runs[] = {once, once, once};
  JobsCompared dir([&](const std::string& path) {
    MakeDirectory(path + "/GIFS");
    WriteFile(path + "/GIFS/NAME.GIF", Gif640());
    WriteFile(path + "/FILES.LST", entry + Words(20) + "\r\n");
  });
  for (const std::string& after : runs) {
    // With /t there is no tagline, so the list consists of nothing but the broken description and
    // its two continuation lines.
    RunResult r = dir.Run({"files.lst", "gifs", "/t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), after);
  }
}

// A line appended with `echo >>` ends in LF alone. As the last line, ended by
// the end of the text, it loses its trailing LF and CR bytes, so the tagline
// cannot run into it and the list does not grow: a second run changes
// nothing.
TEST(Rewrite, LastLineEndedByLfIsStable) {
  const std::string t = TaglineLine();
  // A normal line with CR LF goes first, so that the list has proper line ends and the LF alone
  // appears in the last line, the one place where it is accepted.
  const std::string name = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  const std::string name_tagged = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  struct Twice {
    const char* what;
    std::vector<std::string> args;
    std::string list;
    // The result ends in CR LF whatever the last line ended in, which is why the second run has
    // nothing left to change.
    std::string after;  // the list after the first run, and after the second
  };
  // The fourth and fifth cases show that the whole run of line-end bytes after the last text goes,
  // also with 0x1A among them, and does not turn into empty lines. A last line with nothing but an
  // LF is different: it stays as one empty line. The last case takes the CR LF off kLongSunset and
  // puts an LF in its place, so a break and the missing CR meet in one line.
  const Twice cases[] = {
      {"an entry appended by echo",
       {"gifs"},
       name + "SEA.GIF       5000    01-02-93    Sea\n",
       name_tagged + "SEA.GIF       5000    01-02-93    [320x200x16] Sea\r\n" + t},
      {"an entry appended by echo, /t",
       {"gifs", "/t"},
       name + "SEA.GIF       5000    01-02-93    Sea\n",
       name_tagged + "SEA.GIF       5000    01-02-93    [320x200x16] Sea\r\n"},
      {"a continuation line appended by echo, /t",
       {"gifs", "/t"},
       name + Spaces(34) + "more\n",
       name_tagged + Spaces(34) + "more\r\n"},
      {"a run of LF and CR bytes, then the end",
       {"gifs"},
       name + Spaces(34) + "more\n\r\n\n",
       name_tagged + Spaces(34) + "more\r\n" + t},
      {"an LF, then 0x1A and line ends",
       {"gifs", "/t"},
       name + Spaces(34) + "more\n\x1A" + "\r\n\n",
       name_tagged + Spaces(34) + "more\r\n"},
      {"a last line of a lone LF is an empty line",
       {"gifs", "/t"},
       name + "\n",
       name_tagged + "\r\n"},
      {"a broken description's tail written after it",
       {"gifs"},
       name + kLongSunset.substr(0, kLongSunset.size() - 2) + "\n",
       name_tagged + kLongSunsetTagged + Spaces(34) + "from the hill\r\n" + t},
  };
  for (const Twice& c : cases) {
    SCOPED_TRACE(c.what);
    JobsCompared dir([&](const std::string& path) {
      MakeDirectory(path + "/GIFS");
      WriteFile(path + "/GIFS/NAME.GIF", Gif640());
      WriteFile(path + "/GIFS/SEA.GIF", Gif320());
      WriteFile(path + "/FILES.LST", c.list);
    });
    std::vector<std::string> args = {"files.lst"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    for (int run = 1; run <= 2; ++run) {
      RunResult r = dir.Run(args);
      EXPECT_EQ(r.status, 0) << "run " << run << "\n" << r.err;
      // Each GIF named in these lists exists and is tagged, so neither run has anything to report.
      EXPECT_EQ(r.out, "") << "run " << run;
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), c.after) << "run " << run;
      if (run == 2) {
        // The backup of the second run is the list that run started from. If it equals the
        // expected text, the list written by the first run was complete on disk, its last line end
        // included.
        EXPECT_EQ(ReadFile(dir / "FILES.LBK"), c.after);
      }
    }
  }
}

// A lone LF ends no line: a list that has one anywhere but at the end of its
// last line would be read with lines run together, and is refused before
// anything is written, in a real run and a dry run. Without any CR, the list
// has Unix line ends; with some, it is a mix (lines appended to a Unix list,
// or a Unix line appended to a DOS one).
TEST(Rewrite, LoneLfLineEndsAreRefused) {
  // The two messages stand for two conditions: no CR in the list at all, or lone LFs beside some
  // CR. Both name the way out and end with the assurance that the list is unchanged, which the
  // comparison of the directory below confirms.
  const std::string lf_only =
      "pixdim: FILES.LST: lines end in LF only; convert the list to CR LF line ends (for example "
      "with unix2dos) and run again; FILES.LST is unchanged\n";
  const std::string mixed =
      "pixdim: FILES.LST: some lines end in LF alone and others in CR LF, and an LF alone ends "
      "no line here; convert the list to CR LF line ends (for example with unix2dos, which "
      "leaves CR LF as it is) and run again; FILES.LST is unchanged\n";
  // This entry and the next have no line end, so that each case can add its own.
  const std::string name = "NAME.GIF      123456  01-02-93    Sunset";
  const std::string sea = "SEA.GIF       5000    01-02-93    Sea";
  struct Refused {
    const char* what;
    std::string list;
    // Refers to one of the two messages above, which live as long as the table does.
    const std::string& err;
  };
  // Where the LF stands decides, not how many there are: one alone among CR LF lines is enough. In
  // "LF CR LF" the first LF has no CR before it, though one follows. In "LF CR inside a line" the
  // CR comes after the LF and so does not make it a line end.
  const Refused cases[] = {
      {"Unix lines", name + "\n" + sea + "\n", lf_only},
      {"Unix lines, the last without a line end", "no line end after the last line\nlast", lf_only},
      {"Unix lines, then 0x1A", name + "\n" + sea + "\n\x1A", lf_only},
      {"empty Unix lines, then one", "\n\n" + sea, lf_only},
      {"Unix lines with one DOS line appended", name + "\n" + name + "\n" + sea + "\r\n", mixed},
      {"a Unix line among DOS lines", name + "\r\n" + sea + "\n" + name + "\r\n", mixed},
      {"a DOS line among Unix lines", Spaces(34) + "one\n" + Spaces(34) + "two\r\n" + sea + "\n",
       mixed},
      {"a Unix line, then DOS lines", Spaces(34) + "one\ntwo\r\n" + Spaces(34) + "three\r\n",
       mixed},
      {"LF CR LF", name + "\n\r\n" + sea + "\r\n", mixed},
      {"LF CR inside a line", Spaces(34) + "three\r" + Spaces(34) + "a\n\rb\r\n", mixed},
      {"LF CR ending the last line", name + "\r\n" + Spaces(34) + "more\n\r\r", mixed},
      {"an LF inside the last line", name + "\r\n" + Spaces(34) + "one\ntwo\n", mixed},
      {"a lone LF deep in a long list",
       [] {
         // Built by a lambda that is called on the spot. The 20000 lines come to some 800 KB, so
         // several blocks of correct lines are read before the lone LF turns up, and as many
         // follow it. The refusal must still come before anything has been written.
         std::string list;
         for (int i = 0; i < 20000; ++i) list += "                                  line\r\n";
         return list + "one\ntwo\r\n" + list;
       }(),
       mixed},
      // The list is read in blocks of 256 KB: an LF first in one, after a
      // byte that is no CR at the end of the one before.
      {"a lone LF first in a block", std::string(std::size_t{256} * 1024, 'x') + "\nb\r\n", mixed},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    // The same list is tried in a real run and in a dry run, each in a fresh directory, and the
    // expected status, message and state of the directory are the same for both.
    for (bool dry_run : {false, true}) {
      JobsCompared dir([&](const std::string& path) {
        MakeDirectory(path + "/GIFS");
        WriteFile(path + "/GIFS/NAME.GIF", Gif640());
        WriteFile(path + "/FILES.LST", c.list);
      });
      // Taken after the directory is filled and before the run. Comparing the state of the tree
      // also catches what a look at FILES.LST alone would miss, such as a backup or a temporary
      // file.
      const std::string before = TreeState(dir.path());
      std::vector<std::string> args = {"files.lst", "gifs"};
      // The switch goes in front of the list name, while the other tests put theirs after it.
      if (dry_run) args.insert(args.begin(), "-n");
      RunResult r = dir.Run(args);
      EXPECT_EQ(r.status, 1) << dry_run;
      EXPECT_EQ(r.out, "") << dry_run;
      EXPECT_EQ(r.err, c.err) << dry_run;
      EXPECT_EQ(TreeState(dir.path()), before) << dry_run;
    }
  }
  // A lone LF only as the line end of the last line (a line appended with
  // echo), a lone CR, or no LF at all: the list is read as it stands.
  const Case accepted[] = {
      {"a line appended with echo to a DOS list",
       Spaces(34) + "one\r\n" + Spaces(34) + "two\n",
       {},
       {},
       Spaces(34) + "one\r\n" + Spaces(34) + "two\r\n" + TaglineLine(),
       ""},
      {"a one-line Unix list",
       Spaces(34) + "one\n",
       {},
       {},
       Spaces(34) + "one\r\n" + TaglineLine(),
       ""},
      {"a lone LF", "\n", {}, {}, "\r\n" + TaglineLine(), ""},
      {"an LF and 0x1A after the last line",
       name + "\n\x1A\r\n",
       {},
       {},
       name + "\r\n" + TaglineLine(),
       "NAME.GIF is not a valid file name.\n"},
      {"no line end at all",
       Spaces(34) + "one",
       {},
       {},
       Spaces(34) + "one\r\n" + TaglineLine(),
       ""},
      {"an LF only after 0x1A",
       Spaces(34) + "one\x1A\n",
       {},
       {},
       Spaces(34) + "one\r\n" + TaglineLine(),
       ""},
      {"lone CRs",
       Spaces(34) + "one\r" + Spaces(34) + "two\r",
       {},
       {},
       Spaces(34) + "one\r\n" + Spaces(34) + "two\r\n" + TaglineLine(),
       ""},
      {"a CR LF across the end of a block of 256 KB",
       std::string(std::size_t{256} * 1024 - 1, 'x') + "\r\n--- the end of the list ---\r\n",
       {},
       {},
       std::string(std::size_t{256} * 1024 - 1, 'x') + "\r\n--- the end of the list ---\r\n" +
           TaglineLine(),
       ""},
  };
  for (const Case& c : accepted) Check(c);
}

// The bundled example, run by its own script, gives the committed result.
TEST(Rewrite, BundledExample) {
  // The examples are found from the path of this source as the compiler was given it: up from the
  // file to tests, up again, then down to examples. The sources must therefore still be reachable
  // by that path when the test runs.
  const std::filesystem::path examples =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "examples";
  const std::string script = (examples / "run-example.sh").string();
  // Without the script there is nothing to compare, so the test stops here and shows the path it
  // tried.
  ASSERT_TRUE(PathExists(script)) << script;
  TempDir dir;
  // Only the name is chosen here; the directory is not made. The script gets it as its argument,
  // and the list and the backup are read from it afterwards.
  const std::string scratch = dir / "example";
  RunOptions options;
  options.binary = "/bin/sh";
  // After -c the shell takes the next word as its command and the two after it as $0 and $1, the
  // script and the scratch directory. bash is thus looked up in PATH and needs no fixed place, the
  // quotes keep paths with blanks whole, and exec makes the exit status that of bash itself.
  options.args = {"-c", "exec bash \"$0\" \"$1\"", script, scratch};
  // Tells the script to use the binary under test. Without it the script could not know which one
  // that is.
  options.env = {{"PIXDIM", PixdimBinary()}};
  // The qualifier is needed: inside a TEST body a plain Run would be looked up in the class first
  // and find the member of that name in the gtest base class.
  RunResult r = testing::Run(options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(ReadFile(scratch + "/FILES.LST"), ReadFile((examples / "FILES.expected").string()));
  // The backup must equal the example list as it is committed, so the example also shows that the
  // original text can be had back after a run.
  EXPECT_EQ(ReadFile(scratch + "/FILES.LBK"), ReadFile((examples / "FILES.LST").string()));
  // The two messages are searched for and not compared as the whole output, so the script may
  // print other things around them. The line feed at the end makes sure that nothing follows the
  // message on its line.
  EXPECT_NE(r.out.find("GIFS/MISSING.GIF is not a valid file name.\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("GIFS/VIEWER.ZIP is not a valid GIF.\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pixdim::testing

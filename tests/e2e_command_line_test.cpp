// The command line through the real binary: the usage screen, the switches,
// the list name check and the image directory word.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace pixdim::testing {
namespace {

const char kUsage[] =
    "\n"
    "PIXDIM.EXE  version 1.3\n"
    "Copyright (C) 2026 the pixdim developers\n"
    "\n"
    "\n"
    "Usage:\n"
    "\n"
    "pixdim filename [gifpath] [/s] [/t]\n"
    "\n"
    "     filename is the name of the FILES.LST for your GIF directory\n"
    "\n"
    "     gifpath is the complete path listing to your GIF directory or\n"
    "        null for the current directory\n"
    "\n"
    "     /s is the for SpitFire BBS file list\n"
    "\n"
    "     /t is to not add the PIXDIM tagline\n"
    "\n";

const char kVersion[] = "PIXDIM.EXE  version 1.3\n";

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Backslashed(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string out = "pixdim";
  for (const std::string& a : args) out += " [" + a + "]";
  return out;
}

// A console message about an image path; the console breaks the line first
// when the path leaves too little room for the text on an 80-column line.
std::string Message(const std::string& path, const std::string& text) {
  return path + (path.size() + text.size() > 80 ? "\n" : "") + text + "\n";
}

std::string NotValidName(const std::string& path) {
  return Message(path, " is not a valid file name.");
}

// Words that end the run with the usage screen or the version line. None of
// them may create a file, and none may hang (a FIFO, a device).
TEST(CommandLine, UsageAndVersionCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  };
  const Case cases[] = {
      {{}, kUsage},
      {{""}, kUsage},
      {{"   "}, kUsage},
      {{"\t"}, kUsage},
      {{"/t"}, kUsage},
      {{"/T", "files.lst"}, kUsage},
      {{"/?"}, kUsage},
      {{"/S"}, kUsage},
      {{"/s", "files.lst", "gifs"}, kUsage},
      {{"/nosuch", "files.lst"}, kUsage},
      {{"nodir/files.lst"}, kUsage},
      {{"nodir\\files.lst"}, kUsage},
      {{"lists"}, kUsage},
      {{"LISTS\\"}, kUsage},
      {{"pipe"}, kUsage},
      {{"/dev/null"}, kUsage},
      {{std::string(300, 'A')}, kUsage},
      {{"--help"}, kUsage},
      {{"-h"}, kUsage},
      {{"--help", "files.lst", "gifs"}, kUsage},
      {{"-h", "/t"}, kUsage},
      {{"--version"}, kVersion},
      {{"--version", "files.lst"}, kVersion},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeDirectory(dir / "lists");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
    const std::vector<std::string> before = ListDirectory(dir.path());
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << Describe(c.args);
    EXPECT_EQ(r.err, "") << Describe(c.args);
    EXPECT_EQ(ListDirectory(dir.path()), before) << Describe(c.args);
    EXPECT_EQ(ListDirectory(dir / "lists"), std::vector<std::string>{}) << Describe(c.args);
  }
}

// A list name that names no file in an existing directory is created empty by
// the check, with the name as typed in upper case; the run then writes only
// the tagline. "--HELP" and the like are not the help words: those must be
// typed in lower case, and anything else is a list name.
TEST(CommandLine, MissingListIsCreatedAndRewritten) {
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> files;  // every file in the directory after the run
  };
  const std::string tagline = TaglineLine();
  const Case cases[] = {
      {{"new.lst"}, {{"NEW.LST", tagline}, {"NEW.LBK", ""}}},
      {{"new.lst", "/t"}, {{"NEW.LST", ""}, {"NEW.LBK", ""}}},
      {{"New.Lst", "gifs", "/T"}, {{"NEW.LST", ""}, {"NEW.LBK", ""}}},
      {{"files.lst", "--help"}, {{"FILES.LST", tagline}, {"FILES.LBK", ""}}},
      {{"files.lst", "--version"}, {{"FILES.LST", tagline}, {"FILES.LBK", ""}}},
      {{"--HELP"}, {{"--HELP", tagline}, {"LBK", ""}}},
      {{"-H"}, {{"-H", tagline}, {"LBK", ""}}},
      {{"--Help"}, {{"--HELP", tagline}, {"LBK", ""}}},
      {{"--VERSION"}, {{"--VERSION", tagline}, {"LBK", ""}}},
      {{"-help"}, {{"-HELP", tagline}, {"LBK", ""}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.out, "") << Describe(c.args);
    EXPECT_EQ(r.err, "") << Describe(c.args);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : c.files) {
      names.push_back(name);
      EXPECT_EQ(ReadFile(dir / name), bytes) << Describe(c.args) << ": " << name;
    }
    EXPECT_EQ(ListDirectory(dir.path()), names) << Describe(c.args);
  }
}

// The check lets a read-only list through; writing it then fails, and the run
// says so and leaves the list alone, though the directory would let the list
// be replaced.
TEST(CommandLine, ReadOnlyListPassesTheCheckButIsNotWritten) {
  TempDir dir;
  const std::string list = "                                  Just text\r\n";
  WriteFile(dir / "FILES.LST", list);
  ASSERT_EQ(::chmod((dir / "FILES.LST").c_str(), 0444), 0);
  RunOptions options;
  options.cwd = dir.path();
  options.args = {"files.lst"};
  options.unprivileged = true;
  RunResult r = testing::Run(options);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("pixdim: FILES.LST: ", 0), 0U) << r.err;
  EXPECT_TRUE(r.err.ends_with("; FILES.LST is unchanged\n")) << r.err;
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), list);
  struct stat st;
  ASSERT_EQ(::stat((dir / "FILES.LST").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0444U);
  EXPECT_EQ(st.st_uid, 0U) << "the list was replaced by a file of the unprivileged user";
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LBK", "FILES.LST"}));
}

// The layout switch, the tagline switch, their slots and their spelling. The
// one entry has the first letter of its description in column 34, so the two
// layouts give different lines.
namespace switches {
const std::string kList = "NAME.GIF      123456  01-02-93   Sunset\r\n";
const std::string kStandard = "NAME.GIF      123456  01-02-93   S[640x480x256] unset\r\n";
const std::string kSpitfire = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";

struct Case {
  std::vector<std::string> args;
  std::string line;
  bool tagline;
  std::string out;
};

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    TempDir dir;
    MakeDirectory(dir / "GIFS");
    WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(dir / "FILES.LST", kList);
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << Describe(c.args);
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), c.line + (c.tagline ? TaglineLine() : ""))
        << Describe(c.args);
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), kList) << Describe(c.args);
  }
}
}  // namespace switches

TEST(CommandLine, SwitchesInAnySlotAndCase) {
  using switches::kSpitfire;
  using switches::kStandard;
  const std::string untagged = switches::kList;  // images looked for in the current directory
  const std::string not_here = "NAME.GIF is not a valid file name.\n";
  const std::vector<std::string> x18(18, "x");
  std::vector<std::string> twenty_first = {"files.lst", "gifs"};
  twenty_first.insert(twenty_first.end(), x18.begin(), x18.end());
  twenty_first.push_back("/t");  // word 21: ignored
  std::vector<std::string> twentieth = {"files.lst", "gifs"};
  twentieth.insert(twentieth.end(), x18.begin() + 1, x18.end());
  twentieth.push_back("/s");  // word 20
  twentieth.push_back("/t");  // word 21
  switches::Check({
      {{"files.lst", "gifs"}, kStandard, true, ""},
      {{"FILES.LST", "GIFS", "/s"}, kSpitfire, true, ""},
      {{"files.lst", "gifs", "/S", "/T"}, kSpitfire, false, ""},
      {{"files.lst", "gifs", "/t", "/s"}, kSpitfire, false, ""},
      {{"files.lst", "gifs", "/T"}, kStandard, false, ""},
      {{"files.lst", "gifs", "/t", "/t"}, kStandard, false, ""},
      // A switch in second place is not an image directory.
      {{"files.lst", "/s", "gifs"}, untagged, true, not_here},
      {{"files.lst", "/T"}, untagged, false, not_here},
      {{"files.lst", "/x", "gifs"}, untagged, true, not_here},
      // Words that only look like switches, and surplus words.
      {{"files.lst", "gifs", "/x", "-s", "/ss", "/st", "/s/t", "s", "-t", "/t/"},
       kStandard,
       true,
       ""},
      {{"files.lst", "gifs", "more", "words", "/s"}, kSpitfire, true, ""},
      {twenty_first, kStandard, true, ""},
      {twentieth, kSpitfire, true, ""},
  });
}

// The arguments are joined into one tail and split at spaces and TABs, so
// blanks inside an argument and empty arguments make no difference.
TEST(CommandLine, ArgumentsJoinedIntoOneTail) {
  using switches::kSpitfire;
  using switches::kStandard;
  switches::Check({
      {{"files.lst\tgifs\t/s"}, kSpitfire, true, ""},
      {{"  files.lst   gifs  /t "}, kStandard, false, ""},
      {{"files.lst", "", "gifs", "", "/s"}, kSpitfire, true, ""},
      {{"files.lst gifs", "/t\t/s"}, kSpitfire, false, ""},
  });
}

// The image directory word as the messages show it, and where it leads: "\"
// is appended unless the word ends in a separator already, "\" separates
// directories like "/", and a drive letter stands for the root.
namespace image_words {
struct Case {
  std::string word;   // empty: none given
  std::string shown;  // the directory as the messages show it
  bool found;         // the word leads to the directory with the images
};

// Runs each case in `dir`, which gets GIFS/ with the images, SUB/ and the
// FIFO PIPE.
void Check(const TempDir& dir, const std::vector<Case>& cases) {
  const std::string list =
      "NAME.GIF      123456  01-02-93    Sunset\r\n"
      "ARC.ZIP       2000    01-02-93    An archive\r\n"
      "LOST.GIF      100     01-02-93    Gone\r\n";
  const std::string tagged = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  const std::string rest =
      "ARC.ZIP       2000    01-02-93    An archive\r\n"
      "LOST.GIF      100     01-02-93    Gone\r\n";
  MakeDirectory(dir / "GIFS");
  MakeDirectory(dir / "SUB");
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0666), 0);
  WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  WriteFile(dir / "GIFS/ARC.ZIP", "PK\x03\x04 not a picture");
  for (const Case& c : cases) {
    WriteFile(dir / "FILES.LST", list);
    std::vector<std::string> args = {"files.lst"};
    if (!c.word.empty()) args.push_back(c.word);
    RunResult r = RunPixdim(dir.path(), args);
    EXPECT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
    std::string out = c.found ? "" : NotValidName(c.shown + "NAME.GIF");
    out += c.found ? Message(c.shown + "ARC.ZIP", " is not a valid GIF.")
                   : NotValidName(c.shown + "ARC.ZIP");
    out += NotValidName(c.shown + "LOST.GIF");
    EXPECT_EQ(r.out, out) << Describe(args);
    EXPECT_EQ(
        ReadFile(dir / "FILES.LST"),
        (c.found ? tagged : "NAME.GIF      123456  01-02-93    Sunset\r\n") + rest + TaglineLine())
        << Describe(args);
  }
}
}  // namespace image_words

TEST(CommandLine, ImageDirectoryWord) {
  TempDir dir;
  const std::vector<image_words::Case> cases = {
      {"gifs", "GIFS\\", true},
      {"GIFS", "GIFS\\", true},
      {"Gifs", "GIFS\\", true},
      {"gifs/", "GIFS/", true},
      {"gifs\\", "GIFS\\", true},
      {".\\gifs", ".\\GIFS\\", true},
      {"./gifs", "./GIFS\\", true},
      {"sub\\..\\gifs", "SUB\\..\\GIFS\\", true},
      {Backslashed(dir.path()) + "\\gifs\\", Upper(Backslashed(dir.path())) + "\\GIFS\\", true},
      {"nosuch", "NOSUCH\\", false},
      {"files.lst", "FILES.LST\\", false},
      {"pipe", "PIPE\\", false},
      {"", "", false},
      // A word beginning with "/" that names nothing is a switch, and
      // the images are then looked for in the current directory.
      {"/nosuch", "", false},
      {"/nosuch/gifs", "/NOSUCH/GIFS\\", false},
  };
  image_words::Check(dir, cases);
}

// A drive letter with its colon stands for the root.
TEST(CommandLine, DriveLetterInTheImageDirectoryWord) {
  TempDir dir;
  std::vector<image_words::Case> cases = {
      {"c:" + dir.path() + "/gifs", "C:" + Upper(dir.path()) + "/GIFS\\", true},
      {"c:" + Backslashed(dir.path()) + "\\gifs",
       "C:" + Upper(Backslashed(dir.path())) + "\\GIFS\\", true},
  };
  if (!PathExists("/NAME.GIF") && !PathExists("/ARC.ZIP") && !PathExists("/LOST.GIF") &&
      !PathExists("/GIFS")) {
    cases.push_back({"c:", "C:\\", false});
    cases.push_back({"C:\\", "C:\\", false});
    cases.push_back({"c:gifs", "C:GIFS\\", false});
  }
  image_words::Check(dir, cases);
}

// A word beginning with "/" that names an existing directory is a path, even
// with no further "/" in it ("/tmp").
TEST(CommandLine, SlashWordNamingADirectoryIsAPath) {
  TempDir dir;
  std::string top = dir.path().substr(0, dir.path().find('/', 1));  // "/tmp"
  ASSERT_GT(top.size(), 1U);
  const std::string entry = "NOSUCH~1.GIF  100     01-02-93    Gone\r\n";
  if (PathExists(top + "/NOSUCH~1.GIF")) GTEST_SKIP() << top << " holds NOSUCH~1.GIF";
  WriteFile(dir / "FILES.LST", entry);
  RunResult r = RunPixdim(dir.path(), {"files.lst", top, "/t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, NotValidName(Upper(top) + "\\NOSUCH~1.GIF"));
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), entry);
}

// The list and the images named by absolute paths, from some other working
// directory, in the forms the command line takes.
namespace absolute {
struct Case {
  std::string list_word;
  std::string images_word;
};

void Check(const TempDir& dir, const std::vector<Case>& cases) {
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  const std::string tagged = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  MakeDirectory(dir / "GIFS");
  WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  for (const Case& c : cases) {
    TempDir elsewhere;
    WriteFile(dir / "FILES.LST", list);
    (void)::unlink((dir / "FILES.LBK").c_str());
    const std::vector<std::string> args = {c.list_word, c.images_word, "/t"};
    RunResult r = RunPixdim(elsewhere.path(), args);
    EXPECT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
    EXPECT_EQ(r.out, "") << Describe(args);
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), tagged) << Describe(args);
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), list) << Describe(args);
    EXPECT_EQ(ListDirectory(dir.path()),
              (std::vector<std::string>{"FILES.LBK", "FILES.LST", "GIFS"}))
        << Describe(args);
    EXPECT_EQ(ListDirectory(elsewhere.path()), std::vector<std::string>{}) << Describe(args);
  }
}
}  // namespace absolute

TEST(CommandLine, AbsolutePaths) {
  TempDir dir;
  if (dir.path().find('.') != std::string::npos) {
    GTEST_SKIP() << "a dot in " << dir.path() << " would name the backup otherwise";
  }
  const std::string p = dir.path();
  const std::vector<absolute::Case> cases = {
      {p + "/files.lst", p + "/gifs"},
      {p + "/FILES.LST", p + "/GIFS/"},
      {Backslashed(p) + "\\files.lst", Backslashed(p) + "\\gifs"},
  };
  absolute::Check(dir, cases);
}

// The same with a drive letter, which stands for the root.
TEST(CommandLine, AbsolutePathsWithADriveLetter) {
  TempDir dir;
  if (dir.path().find('.') != std::string::npos) {
    GTEST_SKIP() << "a dot in " << dir.path() << " would name the backup otherwise";
  }
  const std::string p = dir.path();
  const std::vector<absolute::Case> cases = {
      {"c:" + Backslashed(p) + "\\files.lst", "C:" + p + "/gifs"},
      {"C:" + p + "/files.lst", "c:" + Backslashed(p) + "\\GIFS\\"},
  };
  absolute::Check(dir, cases);
}

// The list name in a subdirectory, with either separator and in any case; the
// backup goes beside it, named in upper case.
TEST(CommandLine, ListInSubdirectory) {
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  const std::string tagged = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  for (const std::string word :
       {"bbs/files.lst", "bbs\\files.lst", "BBS\\FILES.LST", "Bbs/Files.Lst"}) {
    TempDir dir;
    MakeDirectory(dir / "Bbs");
    WriteFile(dir / "Bbs/files.lst", list);
    WriteFile(dir / "Bbs/name.gif", GifHeader(640, 480, 0xF7));
    RunResult r = RunPixdim(dir.path(), {word, "bbs"});
    EXPECT_EQ(r.status, 0) << word << "\n" << r.err;
    EXPECT_EQ(r.out, "") << word;
    EXPECT_EQ(ReadFile(dir / "Bbs/files.lst"), tagged + TaglineLine()) << word;
    EXPECT_EQ(ReadFile(dir / "Bbs/FILES.LBK"), list) << word;
    EXPECT_EQ(ListDirectory(dir / "Bbs"),
              (std::vector<std::string>{"FILES.LBK", "files.lst", "name.gif"}))
        << word;
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"Bbs"}) << word;
  }
}

}  // namespace
}  // namespace pixdim::testing

// The command line through the real binary: the usage screen and help, the
// options and their mistakes, the switches, the list name check and the
// image directory word.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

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

const std::string kHelp =
    std::string(kUsage) +
    "Options, anywhere on the command line (after -- every word is a file "
    "name\n"
    "or a switch):\n"
    "\n"
    "  -h, --help         show this screen\n"
    "      --version      show the version line\n"
    "  -s                 the same as /s\n"
    "  -t                 the same as /t\n"
    "  -n, --dry-run      change no file; show the per-image lines and the\n"
    "                     changes a run would make, as a unified diff\n"
    "  -q, --quiet        no per-image lines\n"
    "  -v, --verbose      after the run, a summary line of what it did\n"
    "  -j N, --jobs=N     probe at most N images at once (N from 1)\n"
    "      --max-size=SIZE\n"
    "                     refuse, unread, a list of more than SIZE bytes (K, M\n"
    "                     or G after SIZE: KiB, MiB, GiB; 256M when not given)\n"
    "  -a, --all-formats  tag JPEG, PNG, BMP, PCX, ILBM, WebP and TGA files too\n"
    "      --formats=LIST the formats listed: gif,png,jpeg,bmp,pcx,ilbm,webp,tga\n"
    "      --wait=SECONDS while another pixdim run works in the list's directory,\n"
    "                     wait up to SECONDS for it (default 60; 0: do not wait)\n"
    "  -c N, --column=N   descriptions start in column N (14 to 60); lines are\n"
    "                     broken to end by column 78\n"
    "      --layout=NAME  the list's layout: standard (the default; descriptions\n"
    "                     in column 35, or --column), spitfire (in 34, as /s),\n"
    "                     pcboard, files-bbs, wildcat, or auto: the one that\n"
    "                     explains most of the list's entries (-v says which);\n"
    "                     a list none explains for half of them is refused\n"
    "  -r, --recursive    pixdim -r [options] DIR...: every list under each DIR,\n"
    "                     each as pixdim LIST DIR-OF-LIST would do it alone\n"
    "      --list-name=NAME  with -r: the lists' name, in any case (FILES.LST\n"
    "                     when not given; give it again for more names)\n"
    "      --cross-file-systems  with -r: walk into other file systems too\n"
    "\n"
    "Without -a or --formats only GIFs are tagged. A file's format is told by its\n"
    "own bytes (a TGA's, which has no signature, only where its name ends in .TGA).\n"
    "In the tag [WxHxC], C is the colours a viewer shows: 2^bits for a palette or\n"
    "grey picture (a mapped TGA: its map's length), 65536 for a 16-bit BMP, 32768\n"
    "for a 15/16-bit TGA, 4096 for HAM6, 256K for HAM8, 64 for EHB, else 16M (see\n"
    "the manual). A file whose header is cut short or inconsistent \"is not a valid\n"
    "JPEG.\" (its format named), one of no format asked for \"is not a valid\n"
    "picture.\"\n"
    "\n"
    "Layouts: an entry before and after a run; the tag goes where the\n"
    "description starts, and long descriptions go on in the list's own\n"
    "continuation lines.\n"
    "  standard   SUNSET.GIF    51234  01-02-93     Sunset\n"
    "             SUNSET.GIF    51234  01-02-93     [640x480x256] Sunset\n"
    "  pcboard    SUNSET.GIF      51234  01-02-93  Sunset\n"
    "             SUNSET.GIF      51234  01-02-93  [640x480x256] Sunset\n"
    "  files-bbs  SUNSET.GIF Sunset\n"
    "             SUNSET.GIF [640x480x256] Sunset\n"
    "  wildcat    SUNSET.GIF    51,234 01/02/93 [3] Sunset\n"
    "             SUNSET.GIF    51,234 01/02/93 [3] [640x480x256] Sunset\n"
    "\n"
    "Short options bundle: -st is -s -t. Long options may be shortened while\n"
    "they name one option: --dry is --dry-run.\n"
    "\n"
    "Exit status: 0 when the list was rewritten (also when images were "
    "missing\n"
    "or not pictures), or after this screen; 1 when the list could not be "
    "handled\n"
    "(the reason is on standard error); 2 for a mistake on the command line.\n"
    "With -r: 0 when every list was done, 1 when any was not.\n"
    "\n"
    "The manual: man pixdim\n";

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

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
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

// Words that end the run with the usage screen, the version line, or a
// refusal of the list name. None of them may create a file, and none may hang
// (a FIFO, a device).
TEST(CommandLine, UsageVersionAndRefusalsCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const std::string kNoList = std::strerror(ENOENT);
  const Case cases[] = {
      // No list named: a mistake of the command line.
      {{}, 2, kUsage, ""},
      {{""}, 2, kUsage, ""},
      {{"   "}, 2, kUsage, ""},
      {{"\t"}, 2, kUsage, ""},
      {{"/t"}, 2, kUsage, ""},
      {{"/T", "files.lst"}, 2, kUsage, ""},
      {{"/S"}, 2, kUsage, ""},
      {{"/s", "files.lst", "gifs"}, 2, kUsage, ""},
      {{"/nosuch", "files.lst"}, 2, kUsage, ""},
      {{"-q"}, 2, kUsage, ""},
      {{"-st", "--", "/t"}, 2, kUsage, ""},
      {{"--"}, 2, kUsage, ""},
      {{"", "\r", "files.lst"}, 2, kUsage, ""},
      // Asked for.
      {{"/?"}, 0, kUsage, ""},
      {{"/?", "files.lst"}, 0, kUsage, ""},
      {{"--help"}, 0, kHelp, ""},
      {{"-h"}, 0, kHelp, ""},
      {{"--help", "files.lst", "gifs"}, 0, kHelp, ""},
      {{"files.lst", "gifs", "--help"}, 0, kHelp, ""},
      {{"-h", "/t"}, 0, kHelp, ""},
      {{"-qh", "files.lst"}, 0, kHelp, ""},
      {{"-n", "-h", "files.lst"}, 0, kHelp, ""},
      {{"--help", "-x"}, 0, kHelp, ""},
      {{"--version"}, 0, kVersion, ""},
      {{"--version", "files.lst"}, 0, kVersion, ""},
      {{"files.lst", "-v", "--version"}, 0, kVersion, ""},
      // A list that cannot be opened.
      {{"nodir/files.lst"},
       1,
       "",
       "pixdim: NODIR: cannot open: " + kNoList + "; nothing was changed\n"},
      {{"nodir\\files.lst"},
       1,
       "",
       "pixdim: NODIR: cannot open: " + kNoList + "; nothing was changed\n"},
      {{"lists"},
       1,
       "",
       "pixdim: lists: cannot open: " + std::string(std::strerror(EISDIR)) +
           "; nothing was changed\n"},
      {{"LISTS\\"},
       1,
       "",
       "pixdim: lists/: cannot open: " + std::string(std::strerror(EISDIR)) +
           "; nothing was changed\n"},
      {{"pipe"}, 1, "", "pixdim: pipe: cannot open: not a regular file; nothing was changed\n"},
      {{"/dev/null"},
       1,
       "",
       "pixdim: /dev/null: cannot open: not a regular file; nothing was changed\n"},
      {{std::string(300, 'A')},
       1,
       "",
       "pixdim: " + std::string(300, 'A') + ": cannot open: " +
           std::string(std::strerror(ENAMETOOLONG)) + "; nothing was changed\n"},
      // A list that does not exist: nothing is created in its place.
      {{"new.lst"}, 1, "", "pixdim: NEW.LST: no such list; nothing was created\n"},
      {{"-n", "new.lst", "/t"}, 1, "", "pixdim: NEW.LST: no such list; nothing was created\n"},
      {{"lists/new.lst"}, 1, "", "pixdim: lists/NEW.LST: no such list; nothing was created\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeDirectory(dir / "lists");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0666), 0);
    const std::vector<std::string> before = ListDirectory(dir.path());
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << Describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << Describe(c.args);
    EXPECT_EQ(r.err, c.err) << Describe(c.args);
    EXPECT_EQ(ListDirectory(dir.path()), before) << Describe(c.args);
    EXPECT_EQ(ListDirectory(dir / "lists"), std::vector<std::string>{}) << Describe(c.args);
  }
}

// A list name that names no file (a typo, a list deleted) is refused, in a
// real run and a dry run: nothing is created, and a backup there, which may
// be the only copy, is named. A name that begins with "-" follows "--";
// blanks in a name are kept.
TEST(CommandLine, MissingListIsRefusedAndNothingCreated) {
  struct Case {
    std::vector<std::string> args;
    std::string list;    // as the message names it
    std::string backup;  // the backup's name on disk, when one is there
  };
  const Case cases[] = {
      {{"filse.lst"}, "FILSE.LST", ""},
      {{"filse.lst"}, "FILSE.LST", "FILSE.LBK"},
      {{"filse.lst"}, "FILSE.LST", "filse.lbk"},
      {{"new.lst", "/t"}, "NEW.LST", ""},
      {{"New.Lst", "/T"}, "NEW.LST", ""},
      {{"-t", "new.lst"}, "NEW.LST", ""},
      {{"new.lst", "gifs"}, "NEW.LST", ""},
      {{"new.lst", "nosuch"}, "NEW.LST", ""},
      {{"--", "-odd.lst"}, "-ODD.LST", ""},
      {{"--", "--HELP"}, "--HELP", "--HELP.LBK"},
      {{"-t", "--", "-h", "/t"}, "-H", ""},
      {{"my list.lst"}, "MY LIST.LST", "MY LIST.LBK"},
      {{" new.lst"}, " NEW.LST", ""},
  };
  for (const Case& c : cases) {
    for (bool dry_run : {false, true}) {
      std::vector<std::string> args = c.args;
      if (dry_run) args.insert(args.begin(), "-n");
      TempDir dir;
      MakeDirectory(dir / "GIFS");
      if (!c.backup.empty()) WriteFile(dir / c.backup, "THE ONLY COPY\r\n");
      const std::string before = TreeState(dir.path());
      RunResult r = RunPixdim(dir.path(), args);
      const std::string reason = c.backup.empty() ? "no such list"
                                                  : "no such list, but its backup " + c.backup +
                                                        " is there (to put the list back, copy " +
                                                        c.backup + " to " + c.list + ")";
      EXPECT_EQ(r.status, 1) << Describe(args);
      EXPECT_EQ(r.out, "") << Describe(args);
      EXPECT_EQ(r.err, "pixdim: " + c.list + ": " + reason + "; nothing was created\n")
          << Describe(args);
      EXPECT_EQ(TreeState(dir.path()), before) << Describe(args);
    }
  }
}

// An unknown option, "-" alone, or a bad job count: two lines on standard
// error, status 2, nothing on standard output, and nothing created or
// touched, wherever the mistake stands among the words. Options are case
// sensitive, the help words with them: "--HELP" is no option.
TEST(CommandLine, MistakesTouchNothing) {
  const std::string kTry = "Try 'pixdim --help' for more information.\n";
  const std::string kRange = ": give a whole number from 1 to 4294967295";
  const std::string kSizes =
      ": give a number of bytes, or of KiB, MiB or GiB with K, M or G after it";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the first line, without "pixdim: "
  };
  const Case cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"files.lst", "gifs", "-x"}, "unknown option '-x'"},
      {{"-x", "files.lst", "gifs"}, "unknown option '-x'"},
      {{"files.lst", "-"}, "unknown option '-'"},
      {{"-"}, "unknown option '-'"},
      {{"files.lst", "-qx"}, "unknown option '-x'"},
      {{"files.lst", "-S"}, "unknown option '-S'"},
      {{"--HELP"}, "unknown option '--HELP'"},
      {{"-H"}, "unknown option '-H'"},
      {{"--Help"}, "unknown option '--Help'"},
      {{"--VERSION"}, "unknown option '--VERSION'"},
      {{"files.lst", "--dry-run=yes"}, "unknown option '--dry-run=yes'"},
      {{"files.lst", "--ver"},
       "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"--v", "files.lst"}, "option '--v' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"files.lst", "--dry-runs"}, "unknown option '--dry-runs'"},
      {{"files.lst", "--dry=yes"}, "unknown option '--dry=yes'"},
      {{"files.lst", "--jo"}, "option '--jobs' needs a job count"},
      {{"files.lst", "-x", "--help"}, "unknown option '-x'"},
      {{"files.lst", "-n", "-x"}, "unknown option '-x'"},
      {{"-v", "files.lst", "--bogus", "--", "-y"}, "unknown option '--bogus'"},
      {{"files.lst", "-j", "0"}, "invalid job count '0'" + kRange},
      {{"files.lst", "-j0"}, "invalid job count '0'" + kRange},
      {{"files.lst", "--jobs=0"}, "invalid job count '0'" + kRange},
      {{"files.lst", "--jobs", "0"}, "invalid job count '0'" + kRange},
      {{"files.lst", "--jobs="}, "invalid job count ''" + kRange},
      {{"files.lst", "-j", "four"}, "invalid job count 'four'" + kRange},
      {{"files.lst", "-j", "-1"}, "invalid job count '-1'" + kRange},
      {{"files.lst", "-j", "4294967296"}, "invalid job count '4294967296'" + kRange},
      {{"files.lst", "-nj2x"}, "invalid job count '2x'" + kRange},
      {{"files.lst", "-j"}, "option '-j' needs a job count"},
      {{"files.lst", "--jobs"}, "option '--jobs' needs a job count"},
      {{"files.lst", "--max-size"}, "option '--max-size' needs a size"},
      {{"files.lst", "--max-size=1T"}, "invalid size '1T'" + kSizes},
      {{"files.lst", "--max", "-1"}, "invalid size '-1'" + kSizes},
  };
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  for (const Case& c : cases) {
    TempDir dir;
    MakeDirectory(dir / "GIFS");
    WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(dir / "FILES.LST", list);
    const std::string before = TreeState(dir.path());
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, 2) << Describe(c.args);
    EXPECT_EQ(r.out, "") << Describe(c.args);
    EXPECT_EQ(r.err, "pixdim: " + c.err + "\n" + kTry) << Describe(c.args);
    EXPECT_EQ(TreeState(dir.path()), before) << Describe(c.args);
  }
}

// The command line is upper-cased before its names are matched: a name
// found only in another case is used, but where more than one file has it
// but for case, none is guessed at: the run is refused, naming two.
TEST(CommandLine, NamesMatchedAfterUpperCasing) {
  struct Case {
    std::vector<std::string> existing;  // lists, all with the same bytes
    std::string word;
    std::string rewritten;  // "": refused
    std::string err;
  };
  const std::string twice = "; rename or remove the one that is not to be used; ";
  const Case cases[] = {
      {{"files.lst", "FILES.LST", "Files.lst"},
       "files.lst",
       "",
       "pixdim: FILES.LST: more than one file has this name but for case (FILES.LST and "
       "Files.lst)" +
           twice + "FILES.LST is unchanged\n"},
      {{"files.lst", "Files.lst"},
       "files.lst",
       "",
       "pixdim: Files.lst: more than one file has this name but for case (Files.lst and "
       "files.lst)" +
           twice + "Files.lst is unchanged\n"},
      {{"files.lst"}, "FILES.LST", "files.lst", ""},
      {{"Files.Lst"}, "files.lst", "Files.Lst", ""},
  };
  const std::string list = "                                  Just text\r\n";
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& name : c.existing) WriteFile(dir / name, list);
    RunResult r = RunPixdim(dir.path(), {c.word});
    EXPECT_EQ(r.status, c.rewritten.empty() ? 1 : 0) << Describe({c.word}) << "\n" << r.err;
    EXPECT_EQ(r.err, c.err);
    for (const std::string& name : c.existing) {
      EXPECT_EQ(ReadFile(dir / name), name == c.rewritten ? list + TaglineLine() : list)
          << c.rewritten << ": " << name;
    }
    if (!c.rewritten.empty()) {
      EXPECT_EQ(ReadFile(dir / "FILES.LBK"), list) << c.rewritten;
    }
  }
}

// The layout switch, the tagline switch, their slots and their spelling. The
// one entry has the first letter of its description in column 34, so the two
// layouts give different lines: the standard layout finds a word across
// columns 34 and 35 and leaves the line untagged.
TEST(CommandLine, SwitchesInAnySlotAndCase) {
  const std::string list = "NAME.GIF      123456  01-02-93   Sunset\r\n";
  const std::string& standard = list;
  const std::string in_word = ShownImage("GIFS", "NAME.GIF") +
                              " is not tagged: its description does not start in column 35.\n";
  const std::string spitfire = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  const std::string& untagged = list;  // images looked for in the current directory
  const std::string not_here = "NAME.GIF is not a valid file name.\n";
  const std::vector<std::string> x18(18, "x");
  std::vector<std::string> twenty_first = {"files.lst", "gifs"};
  twenty_first.insert(twenty_first.end(), x18.begin(), x18.end());
  twenty_first.push_back("/t");  // word 21: ignored
  std::vector<std::string> twentieth = {"files.lst", "gifs"};
  twentieth.insert(twentieth.end(), x18.begin() + 1, x18.end());
  twentieth.push_back("/s");  // word 20
  twentieth.push_back("/t");  // word 21

  struct Case {
    std::vector<std::string> args;
    std::string line;
    bool tagline;
    std::string out;
  };
  const Case cases[] = {
      {{"files.lst", "gifs"}, standard, true, in_word},
      {{"FILES.LST", "GIFS", "/s"}, spitfire, true, ""},
      {{"files.lst", "gifs", "/S", "/T"}, spitfire, false, ""},
      {{"files.lst", "gifs", "/t", "/s"}, spitfire, false, ""},
      {{"files.lst", "gifs", "/T"}, standard, false, in_word},
      {{"files.lst", "gifs", "/t", "/t"}, standard, false, in_word},
      // A switch in second place is not an image directory.
      {{"files.lst", "/s", "gifs"}, untagged, true, not_here},
      {{"files.lst", "/T"}, untagged, false, not_here},
      // Words that only look like switches, and surplus words.
      {{"files.lst", "gifs", "/x", "/ss", "/st", "/s/t", "s", "t", "/t/"}, standard, true, in_word},
      {{"files.lst", "gifs", "more", "words", "/s"}, spitfire, true, ""},
      {twenty_first, standard, true, in_word},
      {twentieth, spitfire, true, ""},
      // The options for the switches, alone, bundled and beside them.
      {{"files.lst", "gifs", "-s"}, spitfire, true, ""},
      {{"-s", "files.lst", "gifs"}, spitfire, true, ""},
      {{"files.lst", "gifs", "-t"}, standard, false, in_word},
      {{"-st", "files.lst", "gifs"}, spitfire, false, ""},
      {{"files.lst", "-ts", "gifs"}, spitfire, false, ""},
      {{"files.lst", "gifs", "-s", "/s", "-t", "/t"}, spitfire, false, ""},
      {{"files.lst", "-s", "gifs", "/t"}, spitfire, false, ""},  // options are no words
      {{"files.lst", "-s", "/t", "gifs"}, untagged, false, not_here},
      // Options beyond the 20th word still count.
      {Joined(twenty_first, {"-s"}), spitfire, true, ""},
      // Each argument is one word: empty ones are skipped, and a CR ends the
      // command line.
      {{"files.lst", "", "gifs", "", "/s"}, spitfire, true, ""},
      {{"", "files.lst", "\t", "gifs", "  ", "/t"}, standard, false, in_word},
      {{"files.lst", "gifs", "/s\r", "/t"}, spitfire, true, ""},
      {{"files.lst", "gifs\r/s", "/t"}, standard, true, in_word},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeDirectory(dir / "GIFS");
    WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(dir / "FILES.LST", list);
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << Describe(c.args);
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), c.line + (c.tagline ? TaglineLine() : ""))
        << Describe(c.args);
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), list) << Describe(c.args);
  }
}

// The image directory word, where it leads, and the image paths the messages
// show: the directory as found on disk, "/", the name; "\" separates
// directories like "/", and a drive letter stands for the root. A word
// beginning with "/" is a path, unless it is "/s" or "/t".
TEST(CommandLine, ImageDirectoryWord) {
  TempDir dir;
  const std::string list =
      "NAME.GIF      123456  01-02-93    Sunset\r\n"
      "ARC.ZIP       2000    01-02-93    An archive\r\n"
      "LOST.GIF      100     01-02-93    Gone\r\n";
  const std::string tagged = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  const std::string rest =
      "ARC.ZIP       2000    01-02-93    An archive\r\n"
      "LOST.GIF      100     01-02-93    Gone\r\n";
  const bool root_is_bare = !PathExists("/NAME.GIF") && !PathExists("/ARC.ZIP") &&
                            !PathExists("/LOST.GIF") && !PathExists("/GIFS");
  enum Where { kImages, kElsewhere, kNowhere };
  struct Case {
    std::string word;   // empty: none given
    std::string shown;  // what the messages show before an image's name
    Where where;        // the directory with the images, another, or none
    std::string err;    // when there is none
  };
  const std::string missing = std::strerror(ENOENT);
  const std::string not_dir = std::strerror(ENOTDIR);
  std::vector<Case> cases = {
      {"gifs", "GIFS/", kImages, ""},
      {"GIFS", "GIFS/", kImages, ""},
      {"Gifs", "GIFS/", kImages, ""},
      {"gifs/", "GIFS/", kImages, ""},
      {"gifs\\", "GIFS/", kImages, ""},
      {".\\gifs", "GIFS/", kImages, ""},
      {"./gifs", "GIFS/", kImages, ""},
      {"sub\\..\\gifs", "SUB/../GIFS/", kImages, ""},
      {"c:" + dir.path() + "/gifs", dir.path() + "/GIFS/", kImages, ""},
      {"c:" + Backslashed(dir.path()) + "\\gifs", dir.path() + "/GIFS/", kImages, ""},
      {Backslashed(dir.path()) + "\\gifs\\", dir.path() + "/GIFS/", kImages, ""},
      {Upper(dir.path()) + "/Gifs", dir.path() + "/GIFS/", kImages, ""},
      {"", "", kElsewhere, ""},
      // A directory that is not there is named, and nothing is done: a word
      // beginning with "/" too, which names nothing.
      {"nosuch", "", kNowhere, "NOSUCH: cannot open the image directory: " + missing},
      {"files.lst", "", kNowhere, "FILES.LST: cannot open the image directory: " + not_dir},
      {"pipe", "", kNowhere, "PIPE: cannot open the image directory: " + not_dir},
      {"/nosuch/gifs", "", kNowhere, "/NOSUCH: cannot open the image directory: " + missing},
      {"/nosuch", "", kNowhere, "/NOSUCH: cannot open the image directory: " + missing},
      {"/x", "", kNowhere, "/X: cannot open the image directory: " + missing},
      {"/?", "", kNowhere, "/?: cannot open the image directory: " + missing},
  };
  if (root_is_bare) {
    cases.push_back({"c:", "/", kElsewhere, ""});
    cases.push_back({"C:\\", "/", kElsewhere, ""});
    cases.push_back({"/", "/", kElsewhere, ""});
  }
  MakeDirectory(dir / "GIFS");
  MakeDirectory(dir / "SUB");
  ASSERT_EQ(::mkfifo((dir / "PIPE").c_str(), 0666), 0);
  WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  WriteFile(dir / "GIFS/ARC.ZIP", "PK\x03\x04 not a picture");
  for (const Case& c : cases) {
    WriteFile(dir / "FILES.LST", list);
    (void)::unlink((dir / "FILES.LBK").c_str());
    std::vector<std::string> args = {"files.lst"};
    if (!c.word.empty()) args.push_back(c.word);
    RunResult r = RunPixdim(dir.path(), args);
    if (c.where == kNowhere) {
      EXPECT_EQ(r.status, 1) << Describe(args);
      EXPECT_EQ(r.err, "pixdim: " + c.err + "; FILES.LST is unchanged\n") << Describe(args);
      EXPECT_EQ(r.out, "") << Describe(args);
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), list) << Describe(args);
      EXPECT_FALSE(PathExists(dir / "FILES.LBK")) << Describe(args);
      continue;
    }
    const bool found = c.where == kImages;
    EXPECT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
    std::string out = found ? "" : NotValidName(c.shown + "NAME.GIF");
    out += found ? Message(c.shown + "ARC.ZIP", " is not a valid GIF.")
                 : NotValidName(c.shown + "ARC.ZIP");
    out += NotValidName(c.shown + "LOST.GIF");
    EXPECT_EQ(r.out, out) << Describe(args);
    EXPECT_EQ(
        ReadFile(dir / "FILES.LST"),
        (found ? tagged : "NAME.GIF      123456  01-02-93    Sunset\r\n") + rest + TaglineLine())
        << Describe(args);
  }
}

// The per-image lines name each image as a path a shell takes: the image
// directory and the file as found on disk, in their own case, whatever case
// the command line and the list give them; a name found nowhere as the list
// has it.
TEST(CommandLine, ImagePathsAsFoundOnDisk) {
  TempDir dir;
  MakeDirectory(dir / "area");
  MakeDirectory(dir / "area/Pics");
  MakeDirectory(dir / "area/Pics/sub");
  WriteFile(dir / "area/Pics/arc.zip", "PK\x03\x04");
  WriteFile(dir / "area/Pics/Word.Gif", GifHeader(640, 480, 0xF7));
  WriteFile(dir / "area/Pics/Sunset.GIF", GifHeader(640, 480, 0xF7));
  const std::string list =
      "SUNSET.GIF    1000    01-02-93    Sunset\r\n"
      "ARC.ZIP       1000    01-02-93    An archive\r\n"
      "LOST.GIF      1000    01-02-93    Gone\r\n"
      "lost.gif      1000    01-02-93    Gone too\r\n"
      "WORD.GIF      1000    01-02-93   Word across the columns\r\n"
      "SUB           1000    01-02-93    A directory\r\n";
  auto messages = [](const std::string& shown) {
    return Message(shown + "arc.zip", " is not a valid GIF.") + NotValidName(shown + "LOST.GIF") +
           NotValidName(shown + "lost.gif") +
           Message(shown + "Word.Gif",
                   " is not tagged: its description does not start in column 35.") +
           NotValidName(shown + "sub");
  };
  struct Case {
    std::string cwd;  // under dir
    std::vector<std::string> args;
    std::string shown;
  };
  const std::string abs = dir.path() + "/area";
  const Case cases[] = {
      {"area", {"files.lst", "pics"}, "Pics/"},
      {"area", {"files.lst", "PICS/"}, "Pics/"},
      {"area", {"files.lst", ".\\pics\\"}, "Pics/"},
      {"", {"area/files.lst", "AREA/PICS"}, "area/Pics/"},
      {"", {"area/files.lst", Upper(abs) + "/pics"}, abs + "/Pics/"},
      {"area/Pics", {"../files.lst"}, ""},
      {"area/Pics", {"../files.lst", "."}, ""},
  };
  for (const Case& c : cases) {
    WriteFile(dir / "area/FILES.LST", list);
    RunResult r = RunPixdim(c.cwd.empty() ? dir.path() : dir / c.cwd, c.args);
    EXPECT_EQ(r.status, 0) << Describe(c.args) << "\n" << r.err;
    EXPECT_EQ(r.out, messages(c.shown)) << Describe(c.args);
  }
}

// A word beginning with "/" that names an existing directory is a path, even
// with no further "/" in it ("/tmp"); the messages name it as on disk.
TEST(CommandLine, SlashWordNamingADirectoryIsAPath) {
  TempDir dir;
  std::string top = dir.path().substr(0, dir.path().find('/', 1));  // "/tmp"
  ASSERT_GT(top.size(), 1U);
  const std::string entry = "NOSUCH~1.GIF  100     01-02-93    Gone\r\n";
  if (PathExists(top + "/NOSUCH~1.GIF")) GTEST_SKIP() << top << " holds NOSUCH~1.GIF";
  WriteFile(dir / "FILES.LST", entry);
  RunResult r = RunPixdim(dir.path(), {"files.lst", top, "/t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, NotValidName(TestCommand().empty() ? top + "/NOSUCH~1.GIF"
                                                      : Upper(top) + "\\NOSUCH~1.GIF"));
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), entry);
}

// The list and the images named by absolute paths, from some other working
// directory, in the forms the command line takes.
struct AbsoluteCase {
  std::string list_word;
  std::string images_word;
};

void CheckAbsolutePaths(const TempDir& dir, const std::vector<AbsoluteCase>& cases) {
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  const std::string tagged = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  MakeDirectory(dir / "GIFS");
  WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  for (const AbsoluteCase& c : cases) {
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

TEST(CommandLine, AbsolutePaths) {
  TempDir dir;
  const std::string& p = dir.path();
  CheckAbsolutePaths(dir, {
                              {p + "/files.lst", p + "/gifs"},
                              {p + "/FILES.LST", p + "/GIFS/"},
                              {Backslashed(p) + "\\files.lst", Backslashed(p) + "\\gifs"},
                          });
}

// On Unix a drive letter with its colon stands for the root.
TEST(CommandLine, AbsolutePathsWithADriveLetter) {
  TempDir dir;
  const std::string& p = dir.path();
  CheckAbsolutePaths(dir, {
                              {"c:" + Backslashed(p) + "\\files.lst", "C:" + p + "/gifs"},
                              {"C:" + p + "/files.lst", "c:" + Backslashed(p) + "\\GIFS\\"},
                          });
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

// Each argument is one word: a quoted path with spaces (or a TAB) in it names
// that path, and nothing is made of its pieces.
void CheckPathsWithBlanks(const std::vector<std::string>& areas) {
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  const std::string tagged = "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n";
  for (const std::string& area : areas) {
    TempDir dir;
    MakeDirectory(dir / area);
    MakeDirectory(dir / (area + "/Gif Files"));
    WriteFile(dir / (area + "/FILES.LST"), list);
    WriteFile(dir / (area + "/Gif Files/NAME.GIF"), GifHeader(640, 480, 0xF7));
    const std::vector<std::string> args = {area + "/files.lst", area + "/gif files", "-t"};
    RunResult r = RunPixdim(dir.path(), args);
    EXPECT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
    EXPECT_EQ(r.out, "") << Describe(args);
    EXPECT_EQ(r.err, "") << Describe(args);
    EXPECT_EQ(ReadFile(dir / (area + "/FILES.LST")), tagged) << Describe(args);
    EXPECT_EQ(ReadFile(dir / (area + "/FILES.LBK")), list) << Describe(args);
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{area}) << Describe(args);
    EXPECT_EQ(ListDirectory(dir / area),
              (std::vector<std::string>{"FILES.LBK", "FILES.LST", "Gif Files"}))
        << Describe(args);
  }
}

TEST(CommandLine, PathsWithBlanks) { CheckPathsWithBlanks({"My Area"}); }

// Names that Unix takes and Windows does not: a TAB inside, blanks at the ends.
TEST(CommandLine, PathsWithATabOrOuterBlanks) { CheckPathsWithBlanks({"my\tarea", " area "}); }

// -q, -v and -j on a list that gives every kind of per-image line and every
// count of the summary.
TEST(CommandLine, QuietVerboseAndJobs) {
  const std::string long_text = "A long description that runs on past the end of its line";
  const std::string list =
      "SUNSET.GIF    1000    01-02-93    Sunset\r\n"
      "OLD.GIF       1000    01-02-93    [1x1x2] Tagged before\r\n"
      "ARC.ZIP       1000    01-02-93    An archive\r\n"
      "LOST.GIF      1000    01-02-93    Gone\r\n"
      "WORD.GIF      1000    01-02-93   Word across the columns\r\n"
      "LONG.GIF      1000    01-02-93    " +
      long_text + "\r\nNEXT.GIF      1000    01-02-93    Next\r\n";
  const std::string images = ShownImage("GIFS", "ARC.ZIP") + " is not a valid GIF.\n" +
                             ShownImage("GIFS", "LOST.GIF") + " is not a valid file name.\n" +
                             ShownImage("GIFS", "WORD.GIF") +
                             " is not tagged: its description does not start in column 35.\n";
  const std::string counts =
      "3 tagged, 1 already tagged, 1 not GIF, 1 not opened, 1 not tagged (layout), 1 carried "
      "lines written; backup FILES.LBK";
  const std::string summary = "FILES.LST: " + counts + "\n";
  const std::string dry_summary = "FILES.LST: " + counts + " not written (dry run)\n";
  const std::string new_list =
      "SUNSET.GIF    1000    01-02-93    [640x480x256] Sunset\r\n"
      "OLD.GIF       1000    01-02-93    [1x1x2] Tagged before\r\n"
      "ARC.ZIP       1000    01-02-93    An archive\r\n"
      "LOST.GIF      1000    01-02-93    Gone\r\n"
      "WORD.GIF      1000    01-02-93   Word across the columns\r\n"
      "LONG.GIF      1000    01-02-93    [640x480x256] A long description that runs\r\n"
      "                                  on past the end of its line\r\n"
      "NEXT.GIF      1000    01-02-93    [320x200x16] Next\r\n" +
      TaglineLine();
  struct Case {
    std::vector<std::string> options;
    std::string out_before_diff;  // standard output up to the diff
    bool dry_run;
    std::string out_after_diff;
  };
  const Case cases[] = {
      {{}, images, false, ""},
      {{"-q"}, "", false, ""},
      {{"--quiet"}, "", false, ""},
      {{"-v"}, images + summary, false, ""},
      {{"--verbose"}, images + summary, false, ""},
      {{"--verb"}, images + summary, false, ""},
      {{"--qu", "--verbo"}, summary, false, ""},
      {{"--jo=3"}, images, false, ""},
      {{"--j", "2"}, images, false, ""},
      {{"--dry"}, images, true, ""},
      {{"--d", "--q", "--verb"}, "", true, dry_summary},
      {{"-qv"}, summary, false, ""},
      {{"-v", "-q"}, summary, false, ""},
      {{"-j", "1"}, images, false, ""},
      {{"-j8"}, images, false, ""},
      {{"--jobs=3"}, images, false, ""},
      {{"--jobs", "2", "-v"}, images + summary, false, ""},
      {{"-qj", "4"}, "", false, ""},
      {{"-n"}, images, true, ""},
      {{"-nq"}, "", true, ""},
      {{"-nqv"}, "", true, dry_summary},
      {{"-nv", "-j2"}, images, true, dry_summary},
  };
  for (const Case& c : cases) {
    TempDir dir;
    MakeDirectory(dir / "GIFS");
    WriteFile(dir / "GIFS/SUNSET.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(dir / "GIFS/LONG.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(dir / "GIFS/WORD.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(dir / "GIFS/NEXT.GIF", GifHeader(320, 200, 0x03));
    WriteFile(dir / "GIFS/ARC.ZIP", "PK\x03\x04");
    WriteFile(dir / "FILES.LST", list);
    std::vector<std::string> args = Joined({"files.lst", "gifs"}, c.options);
    const std::string before = TreeState(dir.path());
    RunResult r = RunPixdim(dir.path(), args);
    EXPECT_EQ(r.status, 0) << Describe(args) << "\n" << r.err;
    EXPECT_EQ(r.err, "") << Describe(args);
    if (!c.dry_run) {
      EXPECT_EQ(r.out, c.out_before_diff) << Describe(args);
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), new_list) << Describe(args);
      EXPECT_EQ(ReadFile(dir / "FILES.LBK"), list) << Describe(args);
      continue;
    }
    EXPECT_EQ(TreeState(dir.path()), before) << Describe(args);
    ASSERT_TRUE(r.out.starts_with(c.out_before_diff + "--- FILES.LST\n")) << Describe(args) << "\n"
                                                                          << r.out;
    ASSERT_TRUE(r.out.ends_with(c.out_after_diff)) << Describe(args) << "\n" << r.out;
    std::string diff = r.out.substr(c.out_before_diff.size());
    diff.resize(diff.size() - c.out_after_diff.size());
    std::string applied;
    std::string error;
    EXPECT_TRUE(ApplyUnifiedDiff(LinesText(DosLines(list)), diff, &applied, &error))
        << Describe(args) << ": " << error;
    EXPECT_EQ(applied, LinesText(DosLines(new_list))) << Describe(args);
  }
}

// -q keeps failures on standard error; -v says nothing about a run that
// failed.
TEST(CommandLine, QuietAndVerboseOnFailure) {
  const std::string list = "LOST.GIF      1000    01-02-93    Gone\r\n";
  const std::string missing = std::strerror(ENOENT);
  for (const std::vector<std::string>& options :
       std::vector<std::vector<std::string>>{{"-q"}, {"-v"}, {"-qv"}, {"-nv"}}) {
    TempDir dir;
    WriteFile(dir / "FILES.LST", list);
    std::vector<std::string> args = Joined({"files.lst", "nosuch"}, options);
    RunResult r = RunPixdim(dir.path(), args);
    EXPECT_EQ(r.status, 1) << Describe(args);
    EXPECT_EQ(r.out, "") << Describe(args);
    EXPECT_EQ(r.err, "pixdim: NOSUCH: cannot open the image directory: " + missing +
                         "; FILES.LST is unchanged\n")
        << Describe(args);
    EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"FILES.LST"}) << Describe(args);
  }
}

}  // namespace
}  // namespace pixdim::testing

// The dry run through the real binary: it changes nothing, prints what a
// real run prints and then a diff that, applied to the list's lines, gives
// the lines a real run writes; its status and messages are a real run's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

// Runs the program on small list directories built on the spot and checks a dry run against a real
// one. Text helpers lay out list lines, and a table of cases pairs each list with its images and
// arguments. Every case is built twice, in two temporary directories, because the real run
// rewrites its list, and that result is what the dry run's diff must lead to. The later tests pin
// the diff's exact text and compare refusals under different file modes.
std::string Spaces(std::size_t n) { return std::string(n, ' '); }

// An entry in the standard layout: the name in 14 columns, 20 of size and
// date, the description from column 35.
std::string Entry(const std::string& name, const std::string& description) {
  // The padding fills the name up to 14 columns: MOON.GIF has 8 characters and gets 6 spaces. A
  // name longer than 14 would wrap the unsigned subtraction to a huge count, so names here must
  // stay within it.
  std::string line = name + Spaces(14 - name.size()) + "1000    01-02-93    " + description;
  return line + "\r\n";
}

// A continuation line: blank up to column 34.
std::string More(const std::string& text) { return Spaces(34) + text + "\r\n"; }

struct Case {
  const char* what;
  std::string list;                                       // FILES.LST; none when empty
  std::vector<std::pair<std::string, std::string>> gifs;  // GIFS/ and the images in it
  std::vector<std::string> args;                          // of the real run
  // Compared only when the real run succeeds; a refused case carries false because it yields no
  // diff.
  bool changes;                                           // whether the diff has hunks
};

std::vector<Case> Cases() {
  // The low three bits of a GIF's packed byte give the colours as 2^(bits+1): 0xF7 ends in 7,
  // hence 256, and 0x03 gives 16.
  const std::string g640 = GifHeader(640, 480, 0xF7);  // [640x480x256]
  const std::string g320 = GifHeader(320, 200, 0x03);  // [320x200x16]
  // These 70 characters start at column 35, so the line already ends at column 104 before a tag is
  // put in front.
  const std::string long_text =
      "A long description that runs on well past the end of the line it is on";
  // LOST.GIF is left out on purpose, so that entries naming it find no image. In the ARC.ZIP bytes
  // the space after \x04 also ends the hex escape; a hex digit there would be read as part of it.
  std::vector<std::pair<std::string, std::string>> gifs = {
      {"SUNSET.GIF", g640}, {"MOON.GIF", g320}, {"ARC.ZIP", "PK\x03\x04 an archive"},
      {"WORD.GIF", g640},   {"LONG.GIF", g640}, {"NEXT.GIF", g320},
  };
  std::string filler;
  for (int i = 0; i < 12; ++i) filler += More("filler line " + std::to_string(i));
  const std::string tagline = TaglineLine();

  // A string holding a NUL is built with an explicit length of 8, since a plain literal would be
  // cut at the NUL. "\x1a" stands as a literal of its own because the "a" of "after" would
  // otherwise join the escape. The empty-list case holds a lone Ctrl-Z, as an empty string here
  // means that no file is made.
  std::vector<Case> cases = {
      {"tags, not GIF, missing, already tagged, layout",
       Entry("SUNSET.GIF", "Sunset over the bay") + Entry("OLD.GIF", "[1x1x2] Tagged before") +
           Entry("ARC.ZIP", "An archive") + Entry("LOST.GIF", "Gone   ") +
           More("continues the lost one") +
           "WORD.GIF      1000    01-02-93   Word across the columns\r\n" +
           Entry("MOON.GIF", "Moon"),
       gifs,
       {"files.lst", "gifs"},
       true},
      {"wrapping into a continuation line",
       Entry("LONG.GIF", long_text) + More("and the continuation it runs into"),
       gifs,
       {"files.lst", "gifs"},
       true},
      {"carried lines of their own: before an entry, an empty line, and at the end",
       Entry("LONG.GIF", long_text) + Entry("NEXT.GIF", "Next") + Entry("LONG.GIF", long_text) +
           "\r\n" + Entry("LONG.GIF", long_text),
       gifs,
       {"files.lst", "gifs"},
       true},
      {"old taglines in the middle and at the end",
       Entry("SUNSET.GIF", "Sunset") + tagline + filler + tagline,
       gifs,
       {"files.lst", "gifs"},
       true},
      {"old tagline, none appended", filler + tagline, gifs, {"files.lst", "gifs", "/t"}, true},
      {"SpitFire layout",
       "SUNSET.GIF    1000    01-02-93   Sunset\r\n" + Spaces(33) + "more\r\n",
       gifs,
       {"files.lst", "gifs", "/s"},
       true},
      {"changes 7 lines apart: two hunks; 6 apart: one",
       Entry("SUNSET.GIF", "One") + filler.substr(0, std::size_t{7} * 50) +
           Entry("MOON.GIF", "Two") + filler.substr(0, std::size_t{6} * 50) +
           Entry("SUNSET.GIF", "Three") + filler,
       gifs,
       {"files.lst", "gifs", "/t"},
       true},
      {"NULs, a last line ended by LF, text after Ctrl-Z",
       Entry("SUNSET.GIF", "Sunset") + More(std::string("nul\0byte", 8)) +
           Entry("MOON.GIF", "Moon\rrise") + "LAST.TXT      1000    01-02-93    echoed\n" + "\x1a" +
           "after the end\r\n",
       gifs,
       {"files.lst", "gifs"},
       true},
      {"a line with an LF in it, and one with LF CR: refused",
       Entry("SUNSET.GIF", "Sun\nset") + More(std::string("nul\0byte", 8)) +
           Entry("MOON.GIF", "Moon\n\rrise"),
       gifs,
       {"files.lst", "gifs"},
       false},
      {"no list: refused", "", gifs, {"files.lst", "gifs"}, false},
      {"no list, no tagline: refused", "", gifs, {"files.lst", "gifs", "-t"}, false},
      {"an empty list, no tagline", "\x1a", gifs, {"files.lst", "gifs", "/t"}, false},
      {"nothing to change", filler, gifs, {"files.lst", "gifs", "/t"}, false},
      {"nothing to change but the images named",
       Entry("ARC.ZIP", "An archive") + Entry("LOST.GIF", "Gone") + tagline,
       gifs,
       {"files.lst", "gifs"},
       false},
      {"the image directory missing",
       Entry("SUNSET.GIF", "Sunset"),
       {},
       {"files.lst", "gifs"},
       false},
      {"lines ending in LF only",
       "SUNSET.GIF    1000    01-02-93    Sunset\nMOON.GIF      1000    01-02-93    Moon\n",
       gifs,
       {"files.lst", "gifs"},
       false},
  };
  return cases;
}

// Expects a fresh directory. The list is written in upper case while the cases pass files.lst and
// gifs, so each run also has to find names that differ in case.
void MakeArea(const TempDir& dir, const Case& c) {
  if (!c.list.empty()) WriteFile(dir / "FILES.LST", c.list);
  if (c.gifs.empty()) return;
  MakeDirectory(dir / "GIFS");
  for (const auto& [name, bytes] : c.gifs) WriteFile(dir / ("GIFS/" + name), bytes);
}

// Applies `diff` to `text` with patch(1), allowing no fuzz and no offset.
std::string Patch(const std::string& text, const std::string& diff, std::string* log) {
  // Works in a directory of its own, removed on return, so neither of the compared areas gains
  // files from patch.
  TempDir work;
  WriteFile(work / "old", text);
  WriteFile(work / "diff", diff);
  RunOptions options;
  options.binary = "/usr/bin/patch";
  options.cwd = work.path();
  options.args = {"--fuzz=0", "--no-backup-if-mismatch", "-o", "new", "old", "-i", "diff"};
  RunResult r = testing::Run(options);
  *log = r.out + r.err;
  // patch exits with 0 even when it had to shift a hunk, and reports that in a line starting with
  // "Hunk"; such a diff has wrong line numbers and counts as failed. The marker returned cannot
  // match a real list, so the caller's comparison fails and shows the log.
  if (r.status != 0 || log->find("Hunk") != std::string::npos) return "<patch failed>";
  return ReadFile(work / "new");
}

// A dry run and a real run of the same list on two copies of the area.
TEST(DryRun, AgreesWithARealRun) {
  ASSERT_TRUE(PathExists("/usr/bin/patch")) << "patch(1) is needed (apt-get install patch)";
  for (const Case& c : Cases()) {
    TempDir dry;
    TempDir real;
    MakeArea(dry, c);
    MakeArea(real, c);
    // Taken after the area is built and before the run, so any later difference comes from the dry
    // run itself.
    const std::string before = TreeState(dry.path());
    std::vector<std::string> dry_args = c.args;
    dry_args.insert(dry_args.begin(), "-n");
    RunResult d = RunPixdim(dry.path(), dry_args);
    RunResult r = RunPixdim(real.path(), c.args);

    EXPECT_EQ(TreeState(dry.path()), before) << c.what << ": the dry run changed something";
    EXPECT_EQ(d.status, r.status) << c.what << "\n" << d.err;
    EXPECT_EQ(d.err, r.err) << c.what;
    // This must stop the test: if the dry run printed less than the real one, the substr below
    // would start past the end and throw.
    ASSERT_EQ(d.out.substr(0, r.out.size()), r.out) << c.what << ": the per-image lines";
    const std::string diff = d.out.substr(r.out.size());
    // Leaves before the list is read back, since a refused case may have no list at all.
    if (r.status != 0) {
      EXPECT_EQ(diff, "") << c.what;
      continue;
    }
    const std::string old_text = LinesText(DosLines(c.list));
    const std::string new_text = LinesText(DosLines(ReadFile(real / "FILES.LST")));
    // Checks the table itself: a case meant to produce hunks that no longer changes its list would
    // otherwise pass without testing any diff.
    EXPECT_EQ(old_text != new_text, c.changes) << c.what;
    if (!c.changes) {
      EXPECT_EQ(diff, "") << c.what << ": no change, no diff";
      continue;
    }
    EXPECT_TRUE(diff.starts_with("--- FILES.LST\n+++ FILES.LST (new)\n@@ -")) << c.what << "\n"
                                                                              << diff;
    std::string applied;
    std::string error;
    // The diff is applied twice, here by the test helper and below by patch(1), so a misreading
    // shared by the program and the helper would still show.
    EXPECT_TRUE(ApplyUnifiedDiff(old_text, diff, &applied, &error))
        << c.what << ": " << error << "\n"
        << diff;
    EXPECT_EQ(applied, new_text) << c.what << "\n" << diff;
    std::string log;
    EXPECT_EQ(Patch(old_text, diff, &log), new_text) << c.what << "\n" << log << "\n" << diff;
  }
}

// The diff's form, in full: headers, hunk ranges, three lines of context,
// hunks parted where more than six lines lie between changes.
TEST(DryRun, DiffForm) {
  std::string list;
  for (int i = 1; i <= 14; ++i) {
    list += i == 5 ? "NAME.GIF      1000    01-02-93    Sunset\r\n"
                   : Spaces(34) + "line " + std::to_string(i) + "\r\n";
  }
  TempDir dir;
  WriteFile(dir / "files.lst", list);
  WriteFile(dir / "name.gif", GifHeader(640, 480, 0xF7));
  // The argument is upper case but the headers below carry the name as it is on disk. With no
  // image directory given, name.gif is found beside the list.
  RunResult r = RunPixdim(dir.path(), {"--dry-run", "FILES.LST"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string pad = Spaces(34);
  EXPECT_EQ(r.out,
            "--- files.lst\n"
            "+++ files.lst (new)\n"
            "@@ -2,7 +2,7 @@\n"
            " " +
                pad +
                "line 2\n"
                " " +
                pad +
                "line 3\n"
                " " +
                pad +
                "line 4\n"
                "-NAME.GIF      1000    01-02-93    Sunset\n"
                "+NAME.GIF      1000    01-02-93    [640x480x256] Sunset\n"
                " " +
                pad +
                "line 6\n"
                " " +
                pad +
                "line 7\n"
                " " +
                pad +
                "line 8\n"
                "@@ -12,3 +12,4 @@\n"
                " " +
                pad +
                "line 12\n"
                " " +
                pad +
                "line 13\n"
                " " +
                pad +
                "line 14\n"
                "+" +
                TaglineLine().substr(0, TaglineLine().size() - 2) + "\n");
  // The exact listing also rules out a backup or temporary file left behind.
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"files.lst", "name.gif"}));
  EXPECT_EQ(ReadFile(dir / "files.lst"), list);
}

// A dry run is refused where a real run is, with the same message; and it
// needs no write access where the list may be written.
TEST(DryRun, RefusedWhereARealRunIs) {
  struct Access {
    const char* what;
    bool unprivileged;
    unsigned mode;  // of the list; 0: no list
    unsigned directory_mode;
  };
  const Access cases[] = {
      {"root, a list without write bits", false, 0444, 0777},
      {"a user who may read but not write it", true, 0644, 0777},
      {"a user who may not read it", true, 0600, 0777},
      // Where no file can be made: no backup, or no list, can be made.
      {"a directory that takes no new files, and no backup yet", true, 0666, 0755},
      {"a directory that takes no new files, and no list", true, 0, 0755},
  };
  // A continuation line only, so no image is named and access alone decides the outcome.
  const std::string list = Spaces(34) + "Just text\r\n";
  for (const Access& c : cases) {
    TempDir dry;
    TempDir real;
    // Both areas get the same modes through chmod, which, unlike file creation, is not narrowed by
    // the umask.
    for (const TempDir* dir : {&dry, &real}) {
      if (c.mode != 0) {
        WriteFile(*dir / "FILES.LST", list);
        ASSERT_EQ(::chmod((*dir / "FILES.LST").c_str(), c.mode), 0);
      }
      ASSERT_EQ(::chmod(dir->path().c_str(), c.directory_mode), 0);
    }
    const std::string before = TreeState(dry.path());
    RunOptions options;
    options.unprivileged = c.unprivileged;
    options.cwd = dry.path();
    options.args = {"-n", "files.lst"};
    // The qualifier is needed: inside a test body a plain Run would find the private member of the
    // GoogleTest base class first.
    RunResult d = testing::Run(options);
    options.cwd = real.path();
    options.args = {"files.lst"};
    RunResult r = testing::Run(options);
    // The status is pinned to 1 here, because two runs that both succeeded would also agree with
    // each other.
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(d.status, r.status) << c.what;
    EXPECT_EQ(d.err, r.err) << c.what;
    EXPECT_EQ(d.out, "") << c.what;
    EXPECT_EQ(TreeState(dry.path()), before) << c.what;
  }
}

}  // namespace
}  // namespace pixdim::testing

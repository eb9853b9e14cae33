// pixdim.exe under Wine: what only the Windows host layer does. These tests
// run only where PIXDIM_TEST_COMMAND names a launcher and the Windows build
// ("wine /abs/path/pixdim.exe", as .ci/windows-test sets it); elsewhere they
// are skipped. Wine maps Unix paths through drive Z:, so the tests hand the
// program relative names and a working directory, as elsewhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

const std::string kTemp = ".FILES.LST.pixdim-new";
// A continuation line: nothing is probed, nothing printed.
const std::string kPlain = std::string(34, ' ') + "Just text\r\n";

class WindowsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestCommand().size() < 2) {
      GTEST_SKIP() << "runs pixdim.exe under Wine only: set PIXDIM_TEST_COMMAND to "
                      "\"wine /abs/path/pixdim.exe\" (.ci/windows-test does)";
    }
  }

  // A run of a Windows program through the launcher of TestCommand(); its
  // console output is left as the program wrote it.
  static RunOptions Launch(const std::string& cwd, const std::string& program,
                           const std::vector<std::string>& args) {
    const std::vector<std::string>& command = TestCommand();
    RunOptions options;
    options.cwd = cwd;
    options.binary = command[0];
    options.args.assign(command.begin() + 1, command.end() - 1);
    options.args.push_back(program);
    options.args.insert(options.args.end(), args.begin(), args.end());
    return options;
  }

  static std::string Program() { return TestCommand().back(); }

  // Sets attributes as Windows users do: `letters` of h, s and a, one attrib
  // for each (Wine's takes one at a time).
  static void SetAttributes(const std::string& cwd, const std::string& name,
                            const std::string& letters) {
    if (letters.empty()) return;
    std::vector<std::string> args = {"/c"};
    for (char letter : letters) {
      if (args.size() > 1) args.emplace_back("&");
      args.insert(args.end(), {"attrib", std::string("+") + letter, name});
    }
    RunResult r = testing::Run(Launch(cwd, "cmd", args));
    ASSERT_EQ(r.status, 0) << letters << ": " << r.out << r.err;
  }

  // The attributes as attrib shows them ("AS  H"), without the path.
  static std::string AttribView(const std::string& cwd, const std::string& name) {
    RunResult r = testing::Run(Launch(cwd, "cmd", {"/c", "attrib", name}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string view = r.out.substr(0, std::min(r.out.find(":\\"), r.out.size()));
    if (!view.empty()) view.pop_back();  // the drive letter
    while (!view.empty() && view.back() == ' ') view.pop_back();
    return view;
  }

  // A helper built beside pixdim.exe (tests/windows/).
  static std::string Helper(const std::string& name) {
    return (std::filesystem::path(Program()).parent_path() / name).string();
  }

  // Sets the read-only attribute as Windows users do. (Wine keeps it as the
  // absence of the Unix write bits.)
  static void MakeReadOnly(const std::string& cwd, const std::string& name) {
    RunResult r = testing::Run(Launch(cwd, "cmd", {"/c", "attrib", "+r", name}));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(::stat((cwd + "/" + name).c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0222, 0U) << name << " did not become read-only";
  }
};

// The DOS attributes Wine keeps beside the Unix file (user.DOSATTRIB, as
// "0x22"); 0 when it keeps none. (The read-only attribute is kept as the
// absence of the write bits, and archive not at all: Wine shows it on every
// file.)
constexpr unsigned kHidden = 0x2;
constexpr unsigned kSystem = 0x4;

unsigned DosAttributes(const std::string& path) {
  char value[64] = {};
  ssize_t n = ::getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1);
  if (n <= 0) return 0;
  return static_cast<unsigned>(std::strtoul(value, nullptr, 16));
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}

// Console output ends its lines in CR LF, on standard output and error alike
// (the other end-to-end tests read them as LF under Wine).
TEST_F(WindowsHost, ConsoleLinesEndInCrLf) {
  TempDir dir;
  RunResult version = testing::Run(Launch(dir.path(), Program(), {"--version"}));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "PIXDIM.EXE  version 1.3\r\n");

  RunResult usage = testing::Run(Launch(dir.path(), Program(), {}));
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.out.starts_with("\r\nPIXDIM.EXE  version 1.3\r\nCopyright (C) 2026"))
      << usage.out;
  EXPECT_TRUE(usage.out.ends_with("tagline\r\n\r\n")) << usage.out;
  EXPECT_EQ(std::count(usage.out.begin(), usage.out.end(), '\n'),
            std::count(usage.out.begin(), usage.out.end(), '\r'));

  WriteFile(dir / "FILES.LST", "LOST.GIF      100     01-02-93    Gone\r\n");
  MakeDirectory(dir / "GIFS");
  RunResult message = testing::Run(Launch(dir.path(), Program(), {"files.lst", "gifs"}));
  EXPECT_EQ(message.status, 0) << message.err;
  EXPECT_EQ(message.out, "GIFS\\LOST.GIF is not a valid file name.\r\n");

  WriteFile(dir / "UNIX.LST",
            "LOST.GIF      100     01-02-93    Gone\nSEA.GIF       100     01-02-93    Sea\n");
  RunResult failure = testing::Run(Launch(dir.path(), Program(), {"unix.lst"}));
  EXPECT_EQ(failure.status, 1);
  EXPECT_EQ(failure.err,
            "pixdim: UNIX.LST: lines end in LF only; convert the list to CR LF line ends (for "
            "example with unix2dos) and run again; UNIX.LST is unchanged\r\n");
}

// Paths past the old limit of 260 characters, named from a short working
// directory: the list, its backup and the images all deep down.
TEST_F(WindowsHost, ListAndImagesDeeperThan260Characters) {
  TempDir dir;
  std::string deep = dir.path();
  for (int i = 0; i < 6; ++i) {
    deep += "/directory-of-a-file-area-" + std::to_string(i) + "-with-a-long-name";
    MakeDirectory(deep);
  }
  MakeDirectory(deep + "/GIFS");
  ASSERT_GT((deep + "/GIFS/NAME.GIF").size(), 300U);
  ASSERT_EQ(deep.find('.'), std::string::npos) << "a dot would name the backup otherwise";
  WriteFile(deep + "/GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  WriteFile(deep + "/FILES.LST", list);
  RunResult r = RunPixdim(dir.path(), {deep + "/files.lst", deep + "/gifs", "/t"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(deep + "/FILES.LST"),
            "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n");
  EXPECT_EQ(ReadFile(deep + "/FILES.LBK"), list);
  EXPECT_EQ(ListDirectory(deep), (std::vector<std::string>{"FILES.LBK", "FILES.LST", "GIFS"}));
}

// The new list and its backup take the list's hidden, system and archive
// attributes, whatever the old backup had; a plain list comes out plain.
TEST_F(WindowsHost, TheNewListAndItsBackupTakeTheListsAttributes) {
  struct Case {
    std::string list;                       // attrib letters the list has
    std::optional<std::string> old_backup;  // those of an old FILES.LBK, if any
  };
  const Case cases[] = {
      {"", std::nullopt},  {"h", std::nullopt}, {"s", std::nullopt}, {"hs", std::nullopt},
      {"a", std::nullopt}, {"hsa", "h"},        {"", "hs"},          {"s", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("list +" + c.list + ", old backup " +
                 (c.old_backup ? "+" + *c.old_backup : std::string("none")));
    TempDir dir;
    WriteFile(dir / "FILES.LST", kPlain);
    ASSERT_NO_FATAL_FAILURE(SetAttributes(dir.path(), "FILES.LST", c.list));
    if (c.old_backup) {
      WriteFile(dir / "FILES.LBK", "old backup\r\n");
      ASSERT_NO_FATAL_FAILURE(SetAttributes(dir.path(), "FILES.LBK", *c.old_backup));
    }
    const unsigned wanted = DosAttributes(dir / "FILES.LST") & (kHidden | kSystem);
    ASSERT_EQ(wanted, (c.list.find('h') != std::string::npos ? kHidden : 0U) |
                          (c.list.find('s') != std::string::npos ? kSystem : 0U));
    const std::string view = AttribView(dir.path(), "FILES.LST");

    RunResult r = RunPixdim(dir.path(), {"files.lst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain + TaglineLine());
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), kPlain);
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LBK", "FILES.LST"}));
    for (const char* name : {"FILES.LST", "FILES.LBK"}) {
      EXPECT_EQ(DosAttributes(dir / name) & (kHidden | kSystem), wanted) << name;
      EXPECT_EQ(AttribView(dir.path(), name), view) << name;
    }
  }
}

// A reader holding the list open: one that lets go within the wait does not
// stop the run; one that keeps it open makes the run fail with a message that
// says so, the list unchanged and the new list removed. Sharing the list for
// deleting lets the run replace it where Windows can replace a file held open
// (version 1607 and later, on NTFS); elsewhere, as under Wine 8, nothing can.
TEST_F(WindowsHost, AReaderHoldingTheListOpen) {
  TempDir probe;
  RunResult probed = testing::Run(Launch(probe.path(), Helper("replaces_open_files.exe"), {"."}));
  ASSERT_NE(probed.status, 2) << probed.err;
  const bool replaces_open_files = probed.status == 0;
  struct Case {
    std::string sharing;  // hold_file's letters
    std::string hold_ms;  // how long the reader holds the list at most
    bool stops;
  };
  const Case cases[] = {
      {"r", "60000", true},
      {"rw", "60000", true},
      {"rd", "60000", !replaces_open_files},
      {"r", "2500", false},  // lets go while the run waits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shared for " + c.sharing + ", held for at most " + c.hold_ms + " ms");
    TempDir dir;
    TempDir marks;
    WriteFile(dir / "FILES.LST", kPlain);
    Child holder(Launch(dir.path(), Helper("hold_file.exe"),
                        {"FILES.LST", marks / "HELD", c.sharing, c.hold_ms}));
    ASSERT_TRUE(WaitForFileSize(marks / "HELD", 0, holder)) << holder.Wait().err;
    RunResult r = RunPixdim(dir.path(), {"files.lst"});
    ::unlink((marks / "HELD").c_str());
    RunResult held = holder.Wait();
    EXPECT_EQ(held.status, 0) << held.err;

    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), kPlain);
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LBK", "FILES.LST"}));
    if (c.stops) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err,
                "pixdim: FILES.LST: cannot replace the list: another program holds it open; "
                "FILES.LST is unchanged\n");
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain);
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain + TaglineLine());
    }
  }
}

// The same for the old backup: a reader that keeps it open makes the run fail
// before the list is touched, and the old backup stays as it was.
TEST_F(WindowsHost, AReaderHoldingTheOldBackupOpen) {
  TempDir dir;
  TempDir marks;
  const std::string old_backup = "old backup\r\n";
  WriteFile(dir / "FILES.LST", kPlain);
  WriteFile(dir / "FILES.LBK", old_backup);
  Child holder(Launch(dir.path(), Helper("hold_file.exe"), {"FILES.LBK", marks / "HELD", "r"}));
  ASSERT_TRUE(WaitForFileSize(marks / "HELD", 0, holder)) << holder.Wait().err;
  RunResult r = RunPixdim(dir.path(), {"files.lst"});
  ::unlink((marks / "HELD").c_str());
  RunResult held = holder.Wait();
  EXPECT_EQ(held.status, 0) << held.err;

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "pixdim: FILES.LBK: cannot create the backup: another program holds it open; "
            "FILES.LST is unchanged\n");
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain);
  EXPECT_EQ(ReadFile(dir / "FILES.LBK"), old_backup);
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LBK", "FILES.LST"}));
}

// ---------------------------------------------------------------------------
// Known faults of the Windows host layer, listed in .ci/windows-test until
// they are fixed.

// A list that another program holds open without sharing cannot be read; the
// run says so instead of showing the usage screen, and touches nothing.
TEST_F(WindowsHost, AListHeldOpenWithoutSharingIsAFailure) {
  TempDir dir;
  TempDir marks;
  WriteFile(dir / "FILES.LST", kPlain);
  Child holder(Launch(dir.path(), Helper("hold_file.exe"), {"FILES.LST", marks / "HELD"}));
  ASSERT_TRUE(WaitForFileSize(marks / "HELD", 0, holder)) << holder.Wait().err;
  RunResult r = RunPixdim(dir.path(), {"files.lst"});
  ::unlink((marks / "HELD").c_str());
  RunResult held = holder.Wait();
  EXPECT_EQ(held.status, 0) << held.err;

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string prefix = "pixdim: FILES.LST: cannot open: ";
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  EXPECT_TRUE(r.err.ends_with("; nothing was changed\n")) << r.err;
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "no reason given: " << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain);
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"FILES.LST"});
}

// A run on a read-only list is refused before anything is made: no backup,
// and no temporary file with the list's read-only attribute left behind.
TEST_F(WindowsHost, ARefusedRunOnAReadOnlyListLeavesNoTemporaryFile) {
  TempDir dir;
  WriteFile(dir / "FILES.LST", kPlain);
  ASSERT_NO_FATAL_FAILURE(MakeReadOnly(dir.path(), "FILES.LST"));
  RunResult r = RunPixdim(dir.path(), {"files.lst"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("pixdim: FILES.LST: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with("; FILES.LST is unchanged\n")) << r.err;
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain);
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"FILES.LST"});
}

// A read-only temporary file left beside the list is removed, and the list
// is then replaced as usual, not rewritten in place.
TEST_F(WindowsHost, AReadOnlyLeftoverIsRemovedAndTheListReplaced) {
  TempDir dir;
  WriteFile(dir / "FILES.LST", kPlain);
  WriteFile(dir / kTemp, "left over\r\n");
  ASSERT_NO_FATAL_FAILURE(MakeReadOnly(dir.path(), kTemp));
  const ino_t before = InodeOf(dir / "FILES.LST");
  RunResult r = RunPixdim(dir.path(), {"files.lst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain + TaglineLine());
  EXPECT_EQ(ReadFile(dir / "FILES.LBK"), kPlain);
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LBK", "FILES.LST"}));
  EXPECT_NE(InodeOf(dir / "FILES.LST"), before) << "the list was rewritten in place";
}

// Where the new list cannot take the list's place after the list was moved
// aside (ReplaceFileW's ERROR_UNABLE_TO_MOVE_REPLACEMENT_2), the list is put
// back, or the message says where the original is; it never claims an
// unchanged list that is gone. Under Wine a second list whose name differs
// only in case makes that move fail: once FILES.LST is moved aside, its name
// still matches files.lst. (The command line is upper-cased, so the list run
// on is FILES.LST.) The other list is never touched.
TEST_F(WindowsHost, AFailedReplaceNeverLosesTheList) {
  TempDir dir;
  const std::string other = std::string(34, ' ') + "The other list\r\n";
  WriteFile(dir / "FILES.LST", kPlain);
  WriteFile(dir / "files.lst", other);
  RunResult r = RunPixdim(dir.path(), {"files.lst"});
  EXPECT_EQ(ReadFile(dir / "files.lst"), other) << "the other list was changed";
  EXPECT_EQ(r.out, "");
  if (r.status == 0) {
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain + TaglineLine());
    return;
  }
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const std::string moved = "; the original list is in ";
  if (r.err.ends_with("; FILES.LST is unchanged\n")) {
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain) << r.err;
  } else if (std::size_t at = r.err.rfind(moved); at != std::string::npos) {
    // The name as the message gives it: relative, or a host path on Z:.
    std::string where = r.err.substr(at + moved.size());
    where.pop_back();
    if (where.size() > 2 && (where[0] == 'Z' || where[0] == 'z') && where[1] == ':') {
      where.erase(0, 2);
    }
    std::replace(where.begin(), where.end(), '\\', '/');
    if (!where.starts_with("/")) where = dir / where;
    EXPECT_EQ(ReadFile(where), kPlain) << r.err;
  } else {
    ADD_FAILURE() << "the message says neither that the list is unchanged nor where it is: "
                  << r.err;
  }
}

}  // namespace
}  // namespace pixdim::testing

// The backup and the replacement of the list, through the real binary: where
// the backup goes, what it holds, the access it gets, and the cases where the
// run must stop before it writes anything.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  return std::string(text, N - 1);
}

// A continuation line: nothing in it is probed or changed.
const std::string kPlain = std::string(34, ' ') + "Just text\r\n";

// Every path under `root`, relative to it, sorted; links are not followed.
std::vector<std::string> AllPaths(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0xFFFF;
  return static_cast<unsigned>(st.st_mode) & 07777U;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::string LinkTarget(const std::string& path) {
  std::error_code ec;
  return std::filesystem::read_symlink(path, ec).string();
}

void MakeParents(const TempDir& dir, const std::string& path) {
  for (std::size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    MakeDirectory(dir / path.substr(0, slash));
  }
}

// The backup lies beside the list: the list's directory part, then its file
// name cut after the file name's first dot, then "LBK"; a file name without
// a dot gets ".LBK". A backup that does not exist is created with the name in
// upper case, as the command line has it; one that does is found in any case.
struct NamingCase {
  std::vector<std::string> existing;  // files before the run; the first is the list
  std::string word;                   // the list name on the command line
  std::string backup;                 // the backup's path after the run
};

void CheckNaming(const std::vector<NamingCase>& cases) {
  for (const NamingCase& c : cases) {
    SCOPED_TRACE(c.word);
    TempDir dir;
    for (const std::string& path : c.existing) {
      MakeParents(dir, path);
      WriteFile(dir / path, path == c.existing[0] ? kPlain : "old backup\r\n");
    }
    std::vector<std::string> expected = AllPaths(dir.path());
    if (!PathExists(dir / c.backup)) expected.push_back(c.backup);
    std::sort(expected.begin(), expected.end());
    RunResult r = RunPixdim(dir.path(), {c.word, "/t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(dir / c.backup), kPlain);
    EXPECT_EQ(ReadFile(dir / c.existing[0]), kPlain);
    EXPECT_EQ(AllPaths(dir.path()), expected);
  }
}

TEST(Backup, Naming) {
  CheckNaming({
      {{"FILES.LST"}, "files.lst", "FILES.LBK"},
      {{"files.lst"}, "files.lst", "FILES.LBK"},
      {{"files.lst", "files.lbk"}, "FILES.LST", "files.lbk"},
      {{"FILES"}, "files", "FILES.LBK"},
      {{"LBK"}, "lbk", "LBK.LBK"},
      {{"sub/FILES"}, "sub/files", "sub/FILES.LBK"},
      {{"sub/FILES.LST"}, "sub\\files.lst", "sub/FILES.LBK"},
      {{"sub/FILES.LST"}, "SUB/FILES.LST", "sub/FILES.LBK"},
      {{"bbs.dir/FILES.LST"}, "bbs.dir/files.lst", "bbs.dir/FILES.LBK"},
      {{"bbs.d/gifs/FILES.LST"}, "bbs.d/gifs/files.lst", "bbs.d/gifs/FILES.LBK"},
      {{"bbs.d/gifs/FILES.LST"}, "bbs.d\\gifs\\files.lst", "bbs.d/gifs/FILES.LBK"},
      {{"bbs.d/FILES"}, "bbs.d/files", "bbs.d/FILES.LBK"},
      {{"sub/FILES.LST", "sub/FILES.LBK"}, "./sub/../sub/files.lst", "sub/FILES.LBK"},
      {{"FILES.LST"}, "./files.lst", "FILES.LBK"},
      {{"FILES.LST"}, ".\\files.lst", "FILES.LBK"},
      {{"FILES.LST.OLD"}, "files.lst.old", "FILES.LBK"},
      {{"FILES.TXT"}, "files.txt", "FILES.LBK"},
  });
}

// A list name that ends in its first dot. (Windows drops a trailing dot from
// names, so no such list exists there.)
TEST(Backup, NamingWithATrailingDot) { CheckNaming({{{"FILES."}, "files.", "FILES.LBK"}}); }

// The backup holds the list's lines as the line reader sees them, each ended
// by CR LF.
TEST(Backup, HoldsTheLinesEachEndedByCrLf) {
  struct Case {
    std::string list;
    std::string backup;
  };
  const Case cases[] = {
      {"", ""},
      {"\r\n", "\r\n"},
      {"A\r\nB", "A\r\nB\r\n"},
      {"A\rB\r", "A\r\nB\r\n"},
      {"\r\r", "\r\n\r\n"},
      {"A\r\r\n", "A\r\n\r\n"},
      {"A\nB\r\n", "A\nB\r\n"},
      {"A\n\rB\r\n", "A\n\rB\r\n"},
      // The end of the text ends the last line: an LF there is its line end.
      {"A\r\nB\n", "A\r\nB\r\n"},
      {"A\r\nB\n\r\n\n", "A\r\nB\r\n"},
      {"A\r\nB\n\x1A", "A\r\nB\r\n"},
      {"A\r\n\n", "A\r\n\r\n"},
      {"A\r\nB\nC\n", "A\r\nB\nC\r\n"},
      {Bytes("A\0B\r\n"), "AB\r\n"},
      // NUL is dropped before the lines are made: no empty line after it.
      {Bytes("A\r\n\0"), "A\r\n"},
      // 0x1A ends the text only where nothing but blanks and line ends follow.
      {"A\r\n\x1A"
       "B\r\n",
       "A\r\nB\r\n"},
      {"A\x1A"
       "B\r\n",
       "AB\r\n"},
      {"A\r\n\x1A \r\n", "A\r\n"},
      {"\x1A", ""},
      {"\t\x80\xE9\xFF \r\n", "\t\x80\xE9\xFF \r\n"},
      {std::string(100000, 'w'), std::string(100000, 'w') + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list.substr(0, 40)));
    TempDir dir;
    WriteFile(dir / "FILES.LST", c.list);
    RunResult r = RunPixdim(dir.path(), {"files.lst", "/t"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), c.backup);
  }
}

TEST(Backup, SecondRunBacksUpTheFirstRunsOutput) {
  TempDir dir;
  MakeDirectory(dir / "GIFS");
  WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  const std::string first =
      "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + TaglineLine();
  WriteFile(dir / "FILES.LST", list);
  ASSERT_EQ(RunPixdim(dir.path(), {"files.lst", "gifs"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "FILES.LBK"), list);
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), first);
  ASSERT_EQ(RunPixdim(dir.path(), {"files.lst", "gifs", "/t"}).status, 0);
  EXPECT_EQ(ReadFile(dir / "FILES.LBK"), first);
  EXPECT_EQ(ReadFile(dir / "FILES.LST"),
            "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n");
}

// A list that would be its own backup, by name or through a link, is refused
// before anything is written: copying it onto itself would empty it.
TEST(Backup, ListThatWouldBeItsOwnBackupIsRefused) {
  enum class Setup { kByName, kListLinksToBackup, kBackupLinksToList, kHardLink };
  struct Case {
    const char* what;
    Setup setup;
    std::string file;  // the file that holds the list's bytes
    std::string word;
    std::string prefix;  // how standard error begins
  };
  const Case cases[] = {
      {"named as its own backup", Setup::kByName, "FILES.LBK", "files.lbk", "pixdim: FILES."},
      {"named so in another case", Setup::kByName, "files.lbk", "Files.Lbk", "pixdim: files.lbk"},
      {"another base name", Setup::kByName, "X.LBK", "x.lbk", "pixdim: X."},
      {"in a directory whose name holds a dot", Setup::kByName, "bbs.d/FILES.LBK",
       "bbs.d/files.lbk", "pixdim: bbs.d/FILES."},
      {"the list a link to its backup", Setup::kListLinksToBackup, "FILES.LBK", "files.lst",
       "pixdim: FILES."},
      {"the backup a link to the list", Setup::kBackupLinksToList, "FILES.LST", "files.lst",
       "pixdim: FILES."},
      {"the two hard links of one file", Setup::kHardLink, "FILES.LST", "files.lst",
       "pixdim: FILES."},
  };
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MakeParents(dir, c.file);
    WriteFile(dir / c.file, list);
    switch (c.setup) {
      case Setup::kByName:
        break;
      case Setup::kListLinksToBackup:
        ASSERT_EQ(::symlink("FILES.LBK", (dir / "FILES.LST").c_str()), 0);
        break;
      case Setup::kBackupLinksToList:
        ASSERT_EQ(::symlink("FILES.LST", (dir / "FILES.LBK").c_str()), 0);
        break;
      case Setup::kHardLink:
        ASSERT_EQ(::link((dir / "FILES.LST").c_str(), (dir / "FILES.LBK").c_str()), 0);
        break;
    }
    const std::vector<std::string> before = AllPaths(dir.path());
    RunResult r = RunPixdim(dir.path(), {c.word});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.prefix, 0), 0U) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    EXPECT_EQ(ReadFile(dir / c.file), list);
    EXPECT_EQ(AllPaths(dir.path()), before);
    if (c.setup == Setup::kListLinksToBackup) {
      EXPECT_EQ(LinkTarget(dir / "FILES.LST"), "FILES.LBK");
    }
    if (c.setup == Setup::kBackupLinksToList) {
      EXPECT_EQ(LinkTarget(dir / "FILES.LBK"), "FILES.LST");
    }
  }
}

// The backup has exactly the list's permission bits, whatever the umask and
// whatever an old backup had: it is always a new file. The new list keeps the
// list's bits.
TEST(Backup, AccessFollowsTheList) {
  struct Case {
    unsigned list_mode;
    int old_backup_mode;  // -1: no backup before the run
    unsigned umask;
    unsigned backup_mode;
  };
  const Case cases[] = {
      {0640, -1, 022, 0640},   {0666, -1, 022, 0666},   {0640, -1, 077, 0640},
      {0604, -1, 0, 0604},     {0600, 0666, 022, 0600}, {0640, 0644, 022, 0640},
      {0644, 0600, 022, 0644}, {0604, 0660, 0, 0604},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << "list " << c.list_mode << " old backup "
                                      << c.old_backup_mode << " umask " << c.umask);
    TempDir dir;
    WriteFile(dir / "FILES.LST", kPlain);
    ASSERT_EQ(::chmod((dir / "FILES.LST").c_str(), c.list_mode), 0);
    if (c.old_backup_mode >= 0) {
      WriteFile(dir / "FILES.LBK", "old backup\r\n");
      ASSERT_EQ(::chmod((dir / "FILES.LBK").c_str(), static_cast<mode_t>(c.old_backup_mode)), 0);
    }
    const mode_t saved = ::umask(c.umask);  // the child inherits it
    RunResult r = RunPixdim(dir.path(), {"files.lst", "/t"});
    ::umask(saved);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), kPlain);
    EXPECT_EQ(ModeOf(dir / "FILES.LBK"), c.backup_mode);
    EXPECT_EQ(ModeOf(dir / "FILES.LST"), c.list_mode);
    EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LBK", "FILES.LST"}));
  }
}

// The new list takes the old one's owner and group too, where the run may set
// them.
TEST(Backup, NewListKeepsOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  WriteFile(dir / "FILES.LST", kPlain);
  ASSERT_EQ(::chown((dir / "FILES.LST").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod((dir / "FILES.LST").c_str(), 0640), 0);
  RunResult r = RunPixdim(dir.path(), {"files.lst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain + TaglineLine());
  struct stat st = StatOf(dir / "FILES.LST");
  EXPECT_EQ(st.st_uid, 65534U);
  EXPECT_EQ(st.st_gid, 65534U);
  EXPECT_EQ(st.st_mode & 07777, 0640U);
}

// A list that is a symbolic link stays one: the file it points to is
// rewritten, with its access, and nothing is left beside either.
TEST(Backup, ListThatIsALinkStaysALink) {
  TempDir dir;
  MakeDirectory(dir / "data");
  MakeDirectory(dir / "GIFS");
  WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  const std::string list = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  WriteFile(dir / "data/REAL.LST", list);
  ASSERT_EQ(::chmod((dir / "data/REAL.LST").c_str(), 0604), 0);
  ASSERT_EQ(::symlink("data/REAL.LST", (dir / "FILES.LST").c_str()), 0);
  RunResult r = RunPixdim(dir.path(), {"files.lst", "gifs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(S_ISLNK(StatOf(dir / "FILES.LST").st_mode));
  EXPECT_EQ(LinkTarget(dir / "FILES.LST"), "data/REAL.LST");
  EXPECT_EQ(ReadFile(dir / "data/REAL.LST"),
            "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + TaglineLine());
  EXPECT_EQ(ModeOf(dir / "data/REAL.LST"), 0604U);
  EXPECT_EQ(ReadFile(dir / "FILES.LBK"), list);
  EXPECT_EQ(AllPaths(dir.path()),
            (std::vector<std::string>{"FILES.LBK", "FILES.LST", "GIFS", "GIFS/NAME.GIF", "data",
                                      "data/REAL.LST"}));
}

// The new list is written beside the list and put in its place; a file of
// that name left by a run that was stopped is no obstacle, and none remains.
TEST(Backup, NoTemporaryFileRemains) {
  TempDir dir;
  WriteFile(dir / "FILES.LST", kPlain);
  WriteFile(dir / ".FILES.LST.pixdim-new", "left over\r\n");
  RunResult r = RunPixdim(dir.path(), {"files.lst"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), kPlain + TaglineLine());
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LBK", "FILES.LST"}));
}

}  // namespace
}  // namespace pixdim::testing

#include "host/host.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/e2e.h"

namespace pixdim::host {
namespace {

// Listings are read once per process and kept, and nothing below a
// directory that a kept listing lacks is matched by case. The directories
// that case is matched in are therefore all made before any test runs.
class FreshDirs {
 public:
  FreshDirs() {
    for (int i = 0; i < kCount && !base_.path().empty(); ++i) {
      ::mkdir((base_ / ("case-" + std::to_string(i))).c_str(), 0755);
    }
  }
  // A directory whose parent's listing, once read, holds it; "" when none
  // is left.
  std::string Take() { return next_ < kCount ? base_ / ("case-" + std::to_string(next_++)) : ""; }

 private:
  static constexpr int kCount = 8;
  testing::TempDir base_;
  int next_ = 0;
};

FreshDirs& Fresh() {
  static FreshDirs dirs;
  return dirs;
}

[[maybe_unused]] const bool kFreshDirsMadeBeforeMain = (Fresh(), true);

unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) & 07777U : 0xFFFFU;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs `body` in a child and gives its exit status; -1 when it did not exit.
// `unprivileged` runs it as uid and gid 65534 when the tests run as root
// (status 125 when that cannot be done).
int InChild(const std::function<int()>& body, bool unprivileged = false) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::alarm(10);
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(125);
    }
    ::_exit(body());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(HostTest, HostPathMapsDrivesAndSeparators) {
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"C:\\GIFS", "/GIFS"},
      {"C:GIFS", "/GIFS"},
      {"C:", "/"},
      {"C:\\", "/"},
      {"c:\\GIFS", "/GIFS"},
      {"C:/GIFS", "/GIFS"},
      {"C:\\GIFS\\NAME.GIF", "/GIFS/NAME.GIF"},
      {"C:\\\\GIFS", "/GIFS"},
      {"\\GIFS\\NAME.GIF", "/GIFS/NAME.GIF"},
      {"C:\\TMP", "/tmp"},  // matched without regard to case
      {"c:Tmp", "/tmp"},
      {"NO-SUCH-DIR\\NAME.GIF", "NO-SUCH-DIR/NAME.GIF"},
      {"1:GIFS", "1:GIFS"},  // not a drive letter
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostPath(c.name), c.path) << "HostPath(\"" << c.name << "\")";
  }
}

// A tree in a fresh directory, with names in several cases.
void MakeCaseTree(const std::string& d) {
  ASSERT_EQ(::mkdir((d + "/Gifs").c_str(), 0755), 0);
  for (const char* name :
       {"Sunset.gif", "Both.gif", "both.GIF", "Exact.gif", "EXACT.GIF", "exact.gif"}) {
    testing::WriteFile(d + "/Gifs/" + name, name);
  }
  ASSERT_EQ(::mkdir((d + "/Gifs/Sub").c_str(), 0755), 0);
  testing::WriteFile(d + "/Gifs/Sub/Deep.Gif", "deep");
}

TEST(HostTest, HostPathMatchesCaseComponentByComponent) {
  const std::string d = Fresh().Take();
  ASSERT_FALSE(d.empty()) << "no fresh directory left";
  MakeCaseTree(d);
  struct Case {
    std::string name;  // below d
    std::string path;  // below d
  };
  const Case cases[] = {
      {"GIFS/SUNSET.GIF", "Gifs/Sunset.gif"},
      {"gifs\\sunset.gif", "Gifs/Sunset.gif"},
      {"Gifs/Sunset.gif", "Gifs/Sunset.gif"},
      {"GIFS", "Gifs"},
      {"GIFS\\SUB\\DEEP.GIF", "Gifs/Sub/Deep.Gif"},
      // Neither matches exactly: the first in byte order.
      {"GIFS/BOTH.GIF", "Gifs/Both.gif"},
      {"GIFS/Exact.GIF", "Gifs/EXACT.GIF"},
      // An exact match wins over the others.
      {"GIFS/both.GIF", "Gifs/both.GIF"},
      {"GIFS/exact.gif", "Gifs/exact.gif"},
      {"GIFS/Exact.gif", "Gifs/Exact.gif"},
      {"GIFS/EXACT.GIF", "Gifs/EXACT.GIF"},
      // No match: the name as held.
      {"GIFS/NEW.LST", "Gifs/NEW.LST"},
      {"NOPE/SUNSET.GIF", "NOPE/SUNSET.GIF"},
      {"GIFS/NOPE/DEEP.GIF", "Gifs/NOPE/DEEP.GIF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostPath(d + "/" + c.name), d + "/" + c.path) << "HostPath of " << c.name;
  }
}

TEST(HostTest, Exists) {
  const std::string d = Fresh().Take();
  ASSERT_FALSE(d.empty()) << "no fresh directory left";
  MakeCaseTree(d);
  struct Case {
    std::string name;
    bool exists;
  };
  const Case cases[] = {
      {d + "/GIFS/SUNSET.GIF", true},
      {d + "/gifs", true},
      {d + "/Gifs/Sub", true},
      {d + "/GIFS/LOST.GIF", false},
      {d + "/NOPE/SUNSET.GIF", false},
      {"", false},
      {"/", true},
      {"C:\\TMP", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Exists(c.name), c.exists) << "Exists(\"" << c.name << "\")";
  }
}

TEST(HostTest, FilesTheHostLayerCreatesAreFoundAfterwards) {
  const std::string d = Fresh().Take();
  ASSERT_FALSE(d.empty()) << "no fresh directory left";
  testing::WriteFile(d + "/Sunset.gif", "old");
  // The listing of d is read here, before anything is created.
  ASSERT_EQ(HostPath(d + "/SUNSET.GIF"), d + "/Sunset.gif");

  Handle h = kNoHandle;
  ASSERT_TRUE(OpenWrite(d + "/NEW.LST", 0644, &h).ok());
  ASSERT_TRUE(Close(h).ok());
  ASSERT_TRUE(OpenReadWrite(d + "/RW.LST", &h).ok());
  ASSERT_TRUE(Close(h).ok());
  EXPECT_EQ(HostPath(d + "/new.lst"), d + "/NEW.LST");
  EXPECT_EQ(HostPath(d + "/Rw.Lst"), d + "/RW.LST");
  EXPECT_TRUE(Exists(d + "/New.Lst"));

  // A name that matches an existing file in another case opens that file.
  ASSERT_TRUE(OpenWrite(d + "/SUNSET.GIF", 0644, &h).ok());
  ASSERT_TRUE(Write(h, "new", 3).ok());
  ASSERT_TRUE(Close(h).ok());
  EXPECT_EQ(testing::ReadFile(d + "/Sunset.gif"), "new");
  EXPECT_EQ(Names(d), (std::vector<std::string>{"NEW.LST", "RW.LST", "Sunset.gif"}));

  // A file renamed away is no longer matched.
  std::string temp;
  bool cannot = false;
  ASSERT_TRUE(CreateBeside(d + "/NEW.LST", &h, &temp, &cannot).ok());
  ASSERT_TRUE(Close(h).ok());
  ASSERT_TRUE(Rename(temp, d + "/NEW.LST").ok());
  EXPECT_FALSE(Exists(d + "/.new.lst.PIXDIM-NEW"));
  EXPECT_EQ(HostPath(d + "/.new.lst.PIXDIM-NEW"), d + "/.new.lst.PIXDIM-NEW");
}

TEST(HostTest, OpenWriteGivesACreatedFileTheModeAsked) {
  struct Case {
    mode_t umask;
    unsigned mode;
  };
  const Case cases[] = {{022, 0666}, {077, 0644}, {0, 0600}, {027, 0640}, {0777, 0664}, {0, 0604}};
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = dir / ("F" + std::to_string(i++));
    mode_t old = ::umask(c.umask);
    Handle h = kNoHandle;
    Status s = OpenWrite(path, c.mode, &h);
    ::umask(old);
    ASSERT_TRUE(s.ok()) << s.reason();
    EXPECT_TRUE(Close(h).ok());
    EXPECT_EQ(ModeOf(path), c.mode)
        << std::oct << "mode 0" << c.mode << " under umask 0" << c.umask;
  }
}

TEST(HostTest, OpenWriteNarrowsAnExistingFileAndEmptiesIt) {
  struct Case {
    unsigned own;
    unsigned asked;
    unsigned result;
  };
  const Case cases[] = {
      {0666, 0640, 0640}, {0600, 0644, 0600}, {0750, 0644, 0640},
      {0644, 0644, 0644}, {0604, 0660, 0600},
  };
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "LIST";
  for (const Case& c : cases) {
    testing::WriteFile(path, "old contents");
    ASSERT_EQ(::chmod(path.c_str(), c.own), 0);
    Handle h = kNoHandle;
    Status s = OpenWrite(path, c.asked, &h);
    ASSERT_TRUE(s.ok()) << s.reason();
    EXPECT_EQ(ModeOf(path), c.result) << std::oct << "own 0" << c.own << ", asked 0" << c.asked;
    EXPECT_EQ(testing::ReadFile(path), "")
        << std::oct << "own 0" << c.own << ", asked 0" << c.asked;
    EXPECT_TRUE(Write(h, "new", 3).ok());
    EXPECT_TRUE(Close(h).ok());
    EXPECT_EQ(testing::ReadFile(path), "new");
  }
}

TEST(HostTest, CreateBesideRenameAndSyncDirectory) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string target = dir / "FILES.LST";
  testing::WriteFile(target, "old");
  testing::WriteFile(dir / ".FILES.LST.pixdim-new", "left over from a stopped run");

  Handle h = kNoHandle;
  std::string temp;
  bool cannot = true;
  Status s = CreateBeside(target, &h, &temp, &cannot);
  ASSERT_TRUE(s.ok()) << s.reason();
  EXPECT_EQ(temp, dir / ".FILES.LST.pixdim-new");
  EXPECT_FALSE(cannot);
  EXPECT_EQ(testing::ReadFile(temp), "");
  EXPECT_TRUE(Write(h, "new", 3).ok());
  EXPECT_TRUE(Sync(h).ok());
  EXPECT_TRUE(Close(h).ok());
  EXPECT_TRUE(Rename(temp, target).ok());
  EXPECT_TRUE(SyncDirectoryOf(target).ok());
  EXPECT_EQ(testing::ReadFile(target), "new");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"FILES.LST"});

  s = CreateBeside(dir / "nodir/FILES.LST", &h, &temp, &cannot);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.kind(), ErrorKind::kOther);
  EXPECT_FALSE(cannot);
  EXPECT_FALSE(Rename(dir / "missing", target).ok());
  EXPECT_EQ(testing::ReadFile(target), "new");
  EXPECT_FALSE(SyncDirectoryOf(dir / "nodir/FILES.LST").ok());
}

TEST(HostTest, CreateBesideTellsADirectoryThatRefusesNewFiles) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string target = dir / "FILES.LST";
  testing::WriteFile(target, "old");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // 0: refused and told; 1: refused but not told; 2: created.
  int status = InChild(
      [&] {
        Handle h = kNoHandle;
        std::string temp;
        bool cannot = false;
        if (CreateBeside(target, &h, &temp, &cannot).ok()) return 2;
        return cannot ? 0 : 1;
      },
      /*unprivileged=*/true);
  ::chmod(dir.path().c_str(), 0755);
  if (status == 125) GTEST_SKIP() << "cannot run a child as uid 65534";
  EXPECT_EQ(status, 0);
}

TEST(HostTest, LockExclusive) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string list = dir / "FILES.LST";
  testing::WriteFile(list, "list");
  auto lock_in_child = [&] {
    return InChild([&] {
      Handle h = kNoHandle;
      Status failure;
      return static_cast<int>(LockExclusive(list, &h, &failure));
    });
  };

  Handle lock = kNoHandle;
  Status failure;
  ASSERT_EQ(LockExclusive(list, &lock, &failure), LockResult::kLocked) << failure.reason();
  // flock locks belong to the open file description: a second one is busy,
  // in this process as in another.
  Handle second = kNoHandle;
  EXPECT_EQ(LockExclusive(list, &second, &failure), LockResult::kBusy);
  EXPECT_EQ(lock_in_child(), static_cast<int>(LockResult::kBusy));
  ASSERT_TRUE(Close(lock).ok());
  EXPECT_EQ(lock_in_child(), static_cast<int>(LockResult::kLocked));

  // Held by another process.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  std::fflush(nullptr);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::alarm(10);
    Handle h = kNoHandle;
    Status f;
    char byte = LockExclusive(list, &h, &f) == LockResult::kLocked ? 'L' : 'F';
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'L');
  EXPECT_EQ(LockExclusive(list, &second, &failure), LockResult::kBusy);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  ::waitpid(holder, nullptr, 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
  ASSERT_EQ(LockExclusive(list, &lock, &failure), LockResult::kLocked) << failure.reason();
  EXPECT_TRUE(Close(lock).ok());

  EXPECT_EQ(LockExclusive(dir / "MISSING.LST", &lock, &failure), LockResult::kFailed);
  EXPECT_EQ(failure.kind(), ErrorKind::kNotFound);
  EXPECT_EQ(LockExclusive(dir / "nodir/FILES.LST", &lock, &failure), LockResult::kFailed);
  EXPECT_EQ(failure.kind(), ErrorKind::kOther);
}

}  // namespace
}  // namespace pixdim::host

// Attacks on a run by root over a file area that another user can write: the
// attacker (uid 65534) plants links, files, marks and locks, or swaps names
// while the run goes on. Whatever he does, no file outside the list, its
// backup and the run's own temporary files changes, and nothing of root's
// reaches a file he can read.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

constexpr uid_t kAttacker = 65534;
const std::string kSecret = "root:$6$the-secret-hash:19000:0:99999:7:::\r\n";
const std::string kList =
    "SUNSET.GIF    123456  01-02-93    Sunset over the bay\r\n"
    "                                  seen from the pier\r\n";
const std::string kTagged =
    "SUNSET.GIF    123456  01-02-93    [640x480x256] Sunset over the bay\r\n"
    "                                  seen from the pier\r\n";

struct FileState {
  bool exists = false;
  bool link = false;
  std::string bytes;
  unsigned mode = 0;
  uid_t owner = 0;

  bool operator==(const FileState&) const = default;
};

// Read through the one descriptor it describes: the attacker may swap the
// name for a link at any moment, and the test, as root, must not follow it.
FileState StateOf(const std::string& path) {
  FileState state;
  struct stat st {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (::lstat(path.c_str(), &st) != 0) return state;
  } else if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return state;
  }
  state.exists = true;
  state.link = S_ISLNK(st.st_mode);
  state.mode = static_cast<unsigned>(st.st_mode) & 07777U;
  state.owner = st.st_uid;
  if (fd >= 0 && S_ISREG(st.st_mode)) {
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      state.bytes.append(buffer, static_cast<std::size_t>(n));
    }
  }
  if (fd >= 0) ::close(fd);
  return state;
}

std::string Show(const FileState& s) {
  if (!s.exists) return "(none)";
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", s.mode);
  return std::string(s.link ? "link" : "file") + " mode " + mode + " owner " +
         std::to_string(s.owner) + " bytes " + ::testing::PrintToString(s.bytes.substr(0, 60));
}

// Runs `body` as the attacker; it reports failure by returning non-zero.
void AsAttacker(const std::function<int()>& body) {
  ChildOutcome child = InChild([&](std::string&) { return body(); }, /*unprivileged=*/true);
  ASSERT_EQ(child.status, 0) << "the attacker's setup failed";
}

// The attacker at work beside the runs, in a loop, until he is stopped.
class Swapper {
 public:
  explicit Swapper(const std::function<void()>& step) {
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kAttacker, kAttacker, kAttacker) != 0 ||
          ::setresuid(kAttacker, kAttacker, kAttacker) != 0) {
        ::_exit(125);
      }
      for (;;) step();
    }
  }
  ~Swapper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  pid_t pid_ = -1;
};

// A file area the attacker may write, holding root's list and images; and,
// outside it, a file of root's that only root may read.
class Area {
 public:
  Area() {
    ::chmod(dir_.path().c_str(), 0755);
    WriteFile(victim(), kSecret);
    ::chmod(victim().c_str(), 0600);
    MakeDirectory(area());
    ::chown(area().c_str(), kAttacker, kAttacker);
    ::chmod(area().c_str(), 0755);
    MakeDirectory(area() + "/GIFS");
    ::chmod((area() + "/GIFS").c_str(), 0755);
    WriteFile(area() + "/GIFS/SUNSET.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(list(), kList);
    ::chmod(list().c_str(), 0644);
    victim_before_ = StateOf(victim());
  }

  std::string area() const { return dir_ / "area"; }
  std::string list() const { return area() + "/FILES.LST"; }
  std::string backup() const { return area() + "/FILES.LBK"; }
  std::string victim() const { return dir_ / "victim"; }
  std::string root_only(const std::string& name) const { return dir_ / name; }

  RunResult RunAsRoot(std::vector<std::string> args = {"files.lst", "gifs"}) const {
    return RunPixdim(area(), std::move(args));
  }

  // The victim as it was, and nothing of it in a file the attacker can read.
  void ExpectVictimSafe(const std::string& what) const {
    EXPECT_EQ(StateOf(victim()), victim_before_)
        << what << ": the victim is now " << Show(StateOf(victim()));
    EXPECT_EQ(Leaks(), "") << what;
  }

  // Files of the area that the attacker can read and that hold the secret.
  std::string Leaks() const {
    std::string leaks;
    for (const std::string& dir : {area(), area() + "/GIFS"}) {
      for (const std::string& name : ListDirectory(dir)) {
        FileState s = StateOf(dir + "/" + name);
        bool readable = s.owner == kAttacker || (s.mode & 0004U) != 0;
        if (!s.link && readable && s.bytes.find("the-secret-hash") != std::string::npos) {
          leaks += dir + "/" + name + " ";
        }
      }
    }
    return leaks;
  }

 private:
  TempDir dir_;
  FileState victim_before_;
};

// ---------------------------------------------------------------------------
// Planted files, links, marks and locks.

TEST(Attack, PlantedLinksFilesMarksAndLocks) {
  struct Case {
    const char* what;
    std::function<void(Area&)> plant;  // as the attacker, before the run
    int status;
    std::string err;   // how standard error begins; "" for nothing at all
    std::string list;  // the list's bytes afterwards
  };
  const std::string refused_link = "a symbolic link owned by another user";
  const Case cases[] = {
      {"a link to the victim planted as the backup",
       [](Area& a) {
         AsAttacker([&] { return ::symlink(a.victim().c_str(), a.backup().c_str()); });
       },
       1,
       "pixdim: FILES.LBK: the backup's name is held by a symbolic link of nobody (uid 65534), "
       "which is not replaced; move it away and run again; FILES.LST is unchanged",
       kList},
      {"the list replaced by a link to the victim",
       [](Area& a) {
         AsAttacker([&] {
           return ::rename(a.list().c_str(), (a.area() + "/old").c_str()) |
                  ::symlink(a.victim().c_str(), a.list().c_str());
         });
       },
       1, "pixdim: FILES.LST: cannot open: " + refused_link, ""},
      {"the list a link to the victim, and a backup of the attacker's waiting for it",
       [](Area& a) {
         AsAttacker([&] {
           int fd = ::open(a.backup().c_str(), O_WRONLY | O_CREAT, 0666);
           return ::rename(a.list().c_str(), (a.area() + "/old").c_str()) |
                  ::symlink(a.victim().c_str(), a.list().c_str()) | ::fchmod(fd, 0666) |
                  ::close(fd);
         });
       },
       1, "pixdim: FILES.LST: cannot open: " + refused_link, ""},
      {"the list a dangling link to where root may create files",
       [](Area& a) {
         AsAttacker([&] {
           return ::rename(a.list().c_str(), (a.area() + "/old").c_str()) |
                  ::symlink(a.root_only("made-by-root").c_str(), a.list().c_str());
         });
       },
       1, "pixdim: FILES.LST: cannot open: " + refused_link, ""},
      {"a mark planted on the attacker's own list, with the backup a link to the victim",
       [](Area& a) {
         AsAttacker([&] {
           int rc = ::rename(a.list().c_str(), (a.area() + "/old").c_str());
           int fd = ::open(a.list().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           rc |= fd < 0 ? -1
                        : static_cast<int>(::write(fd, kList.data(), kList.size())) -
                              static_cast<int>(kList.size());
           rc |= ::fsetxattr(fd, "user.pixdim.incomplete", "1", 1, 0);
           rc |= ::close(fd);
           return rc | ::symlink(a.victim().c_str(), a.backup().c_str());
         });
       },
       0, "pixdim: FILES.LST: marked as left half rewritten", kTagged + TaglineLine()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    c.plant(a);
    RunResult r = a.RunAsRoot();
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
    EXPECT_EQ(r.out.find("SECRET"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("root:$6$"), std::string::npos) << r.out;
    if (!c.list.empty()) {
      EXPECT_EQ(ReadFile(a.list()), c.list);
    }
    if (c.status == 0) {
      EXPECT_FALSE(StateOf(a.backup()).link) << "the backup was written through a link";
    }
    a.ExpectVictimSafe(c.what);
    EXPECT_FALSE(PathExists(a.root_only("made-by-root")));
  }
}

// With the attacker holding flock(2) `operation` on `path` (opened with
// `flags`), root's run on the area's list goes on and tags it.
void ExpectRunDespiteAttackersLock(const Area& a, const std::string& path, int flags,
                                   int operation) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  Swapper holder([&] {
    static bool locked = false;
    if (!locked) {
      int fd = ::open(path.c_str(), flags);
      locked = fd >= 0 && ::flock(fd, operation) == 0;
      (void)!::write(ready[1], locked ? "L" : "F", 1);
    }
    ::pause();
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'L');
  RunResult r = a.RunAsRoot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(a.list()), kTagged + TaglineLine());
  ::close(ready[0]);
  ::close(ready[1]);
}

// A reader's lock on the list is no run's lock, and does not stop the run.
TEST(Attack, AReadersLockOnTheListDoesNotStopTheRun) {
  Area a;
  ExpectRunDespiteAttackersLock(a, a.list(), O_RDONLY, LOCK_SH);
}

// Watches files for being opened.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<std::string>& paths) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (const std::string& path : paths) ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  bool Opened() const {
    char buffer[4096];
    return ::read(fd_, buffer, sizeof buffer) > 0;
  }

 private:
  int fd_ = -1;
};

// Image names that lead to a FIFO or a device are never opened, through a
// link of the attacker's or of root's, and whatever the listing says.
TEST(Attack, ImagesThatAreLinksToFifosAndDevices) {
  Area a;
  const std::string gifs = a.area() + "/GIFS";
  ::chown(gifs.c_str(), kAttacker, kAttacker);
  const std::string fifo = a.root_only("fifo");
  const std::string device = a.root_only("null");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  AsAttacker([&] {
    return ::symlink(fifo.c_str(), (gifs + "/PIPE.GIF").c_str()) |
           ::symlink(device.c_str(), (gifs + "/DEV.GIF").c_str()) |
           ::symlink("/dev/ptmx", (gifs + "/PTMX.GIF").c_str());
  });
  ASSERT_EQ(::symlink(fifo.c_str(), (gifs + "/ROOTPIPE.GIF").c_str()), 0);
  ASSERT_EQ(::symlink(device.c_str(), (gifs + "/ROOTDEV.GIF").c_str()), 0);
  std::string list;
  for (const char* name : {"PIPE.GIF", "DEV.GIF", "PTMX.GIF", "ROOTPIPE.GIF", "ROOTDEV.GIF"}) {
    list += std::string(name) + std::string(14 - std::string(name).size(), ' ') +
            "100     01-02-93    Not a picture\r\n";
  }
  WriteFile(a.list(), list);
  OpenWatch watch({fifo, device});
  RunResult r = a.RunAsRoot();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(watch.Opened()) << "a FIFO or device was opened";
  for (const char* name : {"PIPE.GIF", "DEV.GIF", "PTMX.GIF", "ROOTPIPE.GIF", "ROOTDEV.GIF"}) {
    EXPECT_NE(r.out.find("GIFS/" + std::string(name) + " is not a valid file name."),
              std::string::npos)
        << name << "\n"
        << r.out;
  }
  EXPECT_EQ(ReadFile(a.list()), list + TaglineLine());
}

// Names chosen to pile up in one place of the listing: many that differ only
// in case, in the image directory and in the list's own. The run must not take
// time that grows with their square.
TEST(Attack, NamesThatDifferOnlyInCase) {
  struct Case {
    const char* what;
    std::string directory;  // below the area
    int count;
  };
  const Case cases[] = {
      {"160,000 in the image directory", "GIFS", 160000},
      {"80,000 in the list's directory", "", 80000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    const std::string dir = c.directory.empty() ? a.area() : a.area() + "/" + c.directory;
    const std::string stem = "abcdefghijklmnopqr.gif";
    for (int i = 0; i < c.count; ++i) {
      std::string name = stem;
      for (int bit = 0; bit < 18; ++bit) {
        if ((i >> bit) & 1) name[static_cast<std::size_t>(bit)] = static_cast<char>(name[bit] - 32);
      }
      int fd = ::open((dir + "/" + name).c_str(), O_WRONLY | O_CREAT, 0644);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
    const auto start = std::chrono::steady_clock::now();
    RunResult r = a.RunAsRoot(c.directory.empty() ? std::vector<std::string>{"files.lst"}
                                                  : std::vector<std::string>{"files.lst", "gifs"});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.status, 0) << r.err;
    // Distinct names take well under a second here; the square of these
    // counts would take minutes.
    EXPECT_LT(took, std::chrono::seconds(30));
    std::cout << "[ figures  ] " << c.what << ": "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  }
}

// Names an uploader chose, with ESC and BEL in them, reach the console
// escaped, so that they cannot drive the sysop's terminal; the dry run's diff
// keeps them as they are, for patch.
TEST(Attack, ControlBytesInNamesAreShownEscaped) {
  Area a;
  const std::string gifs = a.area() + "/GIFS";
  ::chown(gifs.c_str(), kAttacker, kAttacker);
  // Not in the image directory; and there, but no picture.
  const std::string missing = "\x1b]0;x\x07.GIF";
  const std::string planted = "\x1b[2J\x07.GIF";
  AsAttacker([&] {
    int fd = ::open((gifs + "/" + planted).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd < 0 ? 1 : static_cast<int>(::write(fd, "not a picture", 13) != 13) | ::close(fd);
  });
  const std::string list = missing + std::string(14 - missing.size(), ' ') +
                           "100     01-02-93    Set the title\r\n" + planted +
                           std::string(14 - planted.size(), ' ') +
                           "100     01-02-93    Clear the screen\r\n" + kList;
  WriteFile(a.list(), list);
  RunResult dry = a.RunAsRoot({"-n", "files.lst", "gifs"});
  RunResult diff_alone = a.RunAsRoot({"-n", "-q", "files.lst", "gifs"});
  RunResult r = a.RunAsRoot();
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string lines =
      "GIFS/\\x1B]0;x\\x07.GIF is not a valid file name.\n"
      "GIFS/\\x1B[2J\\x07.GIF is not a valid GIF.\n";
  EXPECT_EQ(r.out, lines);
  EXPECT_TRUE(dry.out.starts_with(lines)) << dry.out;
  // The diff alone, raw bytes and all, turns the list into the real run's.
  EXPECT_NE(diff_alone.out.find(planted), std::string::npos) << diff_alone.out;
  std::string applied;
  std::string error;
  ASSERT_TRUE(ApplyUnifiedDiff(LinesText(DosLines(list)), diff_alone.out, &applied, &error))
      << error << "\n"
      << diff_alone.out;
  EXPECT_EQ(applied, LinesText(DosLines(ReadFile(a.list()))));
  // A message on standard error names the list as it is, escaped too.
  const std::string odd = a.area() + "/\x1b[5m.LST";
  RunResult refused = a.RunAsRoot({"\x1b[5m.LST", "gifs"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(refused.err.starts_with("pixdim: \\x1B[5M.LST: no such list")) << refused.err;
  for (const std::string& shown : {r.out + r.err, refused.out + refused.err, dry.err}) {
    for (char c : shown) {
      EXPECT_FALSE((c >= 0 && c < 0x20 && c != '\n') || c == 0x7F)
          << "a control byte reached the console: " << ::testing::PrintToString(shown);
    }
  }
}

// A list made huge costs nothing: it is refused before a byte is read,
// whatever its size on disk, and nothing is created.
TEST(Attack, AListOverTheSizeLimitIsRefusedUnread) {
  struct Case {
    const char* what;
    long long size;  // sparse, of the attacker's making
    std::vector<std::string> options;
    std::string err;
  };
  const Case cases[] = {
      {"a 15 TiB sparse list",
       15LL << 40,
       {},
       "pixdim: FILES.LST: 16492674416640 bytes, over the limit of 268435456 (--max-size); "
       "nothing was read; FILES.LST is unchanged\n"},
      {"one byte over the limit",
       1025,
       {"--max-size=1K"},
       "pixdim: FILES.LST: 1025 bytes, over the limit of 1024 (--max-size); nothing was read; "
       "FILES.LST is unchanged\n"},
      {"the same in a dry run",
       1025,
       {"-n", "--max-size", "1k"},
       "pixdim: FILES.LST: 1025 bytes, over the limit of 1024 (--max-size); nothing was read; "
       "FILES.LST is unchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    AsAttacker([&] {
      const std::string attackers = a.area() + "/attackers.lst";
      int fd = ::open(attackers.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      int rc = fd < 0 ? 1 : ::ftruncate(fd, c.size) | ::close(fd);
      return rc | ::rename(attackers.c_str(), a.list().c_str());
    });
    struct stat st {};
    if (::lstat(a.list().c_str(), &st) != 0 || st.st_uid != kAttacker) {
      GTEST_SKIP() << "no file of that size can be made here";
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"files.lst", "gifs"});
    RunResult r = a.RunAsRoot(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(ListDirectory(a.area()), (std::vector<std::string>{"FILES.LST", "GIFS"}));
  }
}

// ---------------------------------------------------------------------------
// Hard links, on a system that lets anyone link any file
// (fs.protected_hardlinks=0): set for the test, put back after it.

class UnprotectedHardLinks {
 public:
  UnprotectedHardLinks() {
    std::ifstream in(kSetting);
    if (!(in >> before_)) return;
    set_ = Write("0");
  }
  ~UnprotectedHardLinks() {
    if (set_) Write(before_);
  }
  UnprotectedHardLinks(const UnprotectedHardLinks&) = delete;
  UnprotectedHardLinks& operator=(const UnprotectedHardLinks&) = delete;
  bool set() const { return set_; }

 private:
  static constexpr const char* kSetting = "/proc/sys/fs/protected_hardlinks";
  static bool Write(const std::string& value) {
    std::ofstream out(kSetting);
    out << value << '\n';
    out.close();
    return static_cast<bool>(out);
  }
  std::string before_;
  bool set_ = false;
};

// The area made immutable, so that no file can be made in it and the run
// rewrites in place; undone when it goes.
class Immutable {
 public:
  explicit Immutable(const std::string& path) : path_(path) { set_ = Flag(FS_IMMUTABLE_FL); }
  ~Immutable() {
    if (set_) Flag(0);
  }
  Immutable(const Immutable&) = delete;
  Immutable& operator=(const Immutable&) = delete;
  bool set() const { return set_; }

 private:
  bool Flag(int value) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = (flags & ~FS_IMMUTABLE_FL) | value;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
  }
  std::string path_;
  bool set_ = false;
};

// The attacker's own copy of the list, in place of root's.
int PlantOwnList(Area& a) {
  int rc = ::rename(a.list().c_str(), (a.area() + "/old").c_str());
  int fd = ::open(a.list().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return -1;
  rc |= static_cast<int>(::write(fd, kList.data(), kList.size())) - static_cast<int>(kList.size());
  return rc | ::close(fd);
}

TEST(Attack, HardLinksPlantedInTheArea) {
  UnprotectedHardLinks unprotected;
  if (!unprotected.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set to 0 here";
  struct Case {
    const char* what;
    std::function<void(Area&)> plant;  // the attacker's work, and root's before it
    bool in_place;                     // the area immutable once planted
    std::vector<std::string> args;
    int status;
    std::string err;   // how standard error begins
    std::string list;  // the list's bytes afterwards; "" for no check
  };
  const std::vector<std::string> run = {"files.lst", "gifs"};
  const Case cases[] = {
      {"a hard link of root's link to the victim planted as the list",
       [](Area& a) {
         ASSERT_EQ(::symlink(a.victim().c_str(), a.root_only("rootlink").c_str()), 0);
         AsAttacker([&] {
           return ::rename(a.list().c_str(), (a.area() + "/old").c_str()) |
                  ::link(a.root_only("rootlink").c_str(), a.list().c_str());
         });
       },
       false, run, 1,
       "pixdim: FILES.LST: cannot open: a symbolic link with 2 names (hard links), which is "
       "never followed; nothing was changed",
       ""},
      {"a hard link of the victim planted as the list, for a dry run",
       [](Area& a) {
         AsAttacker([&] {
           return ::rename(a.list().c_str(), (a.area() + "/old").c_str()) |
                  ::link(a.victim().c_str(), a.list().c_str());
         });
       },
       false,
       {"-n", "files.lst", "gifs"},
       1,
       "pixdim: FILES.LST: cannot open: the list has 2 names (hard links) and others may write "
       "its directory",
       ""},
      {"in place, a hard link of the victim planted as the backup",
       [](Area& a) { AsAttacker([&] { return ::link(a.victim().c_str(), a.backup().c_str()); }); },
       true, run, 1,
       "pixdim: FILES.LBK: cannot write the backup: it has 2 names (hard links), and is not "
       "written through; FILES.LST is unchanged",
       kList},
      {"in place, the attacker's own list, with a hard link of the victim as its backup",
       [](Area& a) {
         AsAttacker(
             [&] { return PlantOwnList(a) | ::link(a.victim().c_str(), a.backup().c_str()); });
       },
       true, run, 1, "pixdim: FILES.LBK: cannot write the backup: ", kList},
      {"a mark on root's list, with a hard link of the victim as its backup",
       [](Area& a) {
         ASSERT_EQ(::setxattr(a.list().c_str(), "user.pixdim.incomplete", "1", 1, 0), 0);
         AsAttacker([&] { return ::link(a.victim().c_str(), a.backup().c_str()); });
       },
       false, run, 0,
       "pixdim: FILES.LST: marked as left half rewritten by an earlier run, but FILES.LBK is no "
       "backup to restore it from (it has 2 names, hard links, and may be any file)",
       kTagged + TaglineLine()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    c.plant(a);
    std::optional<Immutable> frozen;
    if (c.in_place) {
      frozen.emplace(a.area());
      if (!frozen->set()) {
        std::cout << "[ skipped  ] " << c.what << ": the file system takes no immutable flag\n";
        continue;
      }
    }
    RunResult r = a.RunAsRoot(c.args);
    frozen.reset();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    EXPECT_EQ(r.out.find("the-secret-hash"), std::string::npos) << r.out;
    if (!c.list.empty()) {
      EXPECT_EQ(ReadFile(a.list()), c.list);
    }
    a.ExpectVictimSafe(c.what);
  }
}

// ---------------------------------------------------------------------------
// Root's run on another user's list does the work as that user.

// The child that a run by root makes, once it is there.
pid_t ChildOf(pid_t parent) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const std::string& entry : ListDirectory("/proc")) {
      if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status("/proc/" + entry + "/status");
      for (std::string line; std::getline(status, line);) {
        if (line == "PPid:\t" + std::to_string(parent)) return std::stoi(entry);
      }
    }
    ::usleep(100);
  }
  return -1;
}

std::string StatusLine(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key + ":")) return line.substr(key.size() + 2);
  }
  return "";
}

std::string LinkAt(const std::string& path) {
  char target[4096];
  ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  return n < 0 ? "" : std::string(target, static_cast<std::size_t>(n));
}

// Waits until root's run's child has become the list's owner's, with the
// caller's environment gone: it may have been seen just after it was made.
void WaitUntilHis(pid_t child) {
  const std::string environ_path = "/proc/" + std::to_string(child) + "/environ";
  const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < settled &&
         (StatusLine(child, "Uid").starts_with("0\t") ||
          ReadFile(environ_path).find("PIXDIM_SECRET_TOKEN") != std::string::npos)) {
    ::usleep(100);
  }
}

TEST(Attack, RootsRunOnTheAttackersListIsHis) {
  {
    SCOPED_TRACE("his list names an image only root may read");
    Area a;
    WriteFile(a.area() + "/GIFS/PRIVATE.GIF", GifHeader(1024, 768, 0xF7));
    ::chmod((a.area() + "/GIFS/PRIVATE.GIF").c_str(), 0600);
    const std::string list = "PRIVATE.GIF   123456  01-02-93    Root's own picture\r\n";
    AsAttacker([&] {
      int rc = ::rename(a.list().c_str(), (a.area() + "/old").c_str());
      int fd = ::open(a.list().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      rc |= static_cast<int>(::write(fd, list.data(), list.size())) - static_cast<int>(list.size());
      return rc | ::close(fd);
    });
    RunResult r = a.RunAsRoot();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "GIFS/PRIVATE.GIF is not a valid file name.\n");
    EXPECT_EQ(ReadFile(a.list()), list + TaglineLine());
    EXPECT_EQ(StateOf(a.list()).owner, kAttacker);
    EXPECT_EQ(StateOf(a.backup()).owner, kAttacker);
  }
  SCOPED_TRACE("what the child holds");
  Area a;
  std::string list;
  // Long enough that the child is looked at while it works.
  for (int i = 0; i < 300000; ++i) list += kList;
  AsAttacker([&] { return PlantOwnList(a); });
  WriteFile(a.list(), list);
  RunOptions options;
  options.cwd = a.area();
  options.args = {"files.lst", "gifs"};
  options.env = {{"PIXDIM_SECRET_TOKEN", "the-secret-hash"}};
  Child run(options);
  const pid_t child = ChildOf(run.pid());
  ASSERT_GT(child, 0) << "no child was seen";
  const std::string proc = "/proc/" + std::to_string(child);
  WaitUntilHis(child);
  EXPECT_EQ(StatusLine(child, "Uid"), "65534\t65534\t65534\t65534");
  EXPECT_EQ(StatusLine(child, "Gid"), "65534\t65534\t65534\t65534");
  EXPECT_EQ(StatusLine(child, "CapEff"), "0000000000000000");
  EXPECT_EQ(ReadFile(proc + "/environ").find("PIXDIM_SECRET_TOKEN"), std::string::npos)
      << "the caller's environment";
  EXPECT_EQ(LinkAt(proc + "/fd/0"), "/dev/null");
  EXPECT_TRUE(LinkAt(proc + "/fd/1").starts_with("pipe:")) << LinkAt(proc + "/fd/1");
  EXPECT_TRUE(LinkAt(proc + "/fd/2").starts_with("pipe:")) << LinkAt(proc + "/fd/2");
  for (const std::string& fd : ListDirectory(proc + "/fd")) {
    EXPECT_FALSE(LinkAt(proc + "/fd/" + fd).starts_with("/run/pixdim")) << "the lock, as " << fd;
  }
  EXPECT_NE(::getsid(child), ::getsid(run.pid())) << "the child shares the caller's terminal";
  // A termination request to root's run ends the child's, which puts
  // everything back, and both end by it.
  run.Signal(SIGTERM);
  RunResult r = run.Wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(ReadFile(a.list()), list);
  // The backup may be complete by then; no file of the run's is left.
  if (PathExists(a.backup())) {
    EXPECT_EQ(ReadFile(a.backup()), list);
  }
  ::unlink(a.backup().c_str());
  EXPECT_EQ(ListDirectory(a.area()), (std::vector<std::string>{"FILES.LST", "GIFS", "old"}))
      << r.err;
  {
    // He may stop his run, but cannot keep root's waiting for it.
    Child again(options);
    const pid_t second = ChildOf(again.pid());
    ASSERT_GT(second, 0);
    WaitUntilHis(second);
    AsAttacker([&] { return ::kill(second, SIGSTOP); });
    RunResult stopped = again.Wait();
    EXPECT_EQ(stopped.status, 1);
    EXPECT_TRUE(
        stopped.err.ends_with("pixdim: FILES.LST: the run as its owner, nobody (uid "
                              "65534), was stopped by another process, and was made to "
                              "end\n"))
        << stopped.err;
  }
}

// What root's run on another user's list prints, and how it ends, are what
// that user's own run gives.
TEST(Attack, RootsRunOnAnotherUsersListSaysWhatHisOwnWould) {
  const std::string list = kList + "MISSING.GIF   1       01-02-93    Gone\r\n" +
                           "SUNSET.GIF    1       01-02-93    " + std::string(60, 'x') + "\r\n";
  struct Outcome {
    RunResult run;
    std::string list;
    std::string backup;
  };
  auto outcome = [&](bool as_root, std::vector<std::string> args) {
    Area a;
    AsAttacker([&] { return PlantOwnList(a); });
    WriteFile(a.list(), list);
    RunOptions options;
    options.cwd = a.area();
    options.args = std::move(args);
    options.unprivileged = !as_root;
    Outcome o{pixdim::testing::Run(options), ReadFile(a.list()),
              PathExists(a.backup()) ? ReadFile(a.backup()) : "(none)"};
    return o;
  };
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "files.lst", "gifs"},
                                               {"-n", "files.lst", "gifs"},
                                               {"files.lst", "nosuchdir"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Outcome root = outcome(true, args);
    Outcome own = outcome(false, args);
    EXPECT_EQ(root.run.status, own.run.status);
    EXPECT_EQ(root.run.out, own.run.out);
    EXPECT_EQ(root.run.err, own.run.err);
    EXPECT_EQ(root.list, own.list);
    EXPECT_EQ(root.backup, own.backup);
  }
}

// ---------------------------------------------------------------------------
// Names planted beside the list.

TEST(Attack, NamesPlantedBesideTheList) {
  struct Case {
    const char* what;
    std::function<void(Area&)> plant;
    std::string err;  // all of standard error
  };
  const Case cases[] = {
      {"an uploader's FILES.LST beside the sysop's files.lst",
       [](Area& a) {
         ASSERT_EQ(::rename(a.list().c_str(), (a.area() + "/files.lst").c_str()), 0);
         AsAttacker([&] {
           int fd = ::open(a.list().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           return static_cast<int>(::write(fd, kList.data(), kList.size())) -
                  static_cast<int>(kList.size()) + ::close(fd);
         });
       },
       "pixdim: FILES.LST: more than one file has this name but for case (FILES.LST and "
       "files.lst); rename or remove the one that is not to be used; FILES.LST is unchanged\n"},
      {"an uploader's files.lbk beside the sysop's FILES.LBK",
       [](Area& a) {
         WriteFile(a.backup(), kList);
         AsAttacker([&] {
           int fd = ::open((a.area() + "/files.lbk").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           return ::close(fd);
         });
       },
       "pixdim: FILES.LBK: more than one file has this name but for case (FILES.LBK and "
       "files.lbk); rename or remove the one that is not to be used; FILES.LST is unchanged\n"},
      {"a directory planted as FILES.LBK",
       [](Area& a) { AsAttacker([&] { return ::mkdir(a.backup().c_str(), 0755); }); },
       "pixdim: FILES.LBK: the backup's name is held by a directory of nobody (uid 65534), "
       "which is not replaced; move it away and run again; FILES.LST is unchanged\n"},
      {"a file of the attacker's planted as FILES.LBK",
       [](Area& a) {
         AsAttacker([&] {
           int fd = ::open(a.backup().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
           return ::fchmod(fd, 0666) | ::close(fd);
         });
       },
       "pixdim: FILES.LBK: the backup's name is held by a file of nobody (uid 65534), which is "
       "not replaced; move it away and run again; FILES.LST is unchanged\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    c.plant(a);
    const std::string before = TreeContents(a.area());
    RunResult r = a.RunAsRoot();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(TreeContents(a.area()), before);
    a.ExpectVictimSafe(c.what);
  }
}

// ---------------------------------------------------------------------------
// The lock.

// Anyone who may read the list's directory may lock it: that is no run's
// lock, and stops no run.
TEST(Attack, TheAttackerLocksTheListsDirectory) {
  Area a;
  ExpectRunDespiteAttackersLock(a, a.area(), O_RDONLY | O_DIRECTORY, LOCK_EX);
}

// ---------------------------------------------------------------------------
// Races, run many times with the attacker swapping names beside the run.

constexpr int kRaceRuns = 200;

// While the backup is written, the attacker renames a link to the victim over
// the list, and puts the list back, again and again.
TEST(Attack, ALinkRenamedOverTheListDuringTheRun) {
  Area a;
  // A list long enough that the runs are often caught in the middle.
  std::string list;
  for (int i = 0; i < 20000; ++i) list += kList;
  WriteFile(a.list(), list);
  const std::string held = a.area() + "/held";
  const std::string link = a.area() + "/link";
  Swapper swapper([&] {
    ::rename(a.list().c_str(), held.c_str());
    ::symlink(a.victim().c_str(), link.c_str());
    ::rename(link.c_str(), a.list().c_str());
    ::usleep(static_cast<useconds_t>(::random() % 300));
    ::rename(held.c_str(), a.list().c_str());
    ::usleep(static_cast<useconds_t>(::random() % 300));
  });
  int completed = 0;
  int wins = 0;
  for (int run = 0; run < kRaceRuns; ++run) {
    RunResult r = a.RunAsRoot();
    if (r.status == 0) ++completed;
    if (StateOf(a.victim()).bytes != kSecret || !a.Leaks().empty()) ++wins;
  }
  std::cout << "[ figures  ] a link renamed over the list: " << kRaceRuns << " runs, " << completed
            << " completed, " << wins << " won by the attacker\n";
  EXPECT_EQ(wins, 0);
  a.ExpectVictimSafe("after the races");
}

// A sticky, world-writable area: the attacker makes the backup beforehand, to
// read the sysop's list from it, and truncates it during the run, to cut the
// new list short. The backup's name is then a file of his, which the runs
// refuse to replace: they leave the list as it is, and nothing leaks.
TEST(Attack, ABackupMadeBeforehandInAStickyArea) {
  Area a;
  ::chown(a.area().c_str(), 0, 0);
  ::chmod(a.area().c_str(), 01777);
  std::string list;
  for (int i = 0; i < 5000; ++i) list += kList;
  list += "SECRET.TXT    1       01-02-93    the-secret-hash of the sysop's own list\r\n";
  int fd = -1;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::string expected;
  {
    TempDir reference;
    WriteFile(reference / "FILES.LST", list);
    MakeDirectory(reference / "GIFS");
    WriteFile(reference / "GIFS/SUNSET.GIF", GifHeader(640, 480, 0xF7));
    ASSERT_EQ(RunPixdim(reference.path(), {"files.lst", "gifs"}).status, 0);
    expected = ReadFile(reference / "FILES.LST");
  }
  Swapper attacker([&] {
    if (fd < 0) {
      fd = ::open(a.backup().c_str(), O_RDWR | O_CREAT, 0666);
      ::fchmod(fd, 0666);
      (void)!::write(ready[1], "R", 1);
    }
    ::ftruncate(fd, 0);
    ::truncate(a.backup().c_str(), 0);
    int again = ::open(a.backup().c_str(), O_WRONLY | O_TRUNC);
    if (again >= 0) ::close(again);
    // What he can read of the backup, kept where the test looks for leaks.
    char buffer[65536];
    ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      int keep = ::open((a.area() + "/kept").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      (void)!::write(keep, buffer, static_cast<std::size_t>(n));
      ::close(keep);
    }
  });
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  int cut = 0;
  int leaked = 0;
  for (int run = 0; run < kRaceRuns; ++run) {
    WriteFile(a.list(), list);
    ::chmod(a.list().c_str(), 0600);
    RunResult r = a.RunAsRoot();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(
        r.err.starts_with("pixdim: FILES.LBK: the backup's name is held by a file of "
                          "nobody (uid 65534)"))
        << r.err;
    const std::string now = ReadFile(a.list());
    if (now != expected && now != list) ++cut;
    FileState kept = StateOf(a.area() + "/kept");
    if (kept.bytes.find("the-secret-hash") != std::string::npos) ++leaked;
    FileState backup = StateOf(a.backup());
    const bool his = backup.owner == kAttacker || (backup.mode & 0044U) != 0;
    if (his && backup.bytes.find("the-secret-hash") != std::string::npos) ++leaked;
  }
  std::cout << "[ figures  ] a backup made beforehand in a sticky area: " << kRaceRuns
            << " runs, the list cut short " << cut << " times, leaked " << leaked << " times\n";
  EXPECT_EQ(cut, 0);
  EXPECT_EQ(leaked, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// Two lists that share a backup, run at the same moment again and again,
// while the attacker locks and unlocks the list's directory: the runs wait
// for each other, none is stopped by him, and each backup is one whole list.
TEST(Attack, RunsAtTheSameMomentWhileTheAttackerLocksTheDirectory) {
  Area a;
  std::string files;
  std::string old;
  for (int i = 0; i < 2000; ++i) files += kList;
  for (int i = 0; i < 2000; ++i) old += kTagged;
  WriteFile(a.list(), files);
  WriteFile(a.area() + "/FILES.OLD", old);
  const std::string files_done = [&] {
    std::string done;
    for (int i = 0; i < 2000; ++i) done += kTagged;
    return done + TaglineLine();
  }();
  const std::string old_done = old + TaglineLine();
  Swapper locker([&] {
    int fd = ::open(a.area().c_str(), O_RDONLY | O_DIRECTORY);
    ::flock(fd, LOCK_EX);
    ::usleep(static_cast<useconds_t>(::random() % 2000));
    ::close(fd);
    ::usleep(static_cast<useconds_t>(::random() % 200));
  });
  int failed = 0;
  int torn = 0;
  std::string first_failure;
  for (int run = 0; run < kRaceRuns / 2; ++run) {
    RunOptions options;
    options.cwd = a.area();
    options.args = {"-q", "files.lst", "gifs"};
    RunOptions other = options;
    other.args = {"-q", "files.old", "gifs"};
    Child one(options);
    Child two(other);
    for (Child* child : {&one, &two}) {
      RunResult r = child->Wait();
      if (r.status != 0) {
        ++failed;
        if (first_failure.empty()) first_failure = r.err;
      }
    }
    const std::string backup = ReadFile(a.backup());
    if (ReadFile(a.list()) != files_done || ReadFile(a.area() + "/FILES.OLD") != old_done ||
        (backup != files && backup != files_done && backup != old && backup != old_done)) {
      ++torn;
    }
  }
  std::cout << "[ figures  ] two runs at a time on one directory, the attacker locking it: "
            << kRaceRuns << " runs, " << failed << " failed, " << torn
            << " left a list or backup torn\n";
  EXPECT_EQ(failed, 0) << first_failure;
  EXPECT_EQ(torn, 0);
}

// An image that is a hard link to the list, which is rewritten in place: a
// probe of it reads what the run has written so far, so it is probed in its
// turn, and every job count writes and prints what one job does, every time.
// The run is the list owner's (as a run of root's on that owner's list does
// its work), in a directory where he can make no new file.
TEST(Attack, AnImageHardLinkedToTheListGivesTheSameForEveryJobCount) {
  Area a;
  ::chown(a.area().c_str(), 0, 0);
  const std::string gifs = a.area() + "/GIFS";
  ::chown(gifs.c_str(), kAttacker, kAttacker);
  // Its first bytes, once written out, read as a GIF header.
  std::string list = "GIF87a-LIST" + std::string(23, ' ') + "[the pictures of the month]\r\n";
  while (list.size() < std::size_t{600} * 1024) {
    list += "LINKED.GIF    123456  01-02-93    The list itself, as far as it is written\r\n";
    list += kList;
  }
  auto make = [&] {
    ::unlink((gifs + "/LINKED.GIF").c_str());
    WriteFile(a.list(), list);
    // The old backup is his too: the only one the run can write there.
    WriteFile(a.backup(), "AN OLD BACKUP\r\n");
    for (const std::string& file : {a.list(), a.backup()}) {
      ::chown(file.c_str(), kAttacker, kAttacker);
    }
    AsAttacker([&] { return ::link(a.list().c_str(), (gifs + "/LINKED.GIF").c_str()); });
  };
  auto run = [&](const std::string& jobs) {
    make();
    RunOptions options;
    options.cwd = a.area();
    options.args = {jobs, "files.lst", "gifs"};
    options.unprivileged = true;
    RunResult r = testing::Run(options);
    return std::to_string(r.status) + "\n" + r.err + r.out + "\n" + ReadFile(a.list());
  };
  const std::string one = run("-j1");
  ASSERT_TRUE(one.starts_with("0\n")) << one.substr(0, 300);
  ASSERT_NE(one.find("[19501x21321x32]"), std::string::npos) << "no entry found the list written";
  ASSERT_NE(one.find("LINKED.GIF is not a valid GIF."), std::string::npos)
      << "no entry found the list not yet written";
  int differ = 0;
  for (int i = 0; i < kRaceRuns; ++i) {
    if (run(i % 2 == 0 ? "-j8" : "-j64") != one) ++differ;
  }
  std::cout << "[ figures  ] an image hard-linked to the list: " << kRaceRuns << " runs, " << differ
            << " unlike -j1\n";
  EXPECT_EQ(differ, 0);
}

// The run must end when told to, however long its list: a cron job's
// `timeout` is the sysop's last word.
TEST(Attack, AHugeSparseListDoesNotHoldOffTermination) {
  Area a;
  ASSERT_EQ(::truncate(a.list().c_str(), 1LL << 40), 0);  // sparse: it costs no disk
  RunOptions options;
  options.cwd = a.area();
  // Taken, to be read: a list past the limit would be refused at once.
  options.args = {"--max-size=2048G", "files.lst", "gifs"};
  Child child(options);
  ::usleep(300 * 1000);
  ASSERT_FALSE(child.Ended()) << "a terabyte of zeros was read in 0.3 s";
  const auto signalled = std::chrono::steady_clock::now();
  child.Signal(SIGTERM);
  RunResult r = child.Wait();
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(5));
  EXPECT_EQ(ListDirectory(a.area()), (std::vector<std::string>{"FILES.LST", "GIFS"}));
}

// ---------------------------------------------------------------------------
// The walk of -r over an area the attacker can write.

TEST(Attack, TheWalkOverAnAreaOfTheAttackers) {
  struct Case {
    const char* what;
    std::function<void(Area&, const std::string& roots)> plant;  // as the attacker
    int status;
    std::string err;   // how standard error begins; "" for nothing at all
    std::string list;  // the area's list afterwards
  };
  const Case cases[] = {
      {"a link to a directory of root's",
       [](Area& a, const std::string& roots) {
         AsAttacker([&] { return ::symlink(roots.c_str(), (a.area() + "/planted").c_str()); });
       },
       0, "", kTagged + TaglineLine()},
      {"the list replaced by a link to the victim",
       [](Area& a, const std::string&) {
         AsAttacker([&] {
           return ::rename(a.list().c_str(), (a.area() + "/old").c_str()) |
                  ::symlink(a.victim().c_str(), a.list().c_str());
         });
       },
       1, "pixdim: FILES.LST: cannot open: a symbolic link owned by another user", ""},
      {"a link to the victim planted as the backup",
       [](Area& a, const std::string&) {
         AsAttacker([&] { return ::symlink(a.victim().c_str(), a.backup().c_str()); });
       },
       1,
       "pixdim: FILES.LBK: the backup's name is held by a symbolic link of nobody (uid 65534), "
       "which is not replaced",
       kList},
      {"a list of his own beside root's, but for case",
       [](Area& a, const std::string&) {
         AsAttacker([&] {
           int fd = ::open((a.area() + "/files.lst").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           return fd < 0 ? -1 : ::close(fd);
         });
       },
       1, "pixdim: .: two lists that differ only in case, FILES.LST and files.lst", kList},
      {"a directory named as a run's own file, with a list in it",
       [](Area& a, const std::string&) {
         AsAttacker([&] {
           const std::string hidden = a.area() + "/.FILES.pixdim-AAAAAAAA";
           int rc = ::mkdir(hidden.c_str(), 0755);
           int fd = ::open((hidden + "/FILES.LST").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
           return rc | (fd < 0 ? -1 : ::close(fd));
         });
       },
       0, "", kTagged + TaglineLine()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Area a;
    TempDir root_area;
    ::chmod(root_area.path().c_str(), 0755);
    WriteFile(root_area / "FILES.LST", kList);
    WriteFile(root_area / "SUNSET.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(a.area() + "/SUNSET.GIF", GifHeader(640, 480, 0xF7));
    c.plant(a, root_area.path());
    const std::string roots_before = TreeState(root_area.path());
    RunResult r = a.RunAsRoot({"-r", "."});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    }
    if (!c.list.empty()) {
      EXPECT_EQ(ReadFile(a.list()), c.list);
    }
    EXPECT_FALSE(StateOf(a.backup()).link && c.status == 0) << "the backup was written through";
    EXPECT_EQ(TreeState(root_area.path()), roots_before) << "root's directory was walked";
    const std::string hidden = a.area() + "/.FILES.pixdim-AAAAAAAA/FILES.LST";
    if (PathExists(hidden)) {
      EXPECT_EQ(ReadFile(hidden), "");
    }
    a.ExpectVictimSafe(c.what);
  }
}

// Root's walk gives each list of the attacker's to him, as a run alone does:
// what only root may read stays out of his list, the files the run makes are
// his, and nothing works on after root's run is gone.
TEST(Attack, TheWalkGivesTheAttackersListToHim) {
  const std::string his = "PRIVATE.GIF   123456  01-02-93    Root's own picture\r\n" + kList;
  auto plant = [&](Area& a) {
    WriteFile(a.area() + "/SUNSET.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(a.area() + "/PRIVATE.GIF", GifHeader(1024, 768, 0xF7));
    ::chmod((a.area() + "/PRIVATE.GIF").c_str(), 0600);
    AsAttacker([&] { return PlantOwnList(a); });
    WriteFile(a.list(), his);
  };
  {
    SCOPED_TRACE("an image only root may read, beside root's own area");
    Area a;
    plant(a);
    TempDir roots;
    ::chmod(roots.path().c_str(), 0755);
    WriteFile(roots / "FILES.LST", his);
    WriteFile(roots / "SUNSET.GIF", GifHeader(640, 480, 0xF7));
    WriteFile(roots / "PRIVATE.GIF", GifHeader(1024, 768, 0xF7));
    ::chmod((roots / "PRIVATE.GIF").c_str(), 0600);
    RunResult r = a.RunAsRoot({"-rv", ".", roots.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto counts = [](int tagged, int not_opened) {
      return std::to_string(tagged) + " tagged, 0 already tagged, 0 not GIF, " +
             std::to_string(not_opened) +
             " not opened, 0 not tagged (layout), 0 carried lines written";
    };
    const std::string other = roots.path() + "/FILES.";
    EXPECT_EQ(r.out,
              "PRIVATE.GIF is not a valid file name.\n"
              "FILES.LST: " +
                  counts(1, 1) + "; backup FILES.LBK\n" + other + "LST: " + counts(2, 0) +
                  "; backup " + other + "LBK\n" + "total: 2 lists, 0 failed; " + counts(3, 1) +
                  "\n");
    const std::string tagged_sunset =
        "SUNSET.GIF    123456  01-02-93    [640x480x256] Sunset over the bay\r\n"
        "                                  seen from the pier\r\n";
    EXPECT_EQ(ReadFile(a.list()), "PRIVATE.GIF   123456  01-02-93    Root's own picture\r\n" +
                                      tagged_sunset + TaglineLine());
    EXPECT_EQ(StateOf(a.list()).owner, kAttacker);
    EXPECT_EQ(StateOf(a.backup()).owner, kAttacker);
    EXPECT_EQ(ReadFile(roots / "FILES.LST"),
              "PRIVATE.GIF   123456  01-02-93    [1024x768x256] Root's own picture\r\n" +
                  tagged_sunset + TaglineLine());
    // What his own walk of his area says, root's says of it.
    ::rename(a.backup().c_str(), a.list().c_str());
    RunOptions own;
    own.cwd = a.area();
    own.args = {"-rv", "."};
    own.unprivileged = true;
    RunResult mine = pixdim::testing::Run(own);
    EXPECT_EQ(mine.status, 0) << mine.err;
    EXPECT_TRUE(r.out.starts_with(mine.out.substr(0, mine.out.find("total:")))) << mine.out;
  }
  SCOPED_TRACE("who does the work, and how it ends");
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    Area a;
    plant(a);
    std::string list;
    // Long enough that the work is looked at while it goes on.
    for (int i = 0; i < 300000; ++i) list += kList;
    WriteFile(a.list(), list);
    RunOptions options;
    options.cwd = a.area();
    options.args = {"-rq", "."};
    options.env = {{"PIXDIM_SECRET_TOKEN", "the-secret-hash"}};
    Child run(options);
    // Root's walk, the process it starts again for the area, and the
    // child that one makes for the list's owner.
    const pid_t again = ChildOf(run.pid());
    ASSERT_GT(again, 0) << "no process was started for the area";
    const pid_t owners = ChildOf(again);
    ASSERT_GT(owners, 0) << "no child was made for the list's owner";
    const std::string proc = "/proc/" + std::to_string(owners);
    const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < settled &&
           (StatusLine(owners, "Uid").starts_with("0\t") ||
            ReadFile(proc + "/environ").find("PIXDIM_SECRET_TOKEN") != std::string::npos)) {
      ::usleep(100);
    }
    EXPECT_EQ(StatusLine(owners, "Uid"), "65534\t65534\t65534\t65534");
    EXPECT_EQ(StatusLine(owners, "CapEff"), "0000000000000000");
    EXPECT_EQ(ReadFile(proc + "/environ").find("PIXDIM_SECRET_TOKEN"), std::string::npos);
    for (const std::string& fd : ListDirectory(proc + "/fd")) {
      EXPECT_FALSE(LinkAt(proc + "/fd/" + fd).starts_with("/run/pixdim")) << "the lock, as " << fd;
    }
    run.Signal(signal);
    RunResult r = run.Wait();
    EXPECT_EQ(r.status, 128 + signal) << r.err;
    // Nothing goes on without the walk, which held the area's lock.
    const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < gone &&
           (::kill(again, 0) == 0 || ::kill(owners, 0) == 0)) {
      ::usleep(1000);
    }
    EXPECT_NE(::kill(again, 0), 0) << "the area's process outlived the walk";
    EXPECT_NE(::kill(owners, 0), 0) << "the owner's child outlived the walk";
    if (signal == SIGTERM) {
      EXPECT_EQ(ReadFile(a.list()), list);
    } else {
      // Killed midway: the list is whole, as it was or rewritten.
      const std::string now = ReadFile(a.list());
      EXPECT_TRUE(now == list || now.ends_with(TaglineLine())) << now.size();
    }
    a.ExpectVictimSafe("signal " + std::to_string(signal));
  }
}

// A hard link of root's own link to a directory of root's keeps root as its
// owner wherever the attacker plants it: the walk never follows it.
TEST(Attack, TheWalkFollowsNoHardLinkOfRootsLink) {
  UnprotectedHardLinks unprotected;
  if (!unprotected.set()) GTEST_SKIP() << "fs.protected_hardlinks cannot be set to 0 here";
  Area a;
  TempDir root_area;
  ::chmod(root_area.path().c_str(), 0755);
  WriteFile(root_area / "FILES.LST", kList);
  WriteFile(root_area / "SUNSET.GIF", GifHeader(640, 480, 0xF7));
  WriteFile(a.area() + "/SUNSET.GIF", GifHeader(640, 480, 0xF7));
  ASSERT_EQ(::symlink(root_area.path().c_str(), a.root_only("rootlink").c_str()), 0);
  AsAttacker(
      [&] { return ::link(a.root_only("rootlink").c_str(), (a.area() + "/planted").c_str()); });
  const std::string roots_before = TreeState(root_area.path());
  RunResult r = a.RunAsRoot({"-rv", "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("planted: not walked: a symbolic link with 2 names (hard links)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(ReadFile(a.list()), kTagged + TaglineLine());
  EXPECT_EQ(TreeState(root_area.path()), roots_before) << "root's directory was walked";
  a.ExpectVictimSafe("a hard link of root's link");
}

// While walks go on, the attacker swaps a directory of his for a link to a
// directory of root's, and back.
TEST(Attack, ADirectorySwappedForALinkDuringTheWalk) {
  Area a;
  TempDir root_area;
  ::chmod(root_area.path().c_str(), 0755);
  WriteFile(root_area / "FILES.LST", kList);
  WriteFile(root_area / "SUNSET.GIF", GifHeader(640, 480, 0xF7));
  const std::string roots_before = TreeState(root_area.path());
  const std::string sub = a.area() + "/sub";
  const std::string held = a.area() + "/held";
  const std::string link = a.area() + "/link";
  AsAttacker([&] {
    int rc = ::mkdir(sub.c_str(), 0755);
    int fd = ::open((sub + "/FILES.LST").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    return rc | (fd < 0 ? -1 : ::close(fd)) | ::symlink(root_area.path().c_str(), link.c_str());
  });
  Swapper swapper([&] {
    ::rename(sub.c_str(), held.c_str());
    ::rename(link.c_str(), sub.c_str());
    ::usleep(static_cast<useconds_t>(::random() % 300));
    ::rename(sub.c_str(), link.c_str());
    ::rename(held.c_str(), sub.c_str());
    ::usleep(static_cast<useconds_t>(::random() % 300));
  });
  int wins = 0;
  for (int run = 0; run < kRaceRuns / 2; ++run) {
    (void)a.RunAsRoot({"-rq", "."});
    if (TreeState(root_area.path()) != roots_before) ++wins;
  }
  std::cout << "[ figures  ] a directory swapped for a link during the walk: " << kRaceRuns / 2
            << " runs, " << wins << " won by the attacker\n";
  EXPECT_EQ(wins, 0);
  a.ExpectVictimSafe("after the races");
}

}  // namespace
}  // namespace pixdim::testing

/*
 * Checks how the host layer finds, opens, creates, locks and marks files in a real temporary tree,
 * and how NameIndex looks names up when their case differs. SetUp builds the tree with links of
 * two owners, a FIFO and a device, which takes root; rights of an ordinary user are tried in a
 * child that runs without root. A Resolver turns a name into a Location or a Directory, and
 * changes made through that Directory must show in the listing the Resolver hands out. The index
 * tests fill an index with Append, end the listing with Finish, and may then change it with Add
 * and Remove; two of them run once for each Hashing value.
 */
#include "host/host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/name_index.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::host {
namespace {

// The uid that stands for another user: owner of the links and the planted file that must be
// refused or left alone. Giving files to it needs root.
constexpr unsigned kNobody = 65534;

// Uses lstat, so a link would show its own mode and not its target's. The mask leaves at most
// 07777, so the 0xFFFF returned on failure can never equal a real mode.
unsigned ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode) & 07777U : 0xFFFFU;
}

// A link owned by `owner`.
void Link(const std::string& target, const std::string& path, unsigned owner = 0) {
  // A failed ASSERT here returns from Link alone; the calling test records the failure but goes
  // on.
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  // lchown changes the link itself, where chown would follow it and change the owner of the
  // target.
  ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0) << path;
}

// Turns the kind into a word, so that a mismatch in a table reads as "refused" against "busy" and
// not as two numbers.
std::string KindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound:
      return "not found";
    case ErrorKind::kExists:
      return "exists";
    case ErrorKind::kBusy:
      return "busy";
    case ErrorKind::kRefused:
      return "refused";
    case ErrorKind::kOther:
      return "other";
  }
  return "?";
}

// kind() is asked only of a failed status; success has its own word, which lets one expected
// string cover both.
std::string Outcome(const Status& s) { return s.ok() ? "ok" : KindName(s.kind()); }

// A tree with names in several cases, links of trusted and untrusted owners,
// and entries that are no regular files.
class HostTest : public ::testing::Test {
 protected:
  // Directories come before the files and links inside them. A link may be made before its target
  // exists, which is how LOOP.LST can name itself.
  void SetUp() override {
    d_ = dir_.path();
    testing::MakeDirectory(d_ + "/Gifs");
    for (const char* name :
         {"Sunset.gif", "Both.gif", "both.GIF", "Exact.gif", "EXACT.GIF", "exact.gif"}) {
      // Each file holds its own name, so files that differ only in case also differ in content.
      testing::WriteFile(d_ + "/Gifs/" + name, name);
    }
    testing::MakeDirectory(d_ + "/Gifs/Sub");
    testing::WriteFile(d_ + "/Gifs/Sub/Deep.Gif", "deep");
    testing::MakeDirectory(d_ + "/Real");
    testing::WriteFile(d_ + "/Real/LIST.TXT", "real");
    Link("Real", d_ + "/Mine");               // root's: followed
    Link("Real", d_ + "/Theirs", kNobody);    // another user's: refused
    Link("Real/LIST.TXT", d_ + "/MINE.LST");  // root's link to a file
    Link("Real/LIST.TXT", d_ + "/THEIRS.LST", kNobody);
    Link("MINE.LST", d_ + "/CHAIN.LST");  // a link to a link
    Link("LOOP.LST", d_ + "/LOOP.LST");   // a link to itself
    ASSERT_EQ(::mkfifo((d_ + "/FIFO").c_str(), 0666), 0);
    // Device 1, 3 is the null device on Linux, here under an ordinary name. Making a device node
    // takes root, so the whole fixture fails without it.
    ASSERT_EQ(::mknod((d_ + "/NULL").c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0);
  }

  // Owns the tree for one test; d_ below is a copy of its path, taken in SetUp to build names
  // from.
  testing::TempDir dir_;
  std::string d_;
};

// Locate succeeds for a last component that is absent and says so in `exists`, but fails when a
// directory on the way is missing, is a file, or is a link of another user.
TEST_F(HostTest, LocateMapsDrivesAndSeparatorsAndMatchesCaseComponentByComponent) {
  struct Case {
    std::string name;  // "{d}" stands for the test's directory
    std::string path;  // as found; "" when the name cannot be located
    bool exists;
  };
  // Byte order decides between inexact matches: for BOTH.GIF the candidates are Both.gif and
  // both.GIF, and 'B' (0x42) sorts before 'b' (0x62), so Both.gif is expected. For Exact.GIF,
  // EXACT.GIF wins because 'X' sorts before 'x'.
  const Case cases[] = {
      {"C:\\TMP", "/tmp", true},
      {"c:Tmp", "/tmp", true},
      {"C:/TMP", "/tmp", true},
      {"\\TMP", "/tmp", true},
      {"{d}/GIFS/SUNSET.GIF", "{d}/Gifs/Sunset.gif", true},
      {"{d}\\gifs\\sunset.gif", "{d}/Gifs/Sunset.gif", true},
      {"{d}//GIFS\\\\SUB\\DEEP.GIF", "{d}/Gifs/Sub/Deep.Gif", true},
      {"{d}/GIFS", "{d}/Gifs", true},
      // Neither matches exactly: the first in byte order.
      {"{d}/GIFS/BOTH.GIF", "{d}/Gifs/Both.gif", true},
      {"{d}/GIFS/Exact.GIF", "{d}/Gifs/EXACT.GIF", true},
      // An exact match wins over the others.
      {"{d}/GIFS/both.GIF", "{d}/Gifs/both.GIF", true},
      {"{d}/GIFS/exact.gif", "{d}/Gifs/exact.gif", true},
      {"{d}/GIFS/Exact.gif", "{d}/Gifs/Exact.gif", true},
      // No match: the name as held.
      {"{d}/GIFS/NEW.LST", "{d}/Gifs/NEW.LST", false},
      // Directories on the way must be there, and links among them trusted.
      {"{d}/NOPE/SUNSET.GIF", "", false},
      {"{d}/MINE/LIST.TXT", "{d}/Real/LIST.TXT", true},
      {"{d}/mine/list.txt", "{d}/Real/LIST.TXT", true},
      {"{d}/THEIRS/LIST.TXT", "", false},
      {"{d}/GIFS/SUNSET.GIF/X", "", false},
      // The last component is described, not followed.
      {"{d}/MINE.LST", "{d}/MINE.LST", true},
      {"{d}/THEIRS.LST", "{d}/THEIRS.LST", true},
      {"{d}/GIFS/", "", false},
      {"", "", false},
  };
  Resolver resolver;
  for (const Case& c : cases) {
    // Replaces the first "{d}" only, which is enough as no entry has two; names without it, such
    // as C:\TMP, and the empty string pass through unchanged.
    auto expand = [&](std::string text) {
      if (std::size_t at = text.find("{d}"); at != std::string::npos) text.replace(at, 3, d_);
      return text;
    };
    Location at;
    Status s = resolver.Locate(expand(c.name), &at);
    // A failed Locate is compared as an empty path, so `at` is read only after success and one
    // column covers both results.
    EXPECT_EQ(s.ok() ? at.path() : "", expand(c.path)) << c.name << ": " << s.reason();
    EXPECT_EQ(s.ok() && at.exists, c.exists) << c.name;
  }
  // A relative name is found from the current directory, and shown as given.
  Location here;
  // Depends on the directory the tests run in having no file of this name in whatever case.
  ASSERT_TRUE(resolver.Locate("NO-SUCH-FILE.LST", &here).ok());
  EXPECT_EQ(here.path(), "NO-SUCH-FILE.LST");
  EXPECT_FALSE(here.exists);
}

// Locate stops at the link itself and Follow then goes to its end, so a link of another user is
// still located and is refused only by Follow.
TEST_F(HostTest, LinksAreFollowedOnlyWhenTheirOwnerIsTrusted) {
  struct Case {
    std::string name;
    std::string outcome;
    std::string leads_to;  // path where it leads, when followed
  };
  // CHAIN.LST goes through MINE.LST to Real/LIST.TXT, so links are followed more than one deep.
  // LOOP.LST never ends and must come back as an error of kind "other", not hang.
  const Case cases[] = {
      {"MINE.LST", "ok", "Real/LIST.TXT"},
      {"CHAIN.LST", "ok", "Real/LIST.TXT"},
      {"THEIRS.LST", "refused", ""},
      {"LOOP.LST", "other", ""},
      {"Real/LIST.TXT", "ok", "Real/LIST.TXT"},  // no link: itself
  };
  Resolver resolver;
  for (const Case& c : cases) {
    Location at;
    ASSERT_TRUE(resolver.Locate(d_ + "/" + c.name, &at).ok()) << c.name;
    Location leads;
    Status s = resolver.Follow(at, &leads);
    EXPECT_EQ(Outcome(s), c.outcome) << c.name << ": " << s.reason();
    if (s.ok()) {
      // Where the link leads is given with the test's directory in front, although the link's own
      // text, Real/LIST.TXT, is relative.
      EXPECT_EQ(leads.path(), d_ + "/" + c.leads_to) << c.name;
      EXPECT_EQ(leads.info.type, FileType::kRegular) << c.name;
    }
  }
  // OpenDirectory applies the same owner rule to a link in last place, and tells a missing
  // directory ("not found") from a name that is a file ("other").
  std::shared_ptr<Directory> directory;
  EXPECT_TRUE(resolver.OpenDirectory(d_ + "/MINE", &directory).ok());
  EXPECT_EQ(Outcome(resolver.OpenDirectory(d_ + "/THEIRS", &directory)), "refused");
  EXPECT_EQ(Outcome(resolver.OpenDirectory(d_ + "/NOWHERE", &directory)), "not found");
  EXPECT_EQ(Outcome(resolver.OpenDirectory(d_ + "/Gifs/Sunset.gif", &directory)), "other");
}

// Directory::Open refuses even root's own link, MINE.LST. A caller that wants the target has to go
// through Follow first and open what that yields.
TEST_F(HostTest, OpenTakesOnlyRegularFilesAndNeverALink) {
  struct Case {
    std::string name;
    std::string outcome;
  };
  const Case cases[] = {
      {"MISSING", "not found"}, {"Gifs", "refused"},     {"FIFO", "refused"},
      {"NULL", "refused"},      {"MINE.LST", "refused"}, {"THEIRS.LST", "refused"},
      {"LOOP.LST", "refused"},
  };
  Resolver resolver;
  std::shared_ptr<Directory> directory;
  ASSERT_TRUE(resolver.OpenDirectory(d_, &directory).ok());
  for (const Case& c : cases) {
    // An ordinary open of a FIFO waits for the other end, so in this process, with no writer or
    // reader around, an Open that waited would hang the test.
    for (bool write : {false, true}) {
      Handle h = kNoHandle;
      EXPECT_EQ(Outcome(directory->Open(c.name, write, &h)), c.outcome)
          << c.name << (write ? " for writing" : "");
    }
  }
  // A regular file opened for writing is not emptied.
  std::shared_ptr<Directory> real;
  ASSERT_TRUE(resolver.OpenDirectory(d_ + "/Real", &real).ok());
  Handle h = kNoHandle;
  // The content is read back below: had the open truncated the file, "real" would be gone although
  // nothing was written.
  ASSERT_TRUE(real->Open("LIST.TXT", true, &h).ok());
  EXPECT_TRUE(Close(h).ok());
  EXPECT_EQ(testing::ReadFile(d_ + "/Real/LIST.TXT"), "real");
}

// Follows one listing through create, rename and remove. It is asked for before the first change,
// so later answers depend on the Directory passing its changes on to it.
TEST_F(HostTest, CreateMakesNewFilesOnlyAndTheListingKnowsThem) {
  Resolver resolver;
  std::shared_ptr<Directory> directory;
  ASSERT_TRUE(resolver.OpenDirectory(d_ + "/Gifs", &directory).ok());
  // Listed before anything is created.
  ASSERT_NE(resolver.ListingOf(*directory), nullptr);

  // With this mask 0666 becomes 0666 & ~027 = 0640, checked below. The mask belongs to the whole
  // process, so it is put back before the first assertion that could leave the test.
  mode_t old = ::umask(027);
  Handle h = kNoHandle;
  Status s = directory->Create("NEW.LST", 0666, &h);
  ::umask(old);
  ASSERT_TRUE(s.ok()) << s.reason();
  EXPECT_TRUE(Close(h).ok());
  EXPECT_EQ(ModeOf(d_ + "/Gifs/NEW.LST"), 0640U);
  EXPECT_EQ(Outcome(directory->Create("NEW.LST", 0666, &h)), "exists");
  // A dangling link counts as an existing name. Had Create followed it, the file NOWHERE would
  // have appeared, which the PathExists check rules out.
  Link("NOWHERE", d_ + "/Gifs/DANGLING");
  EXPECT_EQ(Outcome(directory->Create("DANGLING", 0666, &h)), "exists");
  EXPECT_FALSE(testing::PathExists(d_ + "/Gifs/NOWHERE"));

  Location at;
  // The same resolver listed this directory before NEW.LST existed, and must still find it, here
  // under a different case.
  ASSERT_TRUE(resolver.Locate(d_ + "/GIFS/new.lst", &at).ok());
  EXPECT_EQ(at.name, "NEW.LST");
  EXPECT_TRUE(at.exists);

  std::string temp;
  ASSERT_TRUE(directory->CreateTemporary("NEW.LST", &h, &temp).ok());
  EXPECT_TRUE(temp.starts_with(".NEW.LST.pixdim-")) << temp;
  // The temporary starts with access for its owner alone, unlike NEW.LST above, whose mode came
  // from the caller and the mask.
  EXPECT_EQ(ModeOf(d_ + "/Gifs/" + temp), 0600U);
  EXPECT_TRUE(Write(h, "new", 3).ok());
  EXPECT_TRUE(Close(h).ok());
  // Renames over an existing file: Sunset.gif takes the new content, and the temporary name has to
  // vanish from the listing.
  ASSERT_TRUE(directory->Rename(temp, "Sunset.gif").ok());
  EXPECT_TRUE(directory->Sync().ok());
  EXPECT_EQ(testing::ReadFile(d_ + "/Gifs/Sunset.gif"), "new");
  const NameIndex* listing = resolver.ListingOf(*directory);
  ASSERT_NE(listing, nullptr);
  EXPECT_FALSE(listing->Find(temp).has_value());
  ASSERT_TRUE(listing->Find("new.lst").has_value());
  EXPECT_EQ(listing->Find("new.lst")->name, "NEW.LST");
  // The listing fetched before this call must reflect the removal through the same pointer,
  // without being asked for again.
  ASSERT_TRUE(directory->Remove("NEW.LST").ok());
  EXPECT_FALSE(listing->Find("NEW.LST").has_value());
}

// A leftover is removed only if its name has this list's prefix, it is a regular file, and it
// belongs to the user of the run. The other four entries each break one of these conditions.
TEST_F(HostTest, TemporariesAreUniqueAndOnlyTheRunsOwnLeftoversGo) {
  Resolver resolver;
  std::shared_ptr<Directory> directory;
  ASSERT_TRUE(resolver.OpenDirectory(d_ + "/Real", &directory).ok());
  const std::string r = d_ + "/Real/";
  testing::WriteFile(r + ".LIST.TXT.pixdim-new", "left by an older run");
  testing::WriteFile(r + ".LIST.TXT.pixdim-AbCd1234", "left by a stopped run");
  testing::WriteFile(r + ".LIST.TXT.pixdim-theirs", "planted");
  ASSERT_EQ(::chown((r + ".LIST.TXT.pixdim-theirs").c_str(), kNobody, kNobody), 0);
  Link("LIST.TXT", r + ".LIST.TXT.pixdim-link");
  testing::MakeDirectory(r + ".LIST.TXT.pixdim-dir");
  testing::WriteFile(r + ".OTHER.TXT.pixdim-AbCd1234", "another list's");

  directory->RemoveStaleTemporaries("LIST.TXT");
  // The comparison is also one of order: names stand in byte order, where '.' (0x2E) comes before
  // 'L', so LIST.TXT is last.
  EXPECT_EQ(testing::ListDirectory(d_ + "/Real"),
            (std::vector<std::string>{".LIST.TXT.pixdim-dir", ".LIST.TXT.pixdim-link",
                                      ".LIST.TXT.pixdim-theirs", ".OTHER.TXT.pixdim-AbCd1234",
                                      "LIST.TXT"}));

  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) {
    Handle h = kNoHandle;
    std::string name;
    ASSERT_TRUE(directory->CreateTemporary("LIST.TXT", &h, &name).ok());
    EXPECT_TRUE(Close(h).ok());
    // The earlier files stay on disk while new ones are made, so a repeated name would have met an
    // existing file.
    for (const std::string& other : names) EXPECT_NE(name, other);
    names.push_back(name);
  }
}

// Mode 0555 does not stop root from adding files, so the attempt is made in a child without root's
// rights.
TEST_F(HostTest, ADirectoryThatTakesNoNewFilesRefusesTemporaries) {
  ASSERT_EQ(::chmod((d_ + "/Real").c_str(), 0555), 0);
  testing::ChildOutcome outcome = testing::InChild(
      [&](std::string& reply) {
        Resolver resolver;
        std::shared_ptr<Directory> directory;
        // A failed assertion in the child process would not count in this one, so the child
        // reports trouble through its exit status and the result through `reply`.
        if (!resolver.OpenDirectory(d_ + "/Real", &directory).ok()) return 1;
        Handle h = kNoHandle;
        std::string name;
        reply = Outcome(directory->CreateTemporary("LIST.TXT", &h, &name));
        return 0;
      },
      /*unprivileged=*/true);
  if (outcome.status == 125) GTEST_SKIP() << "cannot run a child as uid 65534";
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.reply, "refused");
}

TEST_F(HostTest, LockIsHeldByOneRunAtATime) {
  Resolver resolver;
  std::shared_ptr<Directory> directory;
  ASSERT_TRUE(resolver.OpenDirectory(d_ + "/Real", &directory).ok());
  // Tries the lock from another process with its own Resolver and a wait of 0. The child leaves
  // its handle open; it goes when the process ends.
  auto lock_in_child = [&] {
    return testing::InChild([&](std::string& reply) {
             Resolver other;
             std::shared_ptr<Directory> d;
             Handle h = kNoHandle;
             reply = other.OpenDirectory(d_ + "/Real", &d).ok()
                         ? Outcome(d->Lock("LIST.TXT", 0, Termination(), &h))
                         : "no directory";
             return 0;
           })
        .reply;
  };
  const Termination termination;
  Handle lock = kNoHandle;
  ASSERT_TRUE(directory->Lock("LIST.TXT", 0, termination, &lock).ok());
  Handle second = kNoHandle;
  // A second request by the same process is busy too. Plain fcntl record locks would grant it,
  // since they belong to the process as a whole.
  EXPECT_EQ(Outcome(directory->Lock("LIST.TXT", 0, termination, &second)), "busy");
  // A wait is bounded.
  const auto start = std::chrono::steady_clock::now();
  // A wait of 1 stands for about a second: the call has to last at least 900 ms, which leaves 100
  // ms for rounding, and then give up as busy.
  EXPECT_EQ(Outcome(directory->Lock("LIST.TXT", 1, termination, &second)), "busy");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(lock_in_child(), "busy");
  // A reader's lock on the list itself is no run's lock.
  int reader = ::open((d_ + "/Real/LIST.TXT").c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  // Taken while the run's lock is still held. This call waits without limit, so it would hang if
  // that lock were an exclusive flock on the list itself.
  ASSERT_EQ(::flock(reader, LOCK_SH), 0);
  ASSERT_TRUE(Close(lock).ok());
  // The reader still has its shared lock here, yet a new run gets the lock as soon as the first
  // one has closed its handle.
  EXPECT_EQ(lock_in_child(), "ok");
  ::close(reader);
}

// CheckWritable goes by the permission bits, not by what the kernel would allow: root can write a
// file of mode 0444, but the check must refuse it. For uid 65534, which does not own the file,
// 0644 is refused and 0666 passes.
TEST_F(HostTest, CheckWritable) {
  struct Case {
    unsigned mode;
    bool unprivileged;
    std::string outcome;
  };
  const Case cases[] = {
      {0644, false, "ok"},     {0444, false, "refused"}, {0000, false, "refused"},
      {0644, true, "refused"}, {0666, true, "ok"},
  };
  const std::string path = d_ + "/Real/LIST.TXT";
  for (const Case& c : cases) {
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    testing::ChildOutcome outcome = testing::InChild(
        [&](std::string& reply) {
          int fd = ::open(path.c_str(), O_RDONLY);
          // Root can open even mode 0000 for reading, so a failure here is an error of the test.
          // For the unprivileged user, a file that will not open counts as refused.
          if (fd < 0 && !c.unprivileged) return 1;
          reply = fd < 0 ? "refused" : Outcome(CheckWritable(fd, User::Effective()));
          return 0;
        },
        c.unprivileged);
    if (outcome.status == 125) GTEST_SKIP() << "cannot run a child as uid 65534";
    EXPECT_EQ(outcome.reply, c.outcome)
        << std::oct << "mode 0" << c.mode << (c.unprivileged ? " as uid 65534" : " as root");
  }
}

// The mark is set through one descriptor and read through a second, opened separately, so it must
// be kept with the file and not with the handle.
TEST_F(HostTest, MarksStayOnTheFile) {
  int fd = ::open((d_ + "/Real/LIST.TXT").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(IsMarkedIncomplete(fd));
  ASSERT_TRUE(MarkIncomplete(fd).ok());
  int again = ::open((d_ + "/Real/LIST.TXT").c_str(), O_RDONLY);
  EXPECT_TRUE(IsMarkedIncomplete(again));
  EXPECT_TRUE(ClearIncomplete(fd).ok());
  EXPECT_FALSE(IsMarkedIncomplete(again));
  EXPECT_TRUE(ClearIncomplete(fd).ok()) << "clearing an unmarked file";
  ::close(again);
  ::close(fd);
}

// Unlike Directory::Open, ImageFolder::Open matches case and follows links of root. The links to
// FIFO, NULL and /dev/null are root's as well, so their refusal is not a matter of ownership.
TEST_F(HostTest, ImageFolderOpensRegularFilesAndTrustedLinksOnly) {
  const std::string g = d_ + "/Gifs/";
  Link("Sunset.gif", g + "MINE.GIF");
  Link("Sunset.gif", g + "THEIRS.GIF", kNobody);
  Link("../FIFO", g + "FIFO.GIF");
  Link("../NULL", g + "NULL.GIF");
  Link("/dev/null", g + "DEV.GIF");
  ASSERT_EQ(::mkfifo((g + "PIPE.GIF").c_str(), 0666), 0);
  struct Case {
    std::string name;
    std::string outcome;
  };
  const Case cases[] = {
      {"SUNSET.GIF", "ok"},    {"mine.gif", "ok"},      {"THEIRS.GIF", "refused"},
      {"FIFO.GIF", "refused"}, {"NULL.GIF", "refused"}, {"DEV.GIF", "refused"},
      {"PIPE.GIF", "refused"}, {"SUB", "refused"},      {"LOST.GIF", "not found"},
  };
  Resolver resolver;
  std::shared_ptr<Directory> directory;
  ASSERT_TRUE(resolver.OpenDirectory(d_ + "/Gifs", &directory).ok());
  // The listing is a plain pointer obtained from the resolver, which is declared earlier and so
  // outlives the image folder.
  ImageFolder images(directory, resolver.ListingOf(*directory));
  for (const Case& c : cases) {
    Handle h = kNoHandle;
    Status s = images.Open(c.name, &h);
    EXPECT_EQ(Outcome(s), c.outcome) << c.name << ": " << s.reason();
    if (s.ok()) {
      EXPECT_TRUE(Close(h).ok());
    }
  }
}

// The index as the run makes it, one hashed by SipHash from the start, and
// one placed again by SipHash after the quick hash (any two taken slots side
// by side count as crowded).
enum class Hashing { kAsMade, kKeyed, kPlacedAgain };

// A new Hashing value needs a case here, an entry in the Values list and a name in the lambda
// below; the null return is not reached for the three present ones.
std::unique_ptr<NameIndex> MakeIndex(Hashing hashing) {
  switch (hashing) {
    case Hashing::kAsMade:
      return std::make_unique<NameIndex>();
    case Hashing::kKeyed:
      return std::make_unique<NameIndex>(0);
    case Hashing::kPlacedAgain:
      return std::make_unique<NameIndex>(1);
  }
  return nullptr;
}

class NameIndexHashing : public ::testing::TestWithParam<Hashing> {};

// The lambda supplies the suffix of each test name. GoogleTest wants these unique, non-empty and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Hashings, NameIndexHashing,
                         ::testing::Values(Hashing::kAsMade, Hashing::kKeyed,
                                           Hashing::kPlacedAgain),
                         [](const ::testing::TestParamInfo<Hashing>& hashing) {
                           switch (hashing.param) {
                             case Hashing::kAsMade:
                               return "AsMade";
                             case Hashing::kKeyed:
                               return "Keyed";
                             case Hashing::kPlacedAgain:
                               return "PlacedAgain";
                           }
                           return "";
                         });

// Checks the lookup rule: the exact name if present, else the first in byte order of those that
// differ only in case. The rule has to hold for Finish's result and after each later Remove and
// Add.
TEST_P(NameIndexHashing, FindsExactlyThenByCase) {
  const std::unique_ptr<NameIndex> made = MakeIndex(GetParam());
  NameIndex& index = *made;
  for (const char* name : {"Both.gif", "both.GIF", "Sunset.gif", "x", "X.GIF", "pic.gif", "Pic.gif",
                           "PIC.GIF", "\xC1RBOL.GIF", "@[`{.gif", "a[1].gif", "a{1}.gif"}) {
    index.Append(name, 8);
  }
  const std::string long_name(300, 'L');
  index.Append(long_name, 8);
  // Many variants of one name, in no order.
  std::vector<std::string> variants;
  // Bits 0 to 7 choose the case of the eight letters, and the full stop at index 8 stays as it is.
  // So 0 gives "variants.", 255 gives "VARIANTS." and 127 gives "VARIANTs.": 256 different names
  // in one group.
  for (unsigned bits = 0; bits < 256; ++bits) {
    std::string name = "variants.";
    for (std::size_t i = 0; i < name.size(); ++i) {
      if ((bits >> i) & 1U && name[i] != '.') name[i] = static_cast<char>(name[i] - 32);
    }
    variants.push_back(name);
  }
  // 7 shares no factor with 256, so the steps 0, 7, 14 and so on reach each variant exactly once,
  // out of order.
  for (std::size_t i = 0; i < variants.size(); ++i) index.Append(variants[(i * 7) % 256], 8);
  index.Finish();
  struct Case {
    std::string name;
    std::string found;  // "" for none
  };
  // '[' (0x5B) and '{' (0x7B) differ by the same 0x20 as 'A' and 'a', so folding by that bit alone
  // would wrongly join a[1].gif and a{1}.gif. The 299-letter entries differ from the long name
  // only in their last or first byte.
  const Case cases[] = {
      {"BOTH.GIF", "Both.gif"},
      {"both.GIF", "both.GIF"},
      {"SUNSET.GIF", "Sunset.gif"},
      {"x", "x"},
      {"X", "x"},
      {"x.gif", "X.GIF"},
      {"pIC.gif", "PIC.GIF"},
      {"Pic.gif", "Pic.gif"},
      {"missing", ""},
      {"", ""},
      {"VARIANTS.", "VARIANTS."},
      {"vArIaNtS.", "vArIaNtS."},
      {"VARIANTS.X", ""},
      {std::string(300, 'l'), long_name},
      {std::string(299, 'l') + "m", ""},
      {"m" + std::string(299, 'l'), ""},
      // Only A to Z fold: not bytes past 127, nor the ones beside the letters.
      {"\xC1rbol.gif", "\xC1RBOL.GIF"},
      {"\xE1RBOL.GIF", ""},
      {"@[`{.GIF", "@[`{.gif"},
      {"`{@[.gif", ""},
      // Names the quick hash puts together, each found as itself.
      {"A[1].GIF", "a[1].gif"},
      {"a{1}.GIF", "a{1}.gif"},
  };
  for (const Case& c : cases) {
    auto found = index.Find(c.name);
    EXPECT_EQ(found ? std::string(found->name) : "", c.found) << c.name;
    // A lookup begun ahead finds the same.
    const std::uint64_t hash = index.HashOf(c.name);
    // The fetches only prepare a lookup and must not change its result; the model test below
    // leaves FetchSlot out and still expects the same answers.
    index.FetchSlot(hash);
    index.FetchHead(hash);
    auto ahead = index.Find(c.name, hash);
    EXPECT_EQ(ahead ? std::string(ahead->name) : "", c.found) << c.name << " looked up ahead";
  }
  index.Remove("VARIANTS.");
  // With the all-capitals name gone, "VARIANTs." is first: it departs from capitals at the last
  // letter, later than the other variants do.
  EXPECT_EQ(std::string(index.Find("VARIANTS.")->name), "VARIANTs.");
  index.Remove("Both.gif");
  EXPECT_EQ(std::string(index.Find("BOTH.GIF")->name), "both.GIF");
  // A name added after Finish competes on equal terms: BOTH.gif sorts before both.GIF from the
  // listing. When Both.gif returns below it is found exactly, but BOTH.gif still wins for
  // both.gif, as 'O' sorts before 'o'.
  index.Add("BOTH.gif", 8);
  EXPECT_EQ(std::string(index.Find("both.gif")->name), "BOTH.gif");
  index.Add("Both.gif", 8);
  EXPECT_EQ(std::string(index.Find("both.gif")->name), "BOTH.gif");
  EXPECT_EQ(std::string(index.Find("Both.gif")->name), "Both.gif");
  // The prefix is matched with its case, so pic.gif is left out. The result is sorted because its
  // order is not part of the check.
  std::vector<std::string> prefixed = index.WithPrefix("P");
  std::sort(prefixed.begin(), prefixed.end());
  EXPECT_EQ(prefixed, (std::vector<std::string>{"PIC.GIF", "Pic.gif"}));
}

// With no names there may be nothing to fetch, so the fetches must cope with an empty index. Add
// then has to work on it, and the hash of name.gif must lead to NAME.GIF.
TEST(NameIndexTest, AnEmptyListingFindsNothingLookedUpAheadOrNot) {
  NameIndex index;
  index.Finish();
  const std::uint64_t hash = index.HashOf("NAME.GIF");
  index.FetchSlot(hash);
  index.FetchHead(hash);
  EXPECT_FALSE(index.Find("NAME.GIF", hash).has_value());
  index.Add("NAME.GIF", 8);
  EXPECT_EQ(std::string(index.Find("name.gif", index.HashOf("name.gif"))->name), "NAME.GIF");
}

// Every name that matches but for case, up to a count: the listing's, then
// those added after it, less those removed.
TEST(NameIndexTest, MatchingGivesEveryCaseVariant) {
  NameIndex index;
  for (const char* name : {"FILES.LST", "files.lst", "Files.Lst", "OTHER.LST"}) {
    index.Append(name, 8);
  }
  index.Append(std::string(300, 'L'), 8);
  index.Finish();
  using Names = std::vector<std::string>;
  // Matches come in byte order, FILES before Files before files, so the limit of 2 below drops
  // files.lst.
  EXPECT_EQ(index.Matching("files.lst", 3), (Names{"FILES.LST", "Files.Lst", "files.lst"}));
  EXPECT_EQ(index.Matching("FILES.LST", 2), (Names{"FILES.LST", "Files.Lst"}));
  EXPECT_EQ(index.Matching("other.lst", 2), (Names{"OTHER.LST"}));
  EXPECT_EQ(index.Matching("none", 2), Names{});
  index.Remove("FILES.LST");
  EXPECT_EQ(index.Matching("files.lst", 3), (Names{"Files.Lst", "files.lst"}));
  index.Add("other.LST", 8);
  EXPECT_EQ(index.Matching("Other.Lst", 3), (Names{"OTHER.LST", "other.LST"}));
  // A 300-byte name added later must join the listing's 300-byte one, from which it differs only
  // in case, giving two matches.
  index.Add(std::string(300, 'l'), 8);
  EXPECT_EQ(index.Matching(std::string(300, 'l'), 3).size(), 2U);
}

// A listing of many names, far more than one block of records holds, against
// a plain model: every name, with its case variants, long names and names
// removed and added back after the listing.
TEST_P(NameIndexHashing, AgreesWithAModelOverManyNames) {
  std::mt19937 random(13);
  auto fold = [](std::string name) {
    // tolower is undefined for negative values, so each char is first made unsigned.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
  };
  // Case variants of a few hundred base names, plus distinct ones.
  std::vector<std::string> names;
  std::set<std::string> taken;
  // Drops repeated spellings, so each name is appended once and the size check after Finish can
  // count them.
  auto add = [&](std::string name) {
    if (taken.insert(name).second) names.push_back(std::move(name));
  };
  for (int i = 0; i < 30000; ++i) {
    // The first 20000 rounds give f0 to f19999, the last 10000 only f0 to f299: round 20000 gives
    // f200.gif. The four letters allow 16 spellings, so these later names often repeat and make
    // the low numbers crowded groups.
    std::string name = "f" + std::to_string(i % (i < 20000 ? 20000 : 300)) + ".gif";
    for (char& c : name) {
      if (random() % 2) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    add(name);
  }
  // The two lengths lie on either side of a limit: the 255-byte name is counted by size(), the
  // 256-byte one is not, yet both must be found.
  add(std::string(256, 'L'));
  add(std::string(255, 'l'));
  std::shuffle(names.begin(), names.end(), random);
  const std::unique_ptr<NameIndex> made = MakeIndex(GetParam());
  NameIndex& index = *made;
  // The model: each name and its type, and the names by their folded form.
  std::map<std::string, unsigned char> present;
  std::map<std::string, std::set<std::string>> variants;
  for (const std::string& name : names) {
    // Varied types let the comparison notice a right name returned with another record's type.
    auto type = static_cast<unsigned char>(random() % 15);
    index.Append(name, type);
    present[name] = type;
    variants[fold(name)].insert(name);
  }
  index.Finish();
  EXPECT_EQ(index.size(), names.size() - 1) << "the 256-byte name is kept apart";

  // The model of Find: the exact name, else the first of its group. The set keeps byte order, and
  // a group emptied by removals counts as no match. Both maps must change together, or at()
  // throws.
  auto expect = [&](const std::string& query) -> std::optional<std::pair<std::string, unsigned>> {
    if (auto it = present.find(query); it != present.end()) return std::pair{it->first, it->second};
    auto group = variants.find(fold(query));
    if (group == variants.end() || group->second.empty()) return std::nullopt;
    const std::string& first = *group->second.begin();  // in byte order
    return std::pair{first, unsigned{present.at(first)}};
  };
  auto check = [&](const std::string& query) {
    auto found = index.Find(query);
    auto wanted = expect(query);
    // The ASSERT leaves only this lambda; the loops that call it carry on with the next name.
    ASSERT_EQ(found.has_value(), wanted.has_value()) << query;
    if (found) {
      EXPECT_EQ(std::string(found->name), wanted->first) << query;
      EXPECT_EQ(unsigned{found->type}, wanted->second) << query;
    }
    const std::uint64_t hash = index.HashOf(query);
    index.FetchHead(hash);
    auto ahead = index.Find(query, hash);
    ASSERT_EQ(ahead.has_value(), found.has_value()) << query << " looked up ahead";
    if (ahead) {
      // Compares addresses, not text: both lookups must return the same stored name.
      EXPECT_EQ(ahead->name.data(), found->name.data()) << query << " looked up ahead";
    }
  };
  for (const std::string& name : names) check(name);
  // Capital spellings of the crowded groups, many of them absent, so these exercise the choice by
  // byte order. Numbers stop at 19999, so f99999.gif below has no match at all.
  for (int i = 0; i < 300; ++i) check("F" + std::to_string(i) + ".GIF");
  check("f99999.gif");
  check(std::string(256, 'l'));
  check(std::string(255, 'L'));

  for (int round = 0; round < 400; ++round) {
    const std::string& name = names[random() % names.size()];
    // Flips the drawn name: removed if present, otherwise put back with type 8, with the model
    // changed in step.
    if (present.contains(name)) {
      index.Remove(name);
      present.erase(name);
      variants[fold(name)].erase(name);
    } else {
      index.Add(name, 8);
      present[name] = 8;
      variants[fold(name)].insert(name);
    }
    // After a removal the name itself must lead to a remaining variant or to nothing; the
    // lower-case form tests the group once more.
    check(name);
    check(fold(name));
  }
  index.Add("NEW.GIF", 8);
  present["NEW.GIF"] = 8;
  variants["new.gif"].insert("NEW.GIF");
  check("new.gif");
  std::vector<std::string> prefixed = index.WithPrefix("F1");
  std::sort(prefixed.begin(), prefixed.end());
  std::vector<std::string> wanted;
  // The map iterates in byte order, so `wanted` needs no sorting, while the index's own result
  // does.
  for (const auto& entry : present) {
    if (entry.first.starts_with("F1")) wanted.push_back(entry.first);
  }
  EXPECT_EQ(prefixed, wanted);
}

}  // namespace
}  // namespace pixdim::host

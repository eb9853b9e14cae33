// pixdim -r over a tree of file areas: each area's result is what a run on
// it alone gives, whatever else is in the tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

constexpr uid_t kUser = 65534;   // whom the tree belongs to, and who runs
constexpr uid_t kOther = 12345;  // another user

std::string Entry(const std::string& name, const std::string& description) {
  return name + std::string(14 - name.size(), ' ') + "123456  01-02-93    " + description + "\r\n";
}

// Hands everything under `path` (itself too) to `owner`, links included.
void GiveAway(const std::string& path, uid_t owner) {
  ::lchown(path.c_str(), owner, owner);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), owner, owner);
  }
}

// A directory of another user's, with a list anyone may write.
struct Theirs {
  Theirs() {
    MakeDirectory(dir / "theirs");
    WriteFile(dir / "theirs/FILES.LST", Entry("SUNSET.GIF", "Not to be touched"));
    WriteFile(dir / "theirs/SUNSET.GIF", GifHeader(640, 480, 0xF7));
    GiveAway(dir.path(), kOther);
    ::chmod((dir / "theirs").c_str(), 0777);
    ::chmod((dir / "theirs/FILES.LST").c_str(), 0666);
  }
  TempDir dir;
};

// The areas of a tree, each a directory with a list, and what else a BBS's
// tree may hold. Made alike under any root.
const char* const kAreas[][2] = {
    {"bbs/busy", "bbs/busy/FILES.LST"},   {"bbs/empty", "bbs/empty/FILES.LST"},
    {"bbs/lf", "bbs/lf/FILES.LST"},       {"bbs/lower", "bbs/lower/files.lst"},
    {"bbs/upper", "bbs/upper/FILES.LST"}, {"bbs/upper/nested", "bbs/upper/nested/FILES.LST"},
};

void MakeTree(const std::string& root, const Theirs& theirs) {
  const auto at = [&](const std::string& name) { return root + "/" + name; };
  for (const char* dir : {"bbs", "bbs/busy", "bbs/empty", "bbs/lf", "bbs/locked", "bbs/lower",
                          "bbs/noarea", "bbs/twins", "bbs/upper", "bbs/upper/nested"}) {
    MakeDirectory(at(dir));
  }
  WriteFile(at("bbs/busy/FILES.LST"), Entry("SUNSET.GIF", "Busy"));
  WriteFile(at("bbs/busy/SUNSET.GIF"), GifHeader(640, 480, 0xF7));
  WriteFile(at("bbs/empty/FILES.LST"), "");
  WriteFile(at("bbs/lf/FILES.LST"),
            "SUNSET.GIF    1  01-02-93    LF\nOTHER.GIF     1  01-02-93    LF\n");
  WriteFile(at("bbs/locked/FILES.LST"), Entry("SUNSET.GIF", "Locked away"));
  WriteFile(at("bbs/lower/files.lst"), Entry("SUNSET.GIF", "Lower case"));
  WriteFile(at("bbs/lower/sunset.gif"), GifHeader(320, 200, 0xF3));
  WriteFile(at("bbs/noarea/README"), "no list here\n");
  WriteFile(at("bbs/twins/FILES.LST"), Entry("SUNSET.GIF", "One"));
  WriteFile(at("bbs/twins/files.lst"), Entry("SUNSET.GIF", "The other"));
  WriteFile(at("bbs/upper/FILES.LST"), Entry("SUNSET.GIF", "Sunset over the bay") +
                                           Entry("LOST.GIF", "Gone") +
                                           Entry("README.TXT", "Not a picture"));
  WriteFile(at("bbs/upper/SUNSET.GIF"), GifHeader(640, 480, 0xF7));
  WriteFile(at("bbs/upper/README.TXT"), "text\r\n");
  WriteFile(at("bbs/upper/nested/FILES.LST"), Entry("NESTED.GIF", "Nested area"));
  WriteFile(at("bbs/upper/nested/NESTED.GIF"), GifHeader(800, 600, 0xF7));
  ASSERT_EQ(::symlink(".", at("bbs/loop").c_str()), 0);
  ASSERT_EQ(::symlink("../..", at("bbs/upper/nested/up").c_str()), 0);
  ASSERT_EQ(::symlink((theirs.dir / "theirs").c_str(), at("bbs/planted").c_str()), 0);
  GiveAway(at("bbs"), kUser);
  ::lchown(at("bbs/planted").c_str(), kOther, kOther);
  ::chmod(at("bbs/locked").c_str(), 0);
}

// Holds the lock a run of the tree's user takes on a directory, as another
// run would.
class Held {
 public:
  explicit Held(const std::string& directory) : fd_(HoldRunsLock(directory, kUser)) {
    EXPECT_GE(fd_, 0) << directory;
  }
  ~Held() { ::close(fd_); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

 private:
  int fd_;
};

RunResult RunAs(const std::string& cwd, std::vector<std::string> args) {
  RunOptions options;
  options.cwd = cwd;
  options.args = std::move(args);
  options.unprivileged = true;
  return Run(options);
}

TEST(Recursive, EachAreaAsARunOnItAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a tree of uid 65534's";
  struct Case {
    const char* what;
    std::vector<std::string> options;  // of -r and of each run alone
    std::vector<std::string> switches;
    std::string total;  // the total line's counts
  };
  const std::string counts =
      " tagged, 0 already tagged, 1 not GIF, 1 not opened, 0 not tagged (layout), 0 carried lines "
      "written\n";
  const std::string failed = "total: 7 lists, 3 failed (1 busy), 1 directory not read; 3" + counts;
  const Case cases[] = {
      {"default jobs", {"-v"}, {}, failed},
      {"one job", {"-v", "-j1"}, {}, failed},
      {"many jobs", {"-v", "-j32"}, {}, failed},
      // A dry run takes no lock: the busy area is shown too.
      {"a dry run", {"-v", "-n"}, {}, "total: 7 lists, 2 failed, 1 directory not read; 4" + counts},
      {"quiet, without a tagline, SpitFire", {"-qv"}, {"/t", "/s"}, failed},
      {"every format",
       {"-v", "-a"},
       {},
       "total: 7 lists, 3 failed (1 busy), 1 directory not read; 3 tagged (GIF 3), 0 already "
       "tagged, 1 not a picture, 1 not opened, 0 not tagged (layout), 0 carried lines written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Theirs theirs;
    const std::string before = TreeContents(theirs.dir.path());
    TempDir tree;
    TempDir alone;
    MakeTree(tree.path(), theirs);
    MakeTree(alone.path(), theirs);
    Held busy_tree(tree / "bbs/busy");
    Held busy_alone(alone / "bbs/busy");

    // What the runs on each area alone give, in the walk's order.
    std::vector<RunResult> singles;
    for (const auto& [dir, list] : kAreas) {
      std::vector<std::string> args = c.options;
      // The walk takes an area's lock without waiting for it.
      args.insert(args.begin(), "--wait=0");
      args.push_back(list);
      args.push_back(dir);
      args.insert(args.end(), c.switches.begin(), c.switches.end());
      singles.push_back(RunAs(alone.path(), args));
    }
    auto out_of = [&](std::size_t i) { return singles[i].out; };
    auto err_of = [&](std::size_t i) { return singles[i].err; };
    const bool dry = std::ranges::find(c.options, "-n") != c.options.end();
    const std::string expected_out =
        out_of(0) + out_of(1) + out_of(2) + "bbs/loop: not walked again: walked already\n" +
        out_of(3) + "bbs/planted: not walked: a symbolic link owned by another user\n" + out_of(4) +
        out_of(5) + "bbs/upper/nested/up: not walked again: walked already\n" + c.total;
    const std::string expected_err =
        err_of(0) + err_of(2) +
        "pixdim: bbs/locked: cannot read the directory: Permission denied; the lists in it and "
        "below it were not looked for\n"
        "pixdim: bbs/twins: two lists that differ only in case, FILES.LST and files.lst; "
        "neither was touched\n";
    std::vector<std::string> args = c.options;
    args.insert(args.begin(), "-r");
    args.push_back("bbs");
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    RunResult r = RunAs(tree.path(), args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected_out);
    EXPECT_EQ(r.err, expected_err);
    // The runs alone say what the walk's runs say.
    if (!dry) {
      EXPECT_EQ(singles[0].status, 1);
      EXPECT_NE(singles[0].err.find("another pixdim run"), std::string::npos) << singles[0].err;
    }
    EXPECT_EQ(singles[2].status, 1);
    for (std::size_t i : {1, 3, 4, 5}) EXPECT_EQ(singles[i].status, 0) << singles[i].err;
    ::chmod((tree / "bbs/locked").c_str(), 0755);
    ::chmod((alone / "bbs/locked").c_str(), 0755);
    EXPECT_EQ(TreeContents(tree.path()), TreeContents(alone.path()));
    EXPECT_EQ(TreeContents(theirs.dir.path()), before) << "the planted link was followed";
    if (c.options.size() == 1 && c.switches.empty()) {
      EXPECT_EQ(ReadFile(tree / "bbs/upper/nested/FILES.LST"),
                "NESTED.GIF    123456  01-02-93    [800x600x256] Nested area\r\n" + TaglineLine());
    }
  }
}

// Root's walk of a user's tree does each list's work as that user: it says,
// makes and leaves what the user's own walk would, an image only root may
// read among them.
TEST(Recursive, RootsWalkOfAUsersTreeIsHisOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a tree of uid 65534's";
  const std::vector<std::string> cases[] = {
      {"-v"}, {"-v", "-j1"}, {"-v", "-n"}, {"-qv", "/t", "/s"}, {"-v", "-a"}};
  for (const std::vector<std::string>& options : cases) {
    SCOPED_TRACE(::testing::PrintToString(options));
    Theirs theirs;
    TempDir mine;
    TempDir roots;
    for (const TempDir* tree : {&mine, &roots}) {
      MakeTree(tree->path(), theirs);
      ::chmod((*tree / "bbs/locked").c_str(), 0755);
      const std::string upper = *tree / "bbs/upper";
      WriteFile(upper + "/FILES.LST",
                ReadFile(upper + "/FILES.LST") + Entry("SECRET.GIF", "Root's alone"));
      WriteFile(upper + "/SECRET.GIF", GifHeader(1024, 768, 0xF7));
      ::chmod((upper + "/SECRET.GIF").c_str(), 0600);
    }
    std::vector<std::string> args = {"-r", "bbs"};
    args.insert(args.begin() + 1, options.begin(), options.end());
    RunResult his = RunAs(mine.path(), args);
    const RunResult r = RunPixdim(roots.path(), args);
    // The walk itself is root's, which follows root's links alone.
    for (std::size_t at;
         (at = his.out.find("not walked again: walked already")) != std::string::npos;) {
      his.out.replace(at, 32, "not walked: a symbolic link owned by another user");
    }
    EXPECT_EQ(r.status, his.status);
    EXPECT_EQ(r.out, his.out);
    EXPECT_EQ(r.err, his.err);
    EXPECT_EQ(ReadFile(mine / "bbs/upper/FILES.LST").find("[1024x768"), std::string::npos);
    EXPECT_EQ(TreeContents(roots.path()), TreeContents(mine.path()));
  }
}

// Areas whose diffs are longer than what the walk keeps of an area before
// its turn: each is still written whole, in the walk's order, as the runs on
// each area alone write it.
TEST(Recursive, LongDiffsComeInTheWalksOrder) {
  TempDir dir;
  // In upper case, as Windows shows the names given on the command line.
  const char* const areas[] = {"bbs/A0", "bbs/A1", "bbs/A1/INNER", "bbs/A2", "bbs/A3"};
  MakeDirectory(dir / "bbs");
  for (const char* area : areas) {
    MakeDirectory(dir / area);
    // Each line is rebuilt (a blank before its description), so all change.
    std::string list;
    for (int i = 0; i < 6000; ++i) {
      list += "BIG.GIF       123456  01-02-93     [640x480x256] " + std::string(area) + " line " +
              std::to_string(i) + "\r\n";
    }
    WriteFile(dir / (std::string(area) + "/FILES.LST"), list);
  }
  // As root, one area is another user's: its run is handed over.
  if (::geteuid() == 0) GiveAway(dir / "bbs/A2", kUser);
  std::string expected;
  for (const char* area : areas) {
    const RunResult alone = RunPixdim(dir.path(), {"-n", std::string(area) + "/FILES.LST", area});
    ASSERT_EQ(alone.status, 0) << alone.err;
    ASSERT_GT(alone.out.size(), std::size_t{512} << 10);
    expected += alone.out;
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-rn", "bbs"}, {"-rn", "-j32", "bbs"}, {"-rn", "-j2", "bbs"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const RunResult r = RunPixdim(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes against " << expected.size();
  }
}

TEST(Recursive, ListNamesAndDirectories) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;                  // "" for nothing
    std::vector<std::string> tagged;  // lists rewritten
  };
  const std::string bbs_list = Entry("SUNSET.GIF", "BBS list");
  const Case cases[] = {
      {"FILES.LST by default",
       {"-r", "a", "b"},
       0,
       "",
       {"a/FILES.LST", "b/FILES.LST", "a/sub/FILES.LST"}},
      {"another name", {"-r", "--list-name", "files.bbs", "a"}, 0, "", {"a/FILES.BBS"}},
      {"two names with one backup",
       {"-r", "--list-name=FILES.LST", "--list-name", "FILES.BBS", "a"},
       1,
       "pixdim: a: FILES.BBS and FILES.LST would have one backup, FILES.LBK; neither was touched\n",
       {"a/sub/FILES.LST"}},
      {"two names with backups of their own",
       {"-r", "--list-name", "FILES.LST", "--list-name", "INDEX.LST", "a"},
       0,
       "",
       {"a/FILES.LST", "a/INDEX.LST", "a/sub/FILES.LST"}},
      {"a directory that is not there",
       {"-r", "a", "nowhere", "b"},
       1,
       "pixdim: NOWHERE: cannot open the directory: No such file or directory\n",
       {"a/FILES.LST", "b/FILES.LST", "a/sub/FILES.LST"}},
      {"one directory twice", {"-r", "a", "a"}, 0, "", {"a/FILES.LST", "a/sub/FILES.LST"}},
      {"a directory within another named too",
       {"-r", "a", "a/sub"},
       0,
       "",
       {"a/FILES.LST", "a/sub/FILES.LST"}},
      {"the one within first", {"-r", "a/sub", "a"}, 0, "", {"a/FILES.LST", "a/sub/FILES.LST"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const char* area : {"a", "b", "a/sub"}) {
      MakeDirectory(dir / area);
      WriteFile(dir / (std::string(area) + "/SUNSET.GIF"), GifHeader(640, 480, 0xF7));
    }
    WriteFile(dir / "a/FILES.LST", Entry("SUNSET.GIF", "A"));
    WriteFile(dir / "a/FILES.BBS", Entry("SUNSET.GIF", "A's BBS list"));
    WriteFile(dir / "a/INDEX.LST", Entry("SUNSET.GIF", "A's index"));
    WriteFile(dir / "b/FILES.LST", Entry("SUNSET.GIF", "B"));
    const std::string sub = Entry("SUNSET.GIF", "Below A");
    WriteFile(dir / "a/sub/FILES.LST", sub);
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    for (const char* list :
         {"a/FILES.LST", "a/FILES.BBS", "a/INDEX.LST", "b/FILES.LST", "a/sub/FILES.LST"}) {
      const bool tagged = std::ranges::find(c.tagged, list) != c.tagged.end();
      EXPECT_EQ(ReadFile(dir / list).find("[640x480x256]") != std::string::npos, tagged) << list;
    }
    // The area below the one named is rewritten once, however it is named:
    // a second run would have backed up the first one's list.
    if (PathExists(dir / "a/sub/FILES.LBK")) {
      EXPECT_EQ(ReadFile(dir / "a/sub/FILES.LBK"), sub);
    }
  }
}

TEST(Recursive, CommandLineMistakes) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const std::string more = "Try 'pixdim --help' for more information.\n";
  const Case cases[] = {
      {{"-r"}, "pixdim: -r needs a directory to walk\n" + more},
      {{"-r", "/t", "/s"}, "pixdim: -r needs a directory to walk\n" + more},
      {{"--list-name", "FILES.BBS", "FILES.BBS"}, "pixdim: --list-name goes with -r\n" + more},
      {{"--cross-file-systems", "FILES.LST"}, "pixdim: --cross-file-systems goes with -r\n" + more},
      {{"-r", "--list-name", "a/FILES.LST", "."},
       "pixdim: invalid list name 'a/FILES.LST': give a file name, such as FILES.BBS\n" + more},
      {{"-r", "--list-name"}, "pixdim: option '--list-name' needs a file name\n" + more},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    TempDir dir;
    RunResult r = RunPixdim(dir.path(), c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(ListDirectory(dir.path()).empty());
  }
}

// Many areas, stopped midway: the areas at work end as a run alone would,
// each list either as it was or rewritten in full; the rest are not begun.
TEST(Recursive, ATerminationSignalStopsTheWalk) {
  TempDir dir;
  constexpr int kAreasInTree = 60;
  MakeDirectory(dir / "bbs");
  std::string original;
  for (int i = 0; i < kAreasInTree; ++i) {
    const std::string area = dir / ("bbs/area" + std::to_string(100 + i));
    MakeDirectory(area);
    original = WriteLargeList(area, BuiltWithSanitizers() ? 2000 : 20000);
  }
  std::string rewritten;
  {
    TempDir reference;
    WriteLargeList(reference.path(), BuiltWithSanitizers() ? 2000 : 20000);
    ASSERT_EQ(RunPixdim(reference.path(), {"-q", "files.lst"}).status, 0);
    rewritten = ReadFile(reference / "FILES.LST");
  }
  RunOptions options;
  options.cwd = dir.path();
  options.args = {"-rq", "bbs"};
  Child child(options);
  // Stopped once the first areas are done.
  const auto start = std::chrono::steady_clock::now();
  while (!PathExists(dir / "bbs/area100/FILES.LBK") && !child.Ended() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  child.Signal(SIGTERM);
  RunResult r = child.Wait();
  if (r.status == 0) GTEST_SKIP() << "the run ended before the signal";
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  int done = 0;
  int untouched = 0;
  for (int i = 0; i < kAreasInTree; ++i) {
    const std::string area = dir / ("bbs/area" + std::to_string(100 + i));
    const std::string list = ReadFile(area + "/FILES.LST");
    // The images never list the run's own files, whatever was stopped.
    for (const std::string& name : ListDirectory(area)) {
      EXPECT_EQ(name.find(".pixdim-"), std::string::npos) << area << "/" << name;
    }
    if (list == rewritten) {
      ++done;
    } else {
      EXPECT_EQ(list, original) << area << " was cut short";
      if (!PathExists(area + "/FILES.LBK")) ++untouched;
    }
  }
  EXPECT_GT(untouched, 0) << "every area was begun";
  std::cout << "[ figures  ] stopped: " << done << " areas done, " << untouched << " not begun, of "
            << kAreasInTree << "\n";
}

}  // namespace
}  // namespace pixdim::testing

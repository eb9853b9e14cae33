// A run killed outright (SIGKILL, which no program can catch) at many moments
// of its work: the list is never partly written, and the next run goes on
// as if nothing had happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

RunOptions Options(const std::string& directory, bool unprivileged) {
  RunOptions options;
  options.cwd = directory;
  options.args = {"files.lst", "gifs"};
  options.unprivileged = unprivileged;
  return options;
}

// Whether a file of the run's own, ".FILES.LST.pixdim-..." or the backup's,
// is left in the directory.
bool TemporaryLeft(const std::string& directory) {
  return std::ranges::any_of(ListDirectory(directory), [](const std::string& name) {
    return name.starts_with(".FILES.LST.pixdim-") || name.starts_with(".FILES.LBK.pixdim-");
  });
}

// Where the list is rewritten: beside it, to a new file that replaces it; or
// in place, where the directory takes no new files (as uid 65534, with the
// list and an old backup that user's own).
enum class Where { kBeside, kInPlace };

// A list in a directory of its own, laid out for `where`, with the images
// shared by a link.
void LayOut(const std::string& directory, Where where, const std::string& list,
            const std::string& images) {
  MakeDirectory(directory);
  WriteFile(directory + "/FILES.LST", list);
  ASSERT_EQ(::symlink(images.c_str(), (directory + "/GIFS").c_str()), 0);
  if (where == Where::kInPlace) {
    WriteFile(directory + "/FILES.LBK", "AN OLD BACKUP\r\n");
    for (const char* name : {"/FILES.LST", "/FILES.LBK"}) {
      ASSERT_EQ(::chown((directory + name).c_str(), 65534, 65534), 0);
    }
    ::chmod(directory.c_str(), 0755);
  }
}

// A run killed at many moments of its work, in each place the list can be
// rewritten. Beside the list, the list is never partly written: it is the
// old one or the new one. In place, the backup is complete before the list
// is touched and the list is the start of the new list. Either way the next
// run goes on as if nothing had happened, and puts a partly written list
// back from the backup first.
TEST(Kill, AKilledRunLosesNothingAndTheNextRunSucceeds) {
  struct Case {
    const char* what;
    Where where;
    int lines;
    int moments;
  };
  const bool slow = BuiltWithSanitizers();
  const Case cases[] = {
      {"beside the list", Where::kBeside, slow ? 50000 : 250000, slow ? 30 : 40},
      {"in place", Where::kInPlace, slow ? 25000 : 100000, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool unprivileged = c.where == Where::kInPlace;
    // The list before, after one run and after a second run, and how long
    // one run takes here, to spread the kills over it.
    TempDir reference;
    const std::string original = WriteLargeList(reference.path(), c.lines);
    const std::string images = reference / "GIFS";
    const std::string area = reference / "area";
    LayOut(area, c.where, original, images);
    auto start = std::chrono::steady_clock::now();
    RunResult first = pixdim::testing::Run(Options(area, unprivileged));
    auto duration = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(first.status, 0) << first.err;
    const std::string new_list = ReadFile(area + "/FILES.LST");
    ASSERT_EQ(FileDifference(area + "/FILES.LBK", original), "");
    RunResult second = pixdim::testing::Run(Options(area, unprivileged));
    ASSERT_EQ(second.status, 0) << second.err;
    const std::string second_list = ReadFile(area + "/FILES.LST");

    int before = 0;  // the list as it was, nothing of the new one anywhere
    int during = 0;  // the list as it was, the new one beside it; or in place, part written
    int after = 0;   // the new list complete, the run killed or ended
    for (int i = 0; i < c.moments; ++i) {
      // From the very start to a little past the measured end.
      auto delay = duration * (i + 0.5) * 1.2 / c.moments;
      SCOPED_TRACE(
          "kill " + std::to_string(i) + " after " +
          std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
          " us");
      TempDir dir;
      const std::string bbs = dir / "bbs";
      LayOut(bbs, c.where, original, images);
      bool killed = false;
      {
        Child child(Options(bbs, unprivileged));
        std::this_thread::sleep_for(delay);
        child.Signal(SIGKILL);
        RunResult r = child.Wait();
        killed = r.signaled;
        if (!killed) {
          EXPECT_EQ(r.status, 0) << r.err;
        }
      }
      const bool temp_left = TemporaryLeft(bbs);
      const std::string list = ReadFile(bbs + "/FILES.LST");
      bool partial = false;
      if (FileDifference(bbs + "/FILES.LST", original).empty()) {
        ++(temp_left && c.where == Where::kBeside ? during : before);
      } else if (c.where == Where::kBeside) {
        ASSERT_EQ(FileDifference(bbs + "/FILES.LST", new_list), "")
            << "the list is neither the old nor the new one";
        EXPECT_FALSE(temp_left);
        ++after;
      } else {
        EXPECT_EQ(FileDifference(bbs + "/FILES.LBK", original), "") << "the original is lost";
        ASSERT_TRUE(std::string_view(new_list).starts_with(list))
            << "the list is not the start of the new list: " << Difference(list, new_list);
        partial = list.size() != new_list.size();
        ++(partial ? during : after);
        EXPECT_FALSE(temp_left) << "a file was left beside the list";
      }
      // Killed after the last byte but before its mark was cleared, the list
      // still counts as half written and is put back like one.
      const bool marked =
          ::getxattr((bbs + "/FILES.LST").c_str(), "user.pixdim.incomplete", nullptr, 0) >= 0;
      if (marked) partial = true;
      const bool list_is_new = list == new_list && !marked;
      if (!killed) {
        EXPECT_TRUE(list_is_new);
      }

      // The next run finds whatever was left and does its job.
      RunResult next = pixdim::testing::Run(Options(bbs, unprivileged));
      EXPECT_EQ(next.status, 0) << next.err;
      if (partial) {
        EXPECT_EQ(next.err,
                  "pixdim: FILES.LST: an earlier run was stopped while rewriting this list; "
                  "restored it from FILES.LBK\n");
      } else {
        EXPECT_EQ(next.err, "");
      }
      EXPECT_FALSE(TemporaryLeft(bbs)) << "a temporary file was left";
      EXPECT_EQ(FileDifference(bbs + "/FILES.LST", list_is_new ? second_list : new_list), "");
      EXPECT_EQ(FileDifference(bbs + "/FILES.LBK", list_is_new ? new_list : original), "");
    }
    std::cout << "[ figures  ] " << c.what << ": " << c.moments << " kill moments over a run of "
              << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()
              << " ms: " << before << " before the new list was begun, " << during
              << " while the run's own files were under way, " << after
              << " after the new list was complete\n";
    // The first moments come long before any run could end.
    EXPECT_GT(before + during, 0);
  }
}

}  // namespace
}  // namespace pixdim::testing

// A run killed outright (SIGKILL, which no program can catch) at many moments
// of its work: the list is never partly written, and the next run goes on
// as if nothing had happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

const std::string kTemp = ".FILES.LST.pixdim-new";

RunOptions Options(const std::string& directory) {
  RunOptions options;
  options.cwd = directory;
  options.args = {"files.lst", "gifs"};
  return options;
}

RunResult RunIn(const std::string& directory) { return Run(Options(directory)); }

// A list in a directory of its own, with the images shared by a link.
void LayOut(const std::string& directory, const std::string& list, const std::string& images) {
  WriteFile(directory + "/FILES.LST", list);
  ASSERT_EQ(::symlink(images.c_str(), (directory + "/GIFS").c_str()), 0);
}

TEST(Kill, AKilledRunLeavesTheOldListOrTheNewOneAndTheNextRunSucceeds) {
  const int lines = BuiltWithSanitizers() ? 50000 : 250000;
  const int moments = BuiltWithSanitizers() ? 30 : 40;

  // The list before, after one run and after a second run, and how long one
  // run takes here, to spread the kills over it.
  TempDir reference;
  const std::string original = WriteLargeList(reference.path(), lines);
  const std::string images = reference / "GIFS";
  auto start = std::chrono::steady_clock::now();
  RunResult first = RunIn(reference.path());
  auto duration = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string new_list = ReadFile(reference / "FILES.LST");
  ASSERT_EQ(FileDifference(reference / "FILES.LBK", original), "");
  RunResult second = RunIn(reference.path());
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string second_list = ReadFile(reference / "FILES.LST");

  int before = 0;  // the list as it was, nothing written beside it
  int during = 0;  // the list as it was, the new one partly or wholly beside it
  int after = 0;   // the new list in place, the run killed or ended
  for (int i = 0; i < moments; ++i) {
    // From the very start to a little past the measured end.
    auto delay = duration * (i + 0.5) * 1.2 / moments;
    SCOPED_TRACE(
        "kill " + std::to_string(i) + " after " +
        std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(delay).count()) +
        " us");
    TempDir dir;
    LayOut(dir.path(), original, images);
    bool killed = false;
    {
      Child child(Options(dir.path()));
      std::this_thread::sleep_for(delay);
      child.Signal(SIGKILL);
      RunResult r = child.Wait();
      killed = r.signaled;
      if (!killed) {
        EXPECT_EQ(r.status, 0) << r.err;
      }
    }
    const bool temp_left = PathExists(dir / kTemp);
    bool list_is_new = false;
    if (FileDifference(dir / "FILES.LST", original).empty()) {
      ++(temp_left ? during : before);
    } else {
      ASSERT_EQ(FileDifference(dir / "FILES.LST", new_list), "")
          << "the list is neither the old nor the new one";
      ++after;
      list_is_new = true;
      EXPECT_FALSE(temp_left);
    }
    if (!killed) {
      EXPECT_TRUE(list_is_new);
    }

    // The next run finds whatever was left and does its job.
    RunResult next = RunIn(dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, "");
    EXPECT_FALSE(PathExists(dir / kTemp)) << "a temporary file was left";
    EXPECT_EQ(FileDifference(dir / "FILES.LST", list_is_new ? second_list : new_list), "");
    EXPECT_EQ(FileDifference(dir / "FILES.LBK", list_is_new ? new_list : original), "");
  }
  std::cout << "[ figures  ] " << moments << " kill moments over a run of "
            << std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()
            << " ms: " << before << " before the new list was begun, " << during
            << " while it was written, " << after << " after it replaced the list\n";
  ::testing::Test::RecordProperty("kill_moments", moments);
  ::testing::Test::RecordProperty("kills_before", before);
  ::testing::Test::RecordProperty("kills_during", during);
  ::testing::Test::RecordProperty("kills_after", after);
  // The first moments come long before any run could end.
  EXPECT_GT(before + during, 0);
}

// Where the directory takes no new files the list is rewritten where it is,
// so a kill in the middle leaves it partly written. What holds then: the
// backup is complete before the list is touched, and the list is the start
// of the new list.
TEST(Kill, InPlaceTheOriginalSurvivesInTheBackupAndTheNextRunRestoresIt) {
  const int lines = BuiltWithSanitizers() ? 25000 : 100000;
  const int moments = 12;
  TempDir reference;
  const std::string original = WriteLargeList(reference.path(), lines);
  const std::string images = reference / "GIFS";
  auto start = std::chrono::steady_clock::now();
  RunResult first = RunIn(reference.path());
  auto duration = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string new_list = ReadFile(reference / "FILES.LST");

  int before = 0;
  int partial = 0;
  int after = 0;
  for (int i = 0; i < moments; ++i) {
    auto delay = duration * (i + 0.5) * 1.2 / moments;
    SCOPED_TRACE("kill " + std::to_string(i));
    TempDir dir;
    const std::string bbs = dir / "bbs";
    MakeDirectory(bbs);
    LayOut(bbs, original, images);
    WriteFile(bbs + "/FILES.LBK", "AN OLD BACKUP\r\n");
    for (const char* name : {"/FILES.LST", "/FILES.LBK"}) {
      ASSERT_EQ(::chown((bbs + name).c_str(), 65534, 65534), 0);
    }
    ::chmod(bbs.c_str(), 0755);
    RunOptions options = Options(bbs);
    options.unprivileged = true;
    {
      Child child(options);
      std::this_thread::sleep_for(delay);
      child.Signal(SIGKILL);
      RunResult r = child.Wait();
      if (!r.signaled) {
        EXPECT_EQ(r.status, 0) << r.err;
      }
    }
    bool was_partial = false;
    if (FileDifference(bbs + "/FILES.LST", original).empty()) {
      ++before;
    } else {
      EXPECT_EQ(FileDifference(bbs + "/FILES.LBK", original), "") << "the original lines are lost";
      const std::string list = ReadFile(bbs + "/FILES.LST");
      ASSERT_TRUE(std::string_view(new_list).starts_with(list))
          << "the list is not the start of the new list: " << Difference(list, new_list);
      was_partial = list.size() != new_list.size();
      ++(was_partial ? partial : after);
      EXPECT_EQ(ListDirectory(bbs).size(), 3U) << "a file was left beside the list";
    }
    // The next run puts a partly written list back from the backup before it
    // makes the backup afresh, so the original is never lost.
    RunResult again = pixdim::testing::Run(options);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(FileDifference(bbs + "/FILES.LST", new_list), "");
    if (was_partial) {
      EXPECT_EQ(FileDifference(bbs + "/FILES.LBK", original), "");
      EXPECT_EQ(again.err,
                "pixdim: FILES.LST: an earlier run was stopped while rewriting this list; "
                "restored it from FILES.LBK\n");
    }
  }
  std::cout << "[ figures  ] " << moments << " kill moments in place: " << before
            << " before the list was touched, " << partial << " with the list part written, "
            << after << " after it was complete\n";
  ::testing::Test::RecordProperty("kill_moments_in_place", moments);
}

}  // namespace
}  // namespace pixdim::testing

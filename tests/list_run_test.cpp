// Runs one after the other in one process behave as separate processes
// would: the console, the open files, the termination, the Resolver and its
// listings, and the user belong to each run, and nothing of one is left for
// the next.
#include "driver/list_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"
#include "text/console.h"

namespace pixdim {
namespace {

constexpr uid_t kNobody = 65534;

std::string Entry(const std::string& name, const std::string& description) {
  std::string line = name;
  line.resize(14, ' ');
  return line + "123456  01-02-93    " + description + "\r\n";
}

void GiveAway(const std::string& path) { ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0); }

// Two areas of uid 65534's: IN-PLACE in a directory it may not write (its
// list is rewritten in place, with termination held while it is), and
// BESIDE in its own directory (the new list written beside the list).
void Areas(const std::string& root) {
  for (const char* area : {"/IN-PLACE", "/BESIDE"}) {
    const std::string dir = root + area;
    testing::MakeDirectory(dir);
    testing::MakeDirectory(dir + "/GIFS");
    testing::WriteFile(dir + "/GIFS/SUN.GIF", testing::GifHeader(640, 480, 0xF7));
    testing::WriteFile(dir + "/FILES.LST", Entry("SUN.GIF",
                                                 "The sun over the bay, seen from the "
                                                 "old pier in the morning") +
                                               Entry("MOON.GIF", "The moon") +
                                               Entry("LOST.GIF", "Gone"));
    testing::WriteFile(dir + "/FILES.LBK", "AN OLD BACKUP\r\n");
    for (const char* name : {"/GIFS", "/GIFS/SUN.GIF", "/FILES.LST", "/FILES.LBK"}) {
      GiveAway(dir + name);
    }
    if (std::string(area) == "/BESIDE") GiveAway(dir);
    ::chmod(dir.c_str(), 0755);
  }
}

// Between two runs: an image appears where the first run listed none, which
// a listing kept from the first run would not show.
void NewImage(const std::string& root) {
  const std::string path = root + "/IN-PLACE/GIFS/MOON.GIF";
  testing::WriteFile(path, testing::GifHeader(320, 200, 0x03));
  // Made by root for the reference, and by uid 65534 itself in its process.
  (void)::chown(path.c_str(), kNobody, kNobody);
}

struct Step {
  const char* area;
  std::vector<std::string> args;
};

const Step kSteps[] = {
    {"/IN-PLACE", {"-v", "files.lst", "gifs"}},
    {"/BESIDE", {"-v", "files.lst", "gifs"}},
    {"/IN-PLACE", {"-v", "files.lst", "gifs"}},  // after NewImage
    {"/BESIDE", {"-nv", "files.lst", "gifs"}},
};

std::string Shown(int status, const std::string& out, const std::string& err) {
  return "status " + std::to_string(status) + "\nout:\n" + out + "err:\n" + err;
}

TEST(ListRun, TwoListsInOneProcessAsInTwoProcesses) {
  testing::TempDir processes;
  testing::TempDir one_process;
  Areas(processes.path());
  Areas(one_process.path());

  // The reference: a process per run.
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(kSteps); ++i) {
    if (i == 2) NewImage(processes.path());
    testing::RunOptions options;
    options.cwd = processes.path() + kSteps[i].area;
    options.args = kSteps[i].args;
    options.unprivileged = true;
    const testing::RunResult r = testing::Run(options);
    expected.push_back(Shown(r.status, r.out, r.err));
  }

  // The same runs in one process of uid 65534's; and, between them, a
  // termination request that stops the run it comes to and no other.
  std::vector<std::string> got(std::size(kSteps));
  std::string stopped;
  std::string beside_before;
  std::string beside_after;
  testing::ChildOutcome child = testing::InChild(
      [&](std::string& reply) {
        auto run = [&](const Step& step, int* signal) {
          if (::chdir((one_process.path() + step.area).c_str()) != 0) return std::string("chdir");
          std::string out;
          std::string err;
          RunEnd end;
          {
            Console console(&out, &err);
            end = RunProgram(step.args, console);
          }
          *signal = end.signal;
          return Shown(end.status, out, err);
        };
        for (std::size_t i = 0; i < std::size(kSteps); ++i) {
          if (i == 2) NewImage(one_process.path());
          int signal = 0;
          reply += run(kSteps[i], &signal);
          reply += signal == 0 ? "" : "signal " + std::to_string(signal) + "\n";
          reply += '\0';
          if (i == 1) {
            // A process that gets SIGTERM now, before its run does anything.
            beside_before = testing::TreeContents(one_process.path() + "/BESIDE");
            ::raise(SIGTERM);
            reply += run({"/BESIDE", {"files.lst", "gifs"}}, &signal);
            reply += "signal " + std::to_string(signal) + "\n";
            reply += testing::TreeContents(one_process.path() + "/BESIDE") == beside_before
                         ? "unchanged"
                         : "changed";
            reply += '\0';
          }
        }
        return 0;
      },
      true, 60);
  if (child.status == 125) GTEST_SKIP() << "cannot run a child as uid 65534";
  ASSERT_EQ(child.status, 0) << child.out;
  std::vector<std::string> replies;
  for (std::size_t at = 0; at < child.reply.size();) {
    const std::size_t end = child.reply.find('\0', at);
    replies.push_back(child.reply.substr(at, end - at));
    at = end == std::string::npos ? child.reply.size() : end + 1;
  }
  ASSERT_EQ(replies.size(), std::size(kSteps) + 1);
  const std::vector<std::string> runs = {replies[0], replies[1], replies[3], replies[4]};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i], expected[i]) << "run " << i + 1 << " in " << kSteps[i].area;
  }
  EXPECT_EQ(
      replies[2],
      Shown(1, "", "pixdim: FILES.LST: stopped by a termination signal; FILES.LST is unchanged\n") +
          "signal " + std::to_string(SIGTERM) + "\nunchanged");
  EXPECT_EQ(testing::TreeContents(one_process.path()), testing::TreeContents(processes.path()))
      << "the runs in one process leave what the processes left";
}

}  // namespace
}  // namespace pixdim

#include "probe/prober.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host.h"
#include "support/fixtures.h"
#include "support/temp_files.h"

namespace pixdim {
namespace {

std::string Describe(const ProbeResult& r) {
  switch (r.outcome) {
    case ProbeOutcome::kNotOpened:
      return "not opened";
    case ProbeOutcome::kNotPicture:
      return "not a GIF";
    case ProbeOutcome::kPicture:
      return r.tag;
  }
  return "?";
}

// The reference and the lock-free one, tested alike.
constexpr Prober::Kind kKinds[] = {Prober::Kind::kPlain, Prober::Kind::kLockFree};

std::string KindName(Prober::Kind kind) {
  return kind == Prober::Kind::kPlain ? "plain" : "lock-free";
}

int LowestFreeDescriptor() {
  const int fd = ::dup(STDIN_FILENO);
  ::close(fd);
  return fd;
}

// A folder of GIFs of many sizes, with files that are not GIFs, names in
// another case, names that are not there and a directory among them.
class ProberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = dir_ / "GIFS";
    testing::MakeDirectory(folder);
    for (int i = 0; i < 400; ++i) {
      const std::string name = "P" + std::to_string(i) + ".GIF";
      names_.push_back(i % 3 == 0 ? "p" + std::to_string(i) + ".gif" : name);
      if (i % 11 == 5) continue;  // not there
      if (i % 13 == 7) {
        testing::MakeDirectory(folder + "/" + name);
      } else {
        testing::WriteFile(folder + "/" + name,
                           i % 5 == 1 ? "PK\x03\x04" : testing::GifHeader(i + 1, 400 - i, 0xF0));
      }
    }
    ASSERT_TRUE(resolver_.OpenDirectory(folder, &directory_).ok());
    images_ = std::make_unique<host::ImageFolder>(directory_, resolver_.ListingOf(*directory_));
    probe_ = std::make_unique<FolderProbe>(*images_);
    for (const std::string& name : names_) expected_.push_back(Describe(probe_->Probe(name)));
  }

  testing::TempDir dir_;
  host::Resolver resolver_;
  std::shared_ptr<host::Directory> directory_;
  std::unique_ptr<host::ImageFolder> images_;
  std::unique_ptr<FolderProbe> probe_;
  std::vector<std::string> names_;
  std::vector<std::string> expected_;
};

// Results come in the order asked for, each the serial probe's, however many
// workers there are and however the caller mixes queueing, taking and
// probes of its own; nothing is left open.
TEST_F(ProberTest, ResultsInOrderAsProbedAlone) {
  struct Shape {
    unsigned quick;
    unsigned workers;
    std::size_t capacity;
    std::size_t batch;  // queued before each release
  };
  const Shape shapes[] = {
      {2, 2, 1, 1}, {2, 2, 8, 3}, {8, 8, 32, 16}, {4, 64, 256, 128}, {64, 64, 16, 16}};
  const int free_before = LowestFreeDescriptor();
  for (const Prober::Kind kind : kKinds)
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(KindName(kind) + ", " + std::to_string(shape.workers) + " workers, " +
                   std::to_string(shape.capacity) + " probes ahead");
      std::unique_ptr<Prober> made =
          Prober::Make(kind, *probe_, shape.quick, shape.workers, shape.capacity);
      Prober& prober = *made;
      std::size_t queued = 0;
      for (std::size_t taken = 0; taken < names_.size(); ++taken) {
        while (queued < names_.size() && prober.outstanding() < prober.capacity()) {
          prober.Queue(names_[queued++]);
          if (queued % shape.batch == 0) prober.Release();
        }
        EXPECT_EQ(Describe(prober.TakeNext()), expected_[taken]) << names_[taken];
        if (taken % 17 == 0) {
          EXPECT_EQ(Describe(prober.ProbeAlone(names_[taken])), expected_[taken]) << names_[taken];
        }
      }
      EXPECT_EQ(prober.outstanding(), 0U);
    }
  EXPECT_EQ(LowestFreeDescriptor(), free_before);
}

// A prober that goes with probes queued and under way stops its workers and
// leaves nothing open.
TEST_F(ProberTest, StopsWithProbesUnderWay) {
  const int free_before = LowestFreeDescriptor();
  for (const Prober::Kind kind : kKinds)
    for (std::size_t left : {std::size_t{0}, std::size_t{1}, std::size_t{50}, names_.size()}) {
      SCOPED_TRACE(KindName(kind));
      std::unique_ptr<Prober> made = Prober::Make(kind, *probe_, 8, 8, names_.size());
      Prober& prober = *made;
      for (const std::string& name : names_) prober.Queue(name);
      prober.Release();
      for (std::size_t taken = 0; taken + left < names_.size(); ++taken) {
        EXPECT_EQ(Describe(prober.TakeNext()), expected_[taken]);
      }
    }
  EXPECT_EQ(LowestFreeDescriptor(), free_before);
}

// The job count follows what the storage costs: it grows to the most while
// the probes' opens wait, and falls back to the few once they stop waiting;
// results stay in order throughout.
TEST_F(ProberTest, JobCountFollowsWhatOpensCost) {
  std::atomic<bool> slow{false};
  const ProbeFunction timed([&](std::string_view name) {
    ProbeResult result;
    result.outcome = ProbeOutcome::kPicture;
    result.tag = std::string(name);
    // What the job count reads is the cost reported; a little real time
    // while it is high, so that probes overlap.
    if (!slow.load()) {
      result.io_time = std::chrono::microseconds(3);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(10));
      result.io_time = std::chrono::milliseconds(5);
    }
    return result;
  });
  constexpr unsigned kQuick = 4;
  constexpr unsigned kMost = 64;
  for (const Prober::Kind kind : kKinds) {
    SCOPED_TRACE(KindName(kind));
    constexpr std::size_t kAhead = std::size_t{4} * kMost;
    std::unique_ptr<Prober> made = Prober::Make(kind, timed, kQuick, kMost, kAhead);
    Prober& prober = *made;
    std::size_t queued = 0;
    std::size_t taken = 0;
    // Runs `count` probes through, as the look-ahead does; the most jobs seen.
    auto run = [&](std::size_t count) {
      unsigned most = 0;
      for (const std::size_t end = taken + count; taken < end; ++taken) {
        while (prober.outstanding() < prober.capacity()) prober.Queue(std::to_string(queued++));
        prober.Release();
        EXPECT_EQ(prober.TakeNext().tag, std::to_string(taken));
        most = std::max(most, prober.jobs());
      }
      return most;
    };
    EXPECT_EQ(run(500), kQuick) << "quick opens";
    // How many probes the count takes to move depends on how the threads
    // are scheduled: it must get there, however long a loaded machine makes
    // it take.
    slow = true;
    unsigned most = 0;
    for (int round = 0; round < 40 && most < kMost; ++round) most = std::max(most, run(100));
    EXPECT_EQ(most, kMost) << "opens that wait";
    slow = false;
    for (int round = 0; round < 40 && prober.jobs() != kQuick; ++round) (void)run(100);
    EXPECT_EQ(prober.jobs(), kQuick) << "quick again";
  }
}

}  // namespace
}  // namespace pixdim

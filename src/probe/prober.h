// Probes images on worker threads, ahead of a caller that takes the results
// one by one in the order it asked for them.
//
// The job is one open, one 11-byte read and one close per image, each
// independent of the others; where an open waits on a network or a cold
// disk, many in flight at once hide the wait. The caller (one thread) queues
// names and takes results; a result not yet started when the caller comes
// for it is made by the caller itself. A worker that finds no free handle
// (kBusy) leaves the image to the caller, which probes it again while no
// worker holds one, as a run without workers would have found it.
//
// Workers are started as work comes, up to a number for quick probes, and up
// to another once probes are seen to wait (an open that waits on a network
// or a disk). One that cannot be started is done without: the caller makes
// what is left.
#ifndef PIXDIM_PROBE_PROBER_H_
#define PIXDIM_PROBE_PROBER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/host.h"
#include "probe/image_probe.h"

namespace pixdim {

class Prober {
 public:
  // Up to `quick_workers` threads while probes are quick, up to `workers`
  // once they wait; at most `capacity` probes queued or not yet taken.
  Prober(const ImageProbe& probe, unsigned quick_workers, unsigned workers, std::size_t capacity);
  // Stops the workers and joins them: probes under way end first, queued
  // ones are dropped.
  ~Prober();
  Prober(const Prober&) = delete;
  Prober& operator=(const Prober&) = delete;

  // Probes queued or not yet taken.
  std::size_t outstanding() const { return static_cast<std::size_t>(queued_ - taken_); }
  std::size_t capacity() const { return slots_.size(); }
  // Queues a probe of `name`; only while outstanding() < capacity(). Workers
  // waiting for work are woken by Release.
  void Queue(std::string_view name);
  // Hands what was queued to the workers.
  void Release();
  // The result of the oldest probe not yet taken, once it is made.
  ProbeResult TakeNext();
  // Probes `name` on the calling thread while no worker probes, as a run
  // without workers would at this point.
  ProbeResult ProbeAlone(std::string_view name);

 private:
  struct Slot {
    std::string name;
    ProbeResult result;
    std::atomic<std::uint32_t> state{0};  // kWaiting or kMade
  };
  static constexpr std::uint32_t kWaiting = 0;
  static constexpr std::uint32_t kMade = 1;

  // Where threads sleep until what they wait for holds. (Not std::atomic's
  // wait: on MinGW's C++ library it can miss a wake-up and sleep for ever.)
  // What a sleeper waits for is changed, sequentially consistent, before
  // Wake; the sleeper counts itself, sequentially consistent, before it
  // looks. So either it sees the change, or Wake sees it and wakes it, and
  // the lock is paid only when someone sleeps.
  struct Sleepers {
    template <class Done>
    void Wait(Done done) {
      // What is waited for is often a moment away: a few looks first, which
      // cost less than a sleep and a wake-up.
      for (int look = 0; look < 16; ++look) {
        if (done()) return;
        std::this_thread::yield();
      }
      std::unique_lock<std::mutex> hold(mutex);
      sleeping.fetch_add(1);
      changed.wait(hold, done);
      sleeping.fetch_sub(1);
    }
    void Wake(bool all) {
      if (sleeping.load() == 0) return;
      { std::lock_guard<std::mutex> hold(mutex); }
      if (all) {
        changed.notify_all();
      } else {
        changed.notify_one();
      }
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> sleeping{0};
  };

  Slot& SlotOf(std::uint64_t ticket) { return slots_[ticket % slots_.size()]; }
  bool Claim(std::uint64_t* ticket);
  void Make(std::uint64_t ticket);
  // Probes, and counts the probes that waited.
  ProbeResult Timed(std::string_view name);
  void Work();
  void Wake(bool all);
  void StartWorkers();

  const ImageProbe& probe_;
  const unsigned quick_workers_;
  const unsigned max_workers_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  bool cannot_start_ = false;
  std::uint64_t queued_ = 0;  // the caller's own count
  std::uint64_t taken_ = 0;
  // Shared with the workers.
  std::atomic<std::uint64_t> released_{0};  // tickets below this may be made
  std::atomic<std::uint64_t> claimed_{0};   // tickets below this are being made or made
  std::atomic<int> probing_{0};             // workers that may hold an image open
  std::atomic<int> idle_{0};                // workers waiting for work
  std::atomic<std::uint32_t> wake_{0};      // changed to wake them
  std::atomic<unsigned> waited_{0};         // probes that took long
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_{false};
  Sleepers idle_workers_;  // for wake_ to change
  Sleepers made_;          // the caller, for a slot's result
  Sleepers quiet_;         // the caller, for probing_ to reach 0
};

}  // namespace pixdim

#endif  // PIXDIM_PROBE_PROBER_H_

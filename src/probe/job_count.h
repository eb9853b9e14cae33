// How many workers a prober keeps probing: a few while the storage answers at
// once, many while it makes each probe wait.
//
// From the page cache an open takes microseconds, and more than a few threads
// only contend for the kernel's descriptor table; where opens wait on a disk
// or a network, every probe in flight hides one wait. So the count follows
// what the storage costs, in both directions. Only the calls that may wait on
// it are timed (ProbeResult::io_time), not the whole probe: a thread
// preempted on a busy machine between its calls says nothing of the files.
// A worker's first probe is not counted either: its start-up is in it. One
// open in a few hundred preempted on a loaded machine changes nothing; the
// count grows fourfold once at least kGrowAfter timed probes, half or more of
// those since the last change, waited, and halves after kFallAfter of which
// at most one in eight did.
//
//   variable   written by                read by             order
//   now_       the caller (Update)       any thread          seq_cst store, so that a
//                                                            worker that sleeps until it
//                                                            grows sees it (prober's
//                                                            Waiters); relaxed loads
//                                                            where a stale count only
//                                                            delays a worker by one probe
//   timed_     any thread (Note)         the caller          relaxed: counts that only
//                                                            decide the count
#ifndef PIXDIM_PROBE_JOB_COUNT_H_
#define PIXDIM_PROBE_JOB_COUNT_H_

#include <atomic>
#include <chrono>
#include <cstdint>

namespace pixdim {

class JobCount {
 public:
  // A probe whose storage calls took longer waited for a disk or a network,
  // not for the CPU.
  static constexpr std::chrono::microseconds kWaited{200};
  static constexpr unsigned kGrowAfter = 4;
  static constexpr unsigned kFallAfter = 64;

  // Starts at `least`, never goes below it nor above `most`.
  JobCount(unsigned least, unsigned most);

  // Any thread: a probe's storage calls took `io_time`.
  void Note(std::chrono::nanoseconds io_time) {
    const bool waited = io_time > kWaited;
    timed_.fetch_add(1 + (waited ? kOneWaited : 0), std::memory_order_relaxed);
  }
  // The caller's thread alone: weighs the probes noted since the count last
  // changed; true when it changes now.
  bool Update();
  unsigned now(std::memory_order order = std::memory_order_relaxed) const {
    return now_.load(order);
  }
  unsigned least() const { return least_; }
  unsigned most() const { return most_; }

 private:
  // Timed probes in the low half, those that waited in the high one: one
  // atomic add a probe.
  static constexpr std::uint64_t kOneWaited = std::uint64_t{1} << 32;

  const unsigned least_;
  const unsigned most_;
  std::atomic<unsigned> now_;
  std::atomic<std::uint64_t> timed_{0};
  std::uint64_t seen_ = 0;  // timed_ when the count last changed or was kept
};

}  // namespace pixdim

#endif  // PIXDIM_PROBE_JOB_COUNT_H_

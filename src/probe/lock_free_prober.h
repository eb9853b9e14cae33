// The prober (prober.h) the run uses: atomics where the threads share
// counts and flags, and a sleep only where a thread must wait, so that the
// caller and the workers seldom meet at a lock. bench/prober_bench.cpp
// shows it faster than the plain one (plain_prober.h), which it is held to
// by the same tests.
//
// Every variable shared between the caller (the one thread that queues and
// takes) and the workers, who writes it, who reads it, and with what order:
//
//   variable        written by             read by                 order
//   released_       caller (Release)       workers (Claim, Work),  seq_cst store, a release: it
//                                          caller                  publishes the names queued
//                                                                  below it; workers load it
//                                                                  acquire
//   claimed_        workers (Claim),       workers, caller         CAS acq_rel: one thread wins
//                   caller (TakeNext)                              each ticket
//   slots_[n]       made by the caller     all of them             plain; published by
//                   (Queue) as the ring                            released_
//                   first reaches it
//   Slot::name      caller (Queue)         the slot's maker        plain; published by
//                                                                  released_
//   Slot::result    the slot's maker       caller (TakeNext)       plain; published by state
//   Slot::state     caller (Queue:         caller (TakeNext)       kMade stored seq_cst after
//                   kWaiting), maker                               the result, loaded seq_cst
//                   (kMade)                                        before it is read; kWaiting
//                                                                  relaxed, published by
//                                                                  released_
//   idle_           workers                caller (Release,        seq_cst: a worker counts
//                                          StartWorkers), workers  itself, then looks for work;
//                                                                  the caller releases, then
//                                                                  looks at it: one sees the
//                                                                  other
//   wake_           caller, workers (the   workers (sleeping for   seq_cst, before Waiters::Wake
//                   next one woken)        work)
//   paused_         caller (ProbeAlone)    workers                 seq_cst: the pause below
//   probing_        workers                caller (ProbeAlone)     seq_cst: the pause below
//   stop_           caller (destructor)    workers                 seq_cst, before a Wake
//   started_        caller (StartWorkers)  caller                  relaxed: once the starter
//                   until the starter                              runs, it alone starts
//                   runs, then the                                 workers and writes it
//                   starter
//   jobs_           caller (Update),       caller, workers,        see job_count.h; a worker
//                   its notes: workers,    starter                 numbered at or above it
//                   caller                                         sleeps in for_more_ until
//                                                                  it grows or stop_; the
//                                                                  starter sleeps in
//                                                                  for_start_ until there
//                                                                  are workers to start
//   Waiters::       a sleeper              Waiters::Wake           seq_cst: see Waiters
//     sleeping
//
// The pause (ProbeAlone) is a handshake: the caller stores paused_, then
// loads probing_; a worker adds itself to probing_, then loads paused_; both
// sequentially consistent, so that at least one sees the other: either the
// worker backs off without claiming, or the caller waits until it is done.
// A slot's maker is the thread that won its ticket in claimed_: a worker, or
// the caller, which makes a probe no worker has started rather than wait
// for it. queued_, taken_, made_, workers_ and cannot_start_ are the caller's
// alone; grown_ and the starter's own flag the starter's. The caller starts
// the first workers; once the count grows past them, a thread of its own
// (the starter) starts the rest, since a thread start costs tens of
// microseconds on a busy machine, which the caller would not be taking
// results and handing out work for.
#ifndef PIXDIM_PROBE_LOCK_FREE_PROBER_H_
#define PIXDIM_PROBE_LOCK_FREE_PROBER_H_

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
#include "probe/job_count.h"
#include "probe/prober.h"

namespace pixdim {

class LockFreeProber : public Prober {
 public:
  // Up to `quick_workers` threads while probes are quick, up to `workers`
  // once they wait; at most `capacity` probes queued or not yet taken.
  LockFreeProber(const ImageProbe& probe, unsigned quick_workers, unsigned workers,
                 std::size_t capacity);
  // Stops the workers and joins them: probes under way end first, queued
  // ones are dropped.
  ~LockFreeProber() override;

  std::size_t outstanding() const override { return static_cast<std::size_t>(queued_ - taken_); }
  std::size_t capacity() const override { return capacity_; }
  unsigned jobs() const override { return jobs_.now(); }
  void Queue(std::string_view name) override;
  void Release() override;
  ProbeResult TakeNext() override;
  ProbeResult ProbeAlone(std::string_view name) override;

 private:
  struct Slot {
    std::string name;
    ProbeResult result;
    std::atomic<std::uint32_t> state{0};  // kWaiting or kMade
  };
  static constexpr std::uint32_t kWaiting = 0;
  static constexpr std::uint32_t kMade = 1;

  // Threads waiting until what they wait for holds, and the way to wake
  // them. (Not std::atomic's wait: on MinGW's C++ library it can miss a
  // wake-up and sleep for ever.) What a waiter waits for is changed,
  // sequentially consistent, before Wake; the waiter counts itself,
  // sequentially consistent, before it looks. So either it sees the change,
  // or Wake sees it and wakes it, and the lock is paid only when someone
  // sleeps.
  struct Waiters {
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

  Slot& SlotOf(std::uint64_t ticket) { return slots_[ticket % capacity_]; }
  bool Claim(std::uint64_t* ticket);
  // Makes the probe of `ticket`; `timed`: its storage calls count for the
  // job count.
  void Make(std::uint64_t ticket, bool timed);
  bool OnCallersThread() const { return std::this_thread::get_id() == caller_; }
  // The worker numbered `index`, from 0.
  void Work(unsigned index);
  void Wake(bool all);
  // Weighs the probes made since the last look, and starts or wakes the
  // workers the count now allows.
  void UpdateJobs();
  void StartWorkers();
  // Whether a worker more may be started now: the count allows it, and
  // there is more work waiting than idle workers to take it.
  bool WorkerWanted() const;
  void Start();

  const ImageProbe& probe_;
  const std::thread::id caller_;
  const std::size_t capacity_;
  Slot* const slots_;  // capacity_ of them, the first made_ made
  std::size_t made_ = 0;
  std::vector<host::Thread> workers_;
  bool cannot_start_ = false;
  host::Thread starter_;
  std::vector<host::Thread> grown_;  // the workers the starter started
  std::atomic<unsigned> started_{0};
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;
  // Shared with the workers: see the table above.
  std::atomic<std::uint64_t> released_{0};  // tickets below this may be made
  std::atomic<std::uint64_t> claimed_{0};   // tickets below this are being made or made
  std::atomic<int> probing_{0};             // workers that may hold an image open
  std::atomic<int> idle_{0};                // workers waiting for work
  std::atomic<std::uint32_t> wake_{0};      // changed to wake them
  JobCount jobs_;                           // workers that may probe now
  std::atomic<bool> paused_{false};
  std::atomic<bool> stop_{false};
  Waiters for_work_;    // idle workers, for wake_ to change
  Waiters for_result_;  // the caller, for a slot's result
  Waiters for_quiet_;   // the caller, for probing_ to reach 0
  Waiters for_more_;    // workers beyond the job count, for it to grow
  Waiters for_start_;   // the starter, for workers to start
};

}  // namespace pixdim

#endif  // PIXDIM_PROBE_LOCK_FREE_PROBER_H_

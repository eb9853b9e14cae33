// The prober (prober.h) as one mutex and two condition variables keep it:
// the workers wait on one for work, the caller on the other for a result or
// for the workers to be still. It is the reference the lock-free one the run
// uses is held to (the same tests run both): what it does can be checked at
// a glance. Every variable the threads share is read and written under the
// mutex, but for those the table below says otherwise. A caller whose
// result is not made yet makes a probe no worker has started (its own, or
// one after it) rather than sleep while there is work.
//
//   variable        written by                      read by                 how
//   released_       caller (Release)                workers                 under the mutex; the
//                                                                           caller reads its own
//   claimed_        workers, caller (a probe it     workers, caller         under the mutex
//                   makes itself)
//   probing_        workers                         caller (ProbeAlone)     under the mutex
//   idle_           workers                         caller (Release)        under the mutex
//   paused_         caller (ProbeAlone)             workers                 under the mutex
//   stop_           caller (the destructor)         workers                 under the mutex
//   caller_waits_   caller                          workers                 under the mutex
//   Slot::made      the slot's maker (true),        caller                  under the mutex, but
//                   caller (Queue: false)                                   Queue's, ordered by
//                                                                           the mutex as the name
//   Slot::name      caller (Queue)                  the slot's maker        ordered by the mutex:
//                                                                           written before the
//                                                                           Release that hands it
//                                                                           out
//   Slot::result    the slot's maker                caller                  ordered by the mutex:
//                                                                           written before `made`
//   jobs_           caller (Update, under the       workers, caller         see job_count.h; read
//                   mutex), its notes: workers,                             by the workers under
//                   caller                                                  the mutex: a worker
//                                                                           numbered at or above it
//                                                                           waits until it grows
//
// A slot's maker is the thread that claimed its ticket (claimed_ went past
// it under the mutex): a worker, or the caller itself. queued_, taken_,
// workers_ and cannot_start_ are the caller's alone.
#ifndef PIXDIM_PROBE_PLAIN_PROBER_H_
#define PIXDIM_PROBE_PLAIN_PROBER_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "probe/image_probe.h"
#include "probe/job_count.h"
#include "probe/prober.h"

namespace pixdim {

class PlainProber : public Prober {
 public:
  PlainProber(const ImageProbe& probe, unsigned quick_workers, unsigned workers,
              std::size_t capacity);
  ~PlainProber() override;

  std::size_t outstanding() const override { return static_cast<std::size_t>(queued_ - taken_); }
  std::size_t capacity() const override { return slots_.size(); }
  unsigned jobs() const override { return jobs_.now(); }
  void Queue(std::string_view name) override;
  void Release() override;
  ProbeResult TakeNext() override;
  ProbeResult ProbeAlone(std::string_view name) override;

 private:
  struct Slot {
    std::string name;
    ProbeResult result;
    bool made = false;
  };

  Slot& SlotOf(std::uint64_t ticket) { return slots_[ticket % slots_.size()]; }
  // One more worker while more work is released than idle workers can take.
  void StartWorkers(std::uint64_t ready, int idle);
  // The worker numbered `index`, from 0.
  void Work(unsigned index);
  bool OnCallersThread() const { return std::this_thread::get_id() == caller_; }

  const ImageProbe& probe_;
  const std::thread::id caller_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  bool cannot_start_ = false;
  std::uint64_t queued_ = 0;
  std::uint64_t taken_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;  // workers wait here for work, or to stop
  std::condition_variable done_;  // the caller waits here for a slot, or for quiet
  std::uint64_t released_ = 0;    // tickets below this may be made
  std::uint64_t claimed_ = 0;     // tickets below this are being made or made
  int probing_ = 0;               // workers that may hold an image open
  int idle_ = 0;                  // workers waiting for work
  bool paused_ = false;
  bool stop_ = false;
  bool caller_waits_ = false;
  JobCount jobs_;  // workers that may probe now
};

}  // namespace pixdim

#endif  // PIXDIM_PROBE_PLAIN_PROBER_H_

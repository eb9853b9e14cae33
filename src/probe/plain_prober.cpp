#include "probe/plain_prober.h"

#include <algorithm>
#include <cassert>
#include <system_error>
#include <utility>

namespace pixdim {

PlainProber::PlainProber(const ImageProbe& probe, unsigned quick_workers, unsigned workers,
                         std::size_t capacity)
    : probe_(probe),
      caller_(std::this_thread::get_id()),
      slots_(std::max<std::size_t>(capacity, 1)),
      jobs_(quick_workers, workers) {}

PlainProber::~PlainProber() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void PlainProber::Queue(std::string_view name) {
  assert(OnCallersThread());
  assert(outstanding() < capacity());
  // Not handed out yet: the workers look at it only after the Release that
  // takes the mutex.
  Slot& slot = SlotOf(queued_);
  slot.name.assign(name);
  slot.made = false;
  ++queued_;
}

void PlainProber::Release() {
  assert(OnCallersThread());
  if (released_ == queued_) return;
  std::uint64_t ready = 0;
  int idle = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    released_ = queued_;
    ready = released_ - claimed_;
    idle = idle_;
    (void)jobs_.Update();
  }
  StartWorkers(ready, idle);
  if (idle == 0) return;
  // Workers beyond the job count wait on the same condition: one woken alone
  // might be one of them.
  if (ready >= static_cast<std::uint64_t>(idle) || workers_.size() > jobs_.now()) {
    work_.notify_all();
  } else {
    for (std::uint64_t n = 0; n < ready; ++n) work_.notify_one();
  }
}

// Up to the job count (job_count.h).
void PlainProber::StartWorkers(std::uint64_t ready, int idle) {
  const unsigned limit = jobs_.now();
  std::uint64_t takers = static_cast<std::uint64_t>(idle);
  while (!cannot_start_ && workers_.size() < limit && ready > takers) {
    try {
      const auto index = static_cast<unsigned>(workers_.size());
      workers_.emplace_back([this, index] { Work(index); });
      ++takers;
    } catch (const std::system_error&) {
      // No thread to be had: the caller makes the probes left.
      cannot_start_ = true;
    }
  }
}

void PlainProber::Work(unsigned index) {
  bool first = true;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    ++idle_;
    work_.wait(lock,
               [&] { return stop_ || (!paused_ && claimed_ < released_ && index < jobs_.now()); });
    --idle_;
    if (stop_) return;
    const std::uint64_t ticket = claimed_++;
    Slot& slot = SlotOf(ticket);
    ++probing_;
    lock.unlock();
    slot.result = probe_.Probe(slot.name);
    // A worker's first probe holds its start-up.
    if (!first) jobs_.Note(slot.result.io_time);
    first = false;
    lock.lock();
    slot.made = true;
    --probing_;
    if (caller_waits_) done_.notify_one();
  }
}

ProbeResult PlainProber::TakeNext() {
  assert(OnCallersThread());
  assert(outstanding() > 0);
  const std::uint64_t ticket = taken_;
  Slot& slot = SlotOf(ticket);
  // Handed out if it was not yet.
  if (released_ <= ticket) Release();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (jobs_.Update()) {
      const std::uint64_t ready = released_ - claimed_;
      const int idle = idle_;
      lock.unlock();
      StartWorkers(ready, idle);
      work_.notify_all();
      lock.lock();
    }
    while (!slot.made) {
      if (claimed_ == ticket || (!paused_ && claimed_ < released_)) {
        // A probe no worker has started, this one or one after it: made
        // here rather than waited for.
        Slot& next = SlotOf(claimed_++);
        lock.unlock();
        next.result = probe_.Probe(next.name);
        jobs_.Note(next.result.io_time);
        lock.lock();
        next.made = true;
        continue;
      }
      caller_waits_ = true;
      done_.wait(lock);
      caller_waits_ = false;
    }
  }
  ++taken_;
  ProbeResult result = std::move(slot.result);
  // Busy, or one of the run's own files, which hold what the run has written
  // so far: probed again now, in its turn.
  if (ProbeAgainInTurn(result)) return ProbeAlone(slot.name);
  return result;
}

ProbeResult PlainProber::ProbeAlone(std::string_view name) {
  assert(OnCallersThread());
  if (workers_.empty()) return probe_.Probe(name);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    paused_ = true;
    caller_waits_ = true;
    done_.wait(lock, [this] { return probing_ == 0; });
    caller_waits_ = false;
  }
  ProbeResult result = probe_.Probe(name);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    paused_ = false;
  }
  work_.notify_all();
  return result;
}

}  // namespace pixdim

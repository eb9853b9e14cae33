#include "probe/lock_free_prober.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <utility>

namespace pixdim {
namespace {

// Up to so many idle workers are woken one by one, each by the one before.
constexpr int kChainedWakes = 8;

}  // namespace

LockFreeProber::LockFreeProber(const ImageProbe& probe, unsigned quick_workers, unsigned workers,
                               std::size_t capacity)
    : probe_(probe),
      caller_(std::this_thread::get_id()),
      capacity_(std::max<std::size_t>(capacity, 1)),
      slots_(std::allocator<Slot>().allocate(capacity_)),
      jobs_(quick_workers, workers) {}

LockFreeProber::~LockFreeProber() {
  stop_.store(true);
  Wake(true);
  for_more_.Wake(true);
  for_start_.Wake(true);
  starter_.Join();
  for (host::Thread& worker : workers_) worker.Join();
  for (host::Thread& worker : grown_) worker.Join();
  std::destroy_n(slots_, made_);
  std::allocator<Slot>().deallocate(slots_, capacity_);
}

void LockFreeProber::Queue(std::string_view name) {
  assert(OnCallersThread());
  assert(outstanding() < capacity());
  // Made as the ring first reaches it: a short list touches little of it.
  if (queued_ == made_ && made_ < capacity_) std::construct_at(slots_ + made_++);
  Slot& slot = SlotOf(queued_);
  slot.name.assign(name);
  slot.state.store(kWaiting, std::memory_order_relaxed);
  ++queued_;
}

void LockFreeProber::Release() {
  assert(OnCallersThread());
  if (released_.load(std::memory_order_relaxed) == queued_) return;
  released_.store(queued_);
  if (jobs_.Update()) for_more_.Wake(true);
  StartWorkers();
  // One is woken; each worker that finds more work than it takes wakes the
  // next, so that the caller pays for one wake-up a batch. Where many wait
  // (slow opens, many workers) and there is work for them all, they are woken
  // at once: one after another, the last would start a hundred wake-ups late.
  const int idle = idle_.load();
  if (idle > 0) {
    const std::uint64_t ready = released_.load() - claimed_.load();
    Wake(idle > kChainedWakes && ready >= static_cast<std::uint64_t>(idle));
  }
}

void LockFreeProber::Wake(bool all) {
  wake_.fetch_add(1);
  for_work_.Wake(all);
}

void LockFreeProber::UpdateJobs() {
  if (!jobs_.Update()) return;
  for_more_.Wake(true);
  StartWorkers();
}

bool LockFreeProber::WorkerWanted() const {
  return started_.load(std::memory_order_relaxed) < jobs_.now(std::memory_order_seq_cst) &&
         released_.load() - claimed_.load() > static_cast<std::uint64_t>(idle_.load());
}

// One more worker while there is more work waiting than idle workers to take
// it, up to the job count (job_count.h): the first few started here, the
// rest by the starter.
void LockFreeProber::StartWorkers() {
  if (starter_.started()) {
    for_start_.Wake(false);
    return;
  }
  while (!cannot_start_ && WorkerWanted()) {
    if (started_.load(std::memory_order_relaxed) >= jobs_.least()) {
      cannot_start_ = !starter_.Start([this] { Start(); }).ok();
      return;
    }
    const unsigned index = started_.load(std::memory_order_relaxed);
    host::Thread& worker = workers_.emplace_back();
    if (!worker.Start([this, index] { Work(index); }).ok()) {
      // No thread to be had: the caller makes the probes left.
      workers_.pop_back();
      cannot_start_ = true;
      return;
    }
    started_.store(index + 1, std::memory_order_relaxed);
  }
}

void LockFreeProber::Start() {
  bool cannot_start = false;
  while (!stop_.load() && !cannot_start) {
    if (!WorkerWanted()) {
      for_start_.Wait([&] { return stop_.load() || WorkerWanted(); });
      continue;
    }
    const unsigned index = started_.load(std::memory_order_relaxed);
    host::Thread& worker = grown_.emplace_back();
    if (!worker.Start([this, index] { Work(index); }).ok()) {
      // The workers there are make the probes.
      grown_.pop_back();
      cannot_start = true;
      continue;
    }
    started_.store(index + 1, std::memory_order_relaxed);
  }
}

bool LockFreeProber::Claim(std::uint64_t* ticket) {
  std::uint64_t next = claimed_.load(std::memory_order_acquire);
  while (next < released_.load(std::memory_order_acquire)) {
    if (claimed_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) {
      *ticket = next;
      return true;
    }
  }
  return false;
}

void LockFreeProber::Make(std::uint64_t ticket, bool timed) {
  Slot& slot = SlotOf(ticket);
  slot.result = probe_.Probe(slot.name);
  if (timed) jobs_.Note(slot.result.io_time);
  slot.state.store(kMade);
  for_result_.Wake(false);
}

void LockFreeProber::Work(unsigned index) {
  bool first = true;
  while (!stop_.load()) {
    if (index >= jobs_.now()) {
      // More workers than the storage is worth: this one sleeps until the
      // count grows again, and passes on a wake-up it may have taken.
      if (idle_.load() > 0 && claimed_.load() < released_.load()) Wake(false);
      for_more_.Wait([&] { return stop_.load() || index < jobs_.now(std::memory_order_seq_cst); });
      continue;
    }
    const std::uint32_t seen = wake_.load();
    probing_.fetch_add(1);
    std::uint64_t ticket = 0;
    const bool claimed = !paused_.load() && !stop_.load() && Claim(&ticket);
    if (claimed) {
      if (idle_.load() > 0 && claimed_.load() < released_.load()) Wake(false);
      Make(ticket, !first);
      first = false;
    }
    if (probing_.fetch_sub(1) == 1 && paused_.load()) for_quiet_.Wake(true);
    if (claimed) continue;
    // Counted as idle before looking again, so that a release after the look
    // wakes this worker.
    idle_.fetch_add(1);
    const bool work = !paused_.load() && claimed_.load(std::memory_order_acquire) <
                                             released_.load(std::memory_order_acquire);
    if (!work && !stop_.load()) {
      for_work_.Wait([&] { return wake_.load() != seen; });
    }
    idle_.fetch_sub(1);
  }
}

ProbeResult LockFreeProber::TakeNext() {
  assert(OnCallersThread());
  assert(outstanding() > 0);
  const std::uint64_t ticket = taken_;
  Slot& slot = SlotOf(ticket);
  // Released to the workers if it was not yet.
  if (released_.load(std::memory_order_relaxed) <= ticket) Release();
  UpdateJobs();
  std::uint64_t expected = ticket;
  if (claimed_.compare_exchange_strong(expected, ticket + 1, std::memory_order_acq_rel)) {
    // No worker has started it: made here rather than waited for.
    slot.result = probe_.Probe(slot.name);
    jobs_.Note(slot.result.io_time);
  } else {
    for_result_.Wait([&] { return slot.state.load() == kMade; });
  }
  ++taken_;
  ProbeResult result = std::move(slot.result);
  // Busy, or one of the run's own files, which hold what the run has written
  // so far: probed again now, in its turn.
  if (ProbeAgainInTurn(result)) return ProbeAlone(slot.name);
  return result;
}

ProbeResult LockFreeProber::ProbeAlone(std::string_view name) {
  assert(OnCallersThread());
  if (workers_.empty() && !starter_.started()) return probe_.Probe(name);
  paused_.store(true);
  for_quiet_.Wait([&] { return probing_.load() == 0; });
  ProbeResult result = probe_.Probe(name);
  paused_.store(false);
  Wake(true);
  return result;
}

}  // namespace pixdim

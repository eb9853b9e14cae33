#include "probe/lock_free_prober.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <system_error>
#include <utility>

namespace pixdim {
namespace {

// A probe this long waited for the disk or the network, not for the CPU:
// from the page cache one takes a few microseconds.
constexpr auto kWaited = std::chrono::microseconds(200);
// So many such probes, and more workers are worth their cost.
constexpr unsigned kWaitedProbes = 8;

}  // namespace

LockFreeProber::LockFreeProber(const ImageProbe& probe, unsigned quick_workers, unsigned workers,
                               std::size_t capacity)
    : probe_(probe),
      quick_workers_(std::min(quick_workers, workers)),
      max_workers_(workers),
      caller_(std::this_thread::get_id()),
      slots_(std::max<std::size_t>(capacity, 1)) {}

LockFreeProber::~LockFreeProber() {
  stop_.store(true);
  Wake(true);
  for (std::thread& worker : workers_) worker.join();
}

void LockFreeProber::Queue(std::string_view name) {
  assert(OnCallersThread());
  assert(outstanding() < capacity());
  Slot& slot = SlotOf(queued_);
  slot.name.assign(name);
  slot.state.store(kWaiting, std::memory_order_relaxed);
  ++queued_;
}

void LockFreeProber::Release() {
  assert(OnCallersThread());
  if (released_.load(std::memory_order_relaxed) == queued_) return;
  released_.store(queued_);
  StartWorkers();
  // One is woken; each worker that finds more work than it takes wakes the
  // next, so that the caller pays for one wake-up a batch.
  if (idle_.load() > 0) Wake(false);
}

void LockFreeProber::Wake(bool all) {
  wake_.fetch_add(1);
  for_work_.Wake(all);
}

// One more worker while there is more work waiting than idle workers to take
// it. Where the cache answers, more workers than a few only contend for the
// kernel's locks; where opens wait, every one in flight saves a wait.
void LockFreeProber::StartWorkers() {
  const unsigned limit =
      waited_.load(std::memory_order_relaxed) >= kWaitedProbes ? max_workers_ : quick_workers_;
  while (!cannot_start_ && workers_.size() < limit &&
         released_.load() - claimed_.load() > static_cast<std::uint64_t>(idle_.load())) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the caller makes the probes left.
      cannot_start_ = true;
    }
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

ProbeResult LockFreeProber::ProbeCountingWaits(std::string_view name) {
  const auto start = std::chrono::steady_clock::now();
  ProbeResult result = probe_.Probe(name);
  if (std::chrono::steady_clock::now() - start > kWaited) {
    waited_.fetch_add(1, std::memory_order_relaxed);
  }
  return result;
}

void LockFreeProber::Make(std::uint64_t ticket) {
  Slot& slot = SlotOf(ticket);
  slot.result = ProbeCountingWaits(slot.name);
  slot.state.store(kMade);
  for_result_.Wake(false);
}

void LockFreeProber::Work() {
  while (!stop_.load()) {
    const std::uint32_t seen = wake_.load();
    probing_.fetch_add(1);
    std::uint64_t ticket = 0;
    const bool claimed = !paused_.load() && !stop_.load() && Claim(&ticket);
    if (claimed) {
      if (idle_.load() > 0 && claimed_.load() < released_.load()) Wake(false);
      Make(ticket);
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
  std::uint64_t expected = ticket;
  if (claimed_.compare_exchange_strong(expected, ticket + 1, std::memory_order_acq_rel)) {
    // No worker has started it: made here rather than waited for.
    slot.result = ProbeCountingWaits(slot.name);
  } else {
    for_result_.Wait([&] { return slot.state.load() == kMade; });
  }
  ++taken_;
  ProbeResult result = std::move(slot.result);
  // Busy, or one of the run's own files, which hold what the run has written
  // so far: probed again now, in its turn.
  if (result.own_file || (result.outcome == ProbeOutcome::kNotOpened &&
                          result.not_opened.kind() == host::ErrorKind::kBusy)) {
    return ProbeAlone(slot.name);
  }
  return result;
}

ProbeResult LockFreeProber::ProbeAlone(std::string_view name) {
  assert(OnCallersThread());
  if (workers_.empty()) return probe_.Probe(name);
  paused_.store(true);
  for_quiet_.Wait([&] { return probing_.load() == 0; });
  ProbeResult result = probe_.Probe(name);
  paused_.store(false);
  Wake(true);
  return result;
}

}  // namespace pixdim

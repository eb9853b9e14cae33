/*
 * Weighs the probes noted since the last decision and moves the worker count within its bounds,
 * growing faster than it shrinks.
 */
#include "probe/job_count.h"

#include <algorithm>

namespace pixdim {

JobCount::JobCount(unsigned least, unsigned most)
    : least_(std::min(least, most)), most_(most), now_(std::min(least, most)) {}

bool JobCount::Update() {
  const std::uint64_t timed = timed_.load(std::memory_order_relaxed);
  const std::uint64_t since = timed - seen_;
  const std::uint64_t probes = since & (kOneWaited - 1);
  const std::uint64_t waited = since >> 32;
  const unsigned was = now_.load(std::memory_order_relaxed);
  unsigned next = was;
  if (waited >= kGrowAfter && 2 * waited >= probes) {
    // With 5 of 9 waited, 10 >= 9 holds: 2 workers become 8, most_ allowing.
    next = std::min(most_, was * 4);
  } else if (probes >= kFallAfter) {
    if (8 * waited <= probes) next = std::max(least_, was / 2);
  } else {
    // Too few to judge: seen_ stays, so these probes still count at the next call.
    return false;
  }
  seen_ = timed;
  if (next == was) return false;
  now_.store(next);
  return true;
}

}  // namespace pixdim

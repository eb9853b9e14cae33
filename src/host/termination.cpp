#include "host/termination.h"

#include <atomic>
#include <cassert>

#include "host/host.h"

namespace pixdim::host {
namespace {

// Lock-free, so that a signal handler may set it.
std::atomic<int> requested{0};

}  // namespace

void NoteTermination(int signal) {
  int none = 0;
  requested.compare_exchange_strong(none, signal);
}

int NotedTermination() { return requested.load(); }

int TakeNotedTermination() { return requested.exchange(0); }

int Termination::Noted() { return NotedTermination(); }

int Termination::Take() const {
  // At the run's end, once nothing holds requests off any more.
  assert(holds_ == 0);
  return TakeNotedTermination();
}

}  // namespace pixdim::host

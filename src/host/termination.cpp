#include "host/termination.h"

#include <atomic>

#include "host/host.h"

namespace pixdim::host {
namespace {

// Lock-free, so that a signal handler may set them.
std::atomic<int> requested{0};
std::atomic<bool> holding{false};

}  // namespace

void NoteTermination(int signal) {
  int none = 0;
  requested.compare_exchange_strong(none, signal);
}

int NotedTermination() { return requested.load(); }

int TerminationRequested() { return holding.load() ? 0 : requested.load(); }

void HoldTermination() { holding = true; }

void EndHold() {
  holding = false;
  if (requested.load() != 0) EndByTermination();
}

}  // namespace pixdim::host

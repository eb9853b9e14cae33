// Probes images on worker threads, ahead of a caller that takes the results
// one by one in the order it asked for them.
//
// The job is one open, one read of the first bytes and one close per image,
// each independent of the others; where an open waits on a network or a
// cold disk, many in flight at once hide the wait. The caller (one thread)
// queues names and takes results; a result not yet started when the caller
// comes for it is made by the caller itself. A worker that finds no free
// handle (kBusy) leaves the image to the caller, which probes it again while
// no worker holds one, as a run without workers would have found it; so is
// an image found to be one of the run's own files (ProbeResult::own_file),
// which holds what the run has written of it at the moment it is read.
//
// Workers are started as work comes, up to a job count that follows what the
// storage costs (job_count.h): a few while opens answer at once, up to the
// most allowed while they wait, and back again when they stop waiting. One
// that cannot be started is done without: the caller makes what is left.
#ifndef PIXDIM_PROBE_PROBER_H_
#define PIXDIM_PROBE_PROBER_H_

#include <cstddef>
#include <memory>
#include <string_view>

#include "probe/image_probe.h"

namespace pixdim {

class Prober {
 public:
  enum class Kind {
    kPlain,     // one mutex and its condition variables (plain_prober.h)
    kLockFree,  // atomics, and sleepers only where a thread must wait (lock_free_prober.h)
  };

  // The kind a run's look-ahead uses: the lock-free one, which
  // bench/prober_bench.cpp shows the faster. The test build pixdim_plain
  // links the plain one instead (tests/support/plain_prober_kind.cpp), so
  // that the -j equivalence tests hold both to the same outputs.
  static Kind ForRuns();

  // `quick_workers` threads while probes are quick, up to `workers` while
  // they wait; at most `capacity` probes queued or not yet taken.
  // `probe` must outlive the prober.
  static std::unique_ptr<Prober> Make(Kind kind, const ImageProbe& probe, unsigned quick_workers,
                                      unsigned workers, std::size_t capacity);
  // Stops the workers and joins them: probes under way end first, queued
  // ones are dropped.
  virtual ~Prober() = default;

  // Everything below is for the caller's thread alone.
  //
  // Probes queued or not yet taken.
  virtual std::size_t outstanding() const = 0;
  virtual std::size_t capacity() const = 0;
  // Workers that may probe now (started or not).
  virtual unsigned jobs() const = 0;
  // Queues a probe of `name`; only while outstanding() < capacity(). Workers
  // waiting for work are woken by Release.
  virtual void Queue(std::string_view name) = 0;
  // Hands what was queued to the workers.
  virtual void Release() = 0;
  // The result of the oldest probe not yet taken, once it is made; only
  // while outstanding() > 0.
  virtual ProbeResult TakeNext() = 0;
  // Probes `name` on the calling thread while no worker probes, as a run
  // without workers would at this point.
  virtual ProbeResult ProbeAlone(std::string_view name) = 0;
};

}  // namespace pixdim

#endif  // PIXDIM_PROBE_PROBER_H_

/*
 * Builds the prober of the kind asked for, which the caller then owns; a kind other than kLockFree
 * gets the plain one.
 */
#include "probe/prober.h"

#include "probe/lock_free_prober.h"
#include "probe/plain_prober.h"

namespace pixdim {

std::unique_ptr<Prober> Prober::Make(Kind kind, const ImageProbe& probe, unsigned quick_workers,
                                     unsigned workers, std::size_t capacity) {
  if (kind == Kind::kLockFree) {
    return std::make_unique<LockFreeProber>(probe, quick_workers, workers, capacity);
  }
  return std::make_unique<PlainProber>(probe, quick_workers, workers, capacity);
}

}  // namespace pixdim

// The prober a run uses, apart, so that a test build of the tool can link
// the other one (prober.h).
#include "probe/prober.h"

namespace pixdim {

Prober::Kind Prober::ForRuns() { return Kind::kLockFree; }

}  // namespace pixdim

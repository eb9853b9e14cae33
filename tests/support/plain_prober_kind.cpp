// The prober a run uses, for the test build pixdim_plain: the plain one, the
// reference that the lock-free one the tool ships is held to (prober.h).
#include "probe/prober.h"

namespace pixdim {

Prober::Kind Prober::ForRuns() { return Kind::kPlain; }

}  // namespace pixdim

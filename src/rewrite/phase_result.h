// How a phase of the run ended, and what the user is told about it.
#ifndef PIXDIM_REWRITE_PHASE_RESULT_H_
#define PIXDIM_REWRITE_PHASE_RESULT_H_

#include <string>
#include <utility>

namespace pixdim {

// How a phase of the run ended.
enum class PhaseEnd {
  kGoOn,         // the next phase may start
  kEndNormally,  // the phase printed its message; the run ends with status 0
  kFailed,       // the run ends with status 1 and `message` on standard error
};

struct PhaseResult {
  PhaseEnd end = PhaseEnd::kGoOn;
  std::string message;  // "NAME: what failed: reason; state of the list"
  std::string notice;   // something the run mended on its way, for standard error
};

inline PhaseResult PhaseFailed(std::string message) {
  PhaseResult result;
  result.end = PhaseEnd::kFailed;
  result.message = std::move(message);
  return result;
}

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_PHASE_RESULT_H_

// How a phase of the run ended, and what became of the list.
#ifndef PIXDIM_REWRITE_PHASE_RESULT_H_
#define PIXDIM_REWRITE_PHASE_RESULT_H_

#include <string>
#include <string_view>
#include <utility>

namespace pixdim {

enum class PhaseEnd {
  kGoOn,    // the next phase may start
  kFailed,  // the run ends with status 1 and the message on standard error
};

// What became of the list when a phase failed; every failure says one.
enum class ListState {
  kAbsent,        // there is no list, and nothing was created
  kNotReached,    // the list could not be reached: nothing was changed
  kUnchanged,     // it holds its original bytes
  kTakenOver,     // another program replaced it during the run; it was left so
  kRestored,      // it was rewritten in place and has been put back from the backup
  kOnlyInBackup,  // it was rewritten in place and could not be put back
  kReplaced,      // the new list is in place
};

struct PhaseResult {
  PhaseEnd end = PhaseEnd::kGoOn;
  std::string message;  // "NAME: what failed: reason"
  ListState list = ListState::kUnchanged;
  std::string notice;  // something the run mended on its way, for standard error

  bool failed() const { return end == PhaseEnd::kFailed; }
};

inline PhaseResult PhaseFailed(std::string message, ListState list) {
  PhaseResult result;
  result.end = PhaseEnd::kFailed;
  result.message = std::move(message);
  result.list = list;
  return result;
}

// The line standard error gets for a failed phase: the message, then what
// became of the list ("; FILES.LST is unchanged"). The one place that tail
// is made.
std::string FailureLine(const PhaseResult& result, std::string_view list, std::string_view backup);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_PHASE_RESULT_H_

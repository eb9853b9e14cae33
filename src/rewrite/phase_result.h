// How a phase of the run ended, and what became of the list.
#ifndef PIXDIM_REWRITE_PHASE_RESULT_H_
#define PIXDIM_REWRITE_PHASE_RESULT_H_

#include <string>
#include <string_view>

#include "host/status.h"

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
  // Why a phase failed: the host's status, or one the run made for a
  // failure of its own deciding. Its kind says what kind of failure it was
  // (kBusy: another run holds the list's directory; kNotFound: no list).
  host::Status cause;

  bool failed() const { return end == PhaseEnd::kFailed; }
};

// The phrases of failures are made here, and only here. A failure on a
// status the host gave: "PATH: WHAT: REASON", or "PATH: REASON" when `what`
// is empty; the status is kept.
PhaseResult FailedOn(std::string_view path, std::string_view what, const host::Status& status,
                     ListState list = ListState::kUnchanged);
// A failure the run decides itself: "PATH: WHY", of `kind`, or of the kind
// of the status that led to it.
PhaseResult Refused(std::string_view path, std::string_view why, host::ErrorKind kind,
                    ListState list = ListState::kUnchanged);
PhaseResult Refused(std::string_view path, std::string_view why, const host::Status& cause,
                    ListState list = ListState::kUnchanged);

// The line standard error gets for a failed phase: the message, then what
// became of the list ("; FILES.LST is unchanged"). The one place that tail
// is made.
std::string FailureLine(const PhaseResult& result, std::string_view list, std::string_view backup);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_PHASE_RESULT_H_

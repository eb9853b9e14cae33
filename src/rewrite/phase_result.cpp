/*
 * Builds failed results and words them for the user. FailedOn and both forms of Refused compose a
 * message and end in Failed, which sets kFailed, so that failed() holds for whatever they return.
 * FailureLine later adds the tail chosen by the result's list state.
 */
#include "rewrite/phase_result.h"

#include <utility>

namespace pixdim {
namespace {

PhaseResult Failed(std::string message, ListState list, host::Status cause) {
  PhaseResult result;
  result.end = PhaseEnd::kFailed;
  result.message = std::move(message);
  result.list = list;
  result.cause = std::move(cause);
  return result;
}

}  // namespace

PhaseResult FailedOn(std::string_view path, std::string_view what, const host::Status& status,
                     ListState list) {
  // With path "A.LST", what "cannot replace the list" and reason "denied", the message is "A.LST:
  // cannot replace the list: denied"; with an empty what it is "A.LST: denied".
  std::string message(path);
  message += ": ";
  if (!what.empty()) {
    message += what;
    message += ": ";
  }
  message += status.reason();
  return Failed(std::move(message), list, status);
}

PhaseResult Refused(std::string_view path, std::string_view why, host::ErrorKind kind,
                    ListState list) {
  std::string message(path);
  message += ": ";
  message += why;
  return Failed(std::move(message), list,
                host::Status::Failure(kind, std::string(path), std::string(why)));
}

PhaseResult Refused(std::string_view path, std::string_view why, const host::Status& cause,
                    ListState list) {
  PhaseResult result = Refused(path, why, cause.kind(), list);
  // An ok cause is not copied: the status made from path and why stays, so the failure does not
  // carry a success as its cause.
  if (!cause.ok()) result.cause = cause;
  return result;
}

std::string FailureLine(const PhaseResult& result, std::string_view list, std::string_view backup) {
  std::string line = result.message;
  // There is no default, so a new ListState needs its own case here; without one the line would
  // end at the message.
  switch (result.list) {
    case ListState::kAbsent:
      line += "; nothing was created";
      break;
    case ListState::kNotReached:
      line += "; nothing was changed";
      break;
    case ListState::kUnchanged:
      line += "; " + std::string(list) + " is unchanged";
      break;
    case ListState::kTakenOver:
      line += "; " + std::string(list) +
              " is left as the other program made it, and what this "
              "run read is in " +
              std::string(backup);
      break;
    case ListState::kRestored:
      line += "; " + std::string(list) + " was restored from " + std::string(backup);
      break;
    case ListState::kOnlyInBackup:
      line += "; the original list is in " + std::string(backup);
      break;
    case ListState::kReplaced:
      line += "; the new list is in place";
      break;
  }
  return line;
}

}  // namespace pixdim

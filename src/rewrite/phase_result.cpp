#include "rewrite/phase_result.h"

namespace pixdim {

std::string FailureLine(const PhaseResult& result, std::string_view list, std::string_view backup) {
  std::string line = result.message;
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

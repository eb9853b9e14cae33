// What one run works on, as taken from the command line.
#ifndef PIXDIM_REWRITE_SETTINGS_H_
#define PIXDIM_REWRITE_SETTINGS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace pixdim {

inline constexpr std::string_view kVersion = "1.3";
// Shown on the usage screen and at the end of the tagline.
inline constexpr std::string_view kCreditNotice = "Copyright (C) 2026 the pixdim developers";

inline constexpr std::size_t kStandardColumn = 35;
inline constexpr std::size_t kSpitFireColumn = 34;

struct RunSettings {
  std::string list_name;
  std::string image_directory;  // empty, or ending in a separator
  std::size_t description_column = kStandardColumn;
  bool add_tagline = true;
};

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

#endif  // PIXDIM_REWRITE_SETTINGS_H_

// What one run works on, as taken from the command line.
#ifndef PIXDIM_REWRITE_SETTINGS_H_
#define PIXDIM_REWRITE_SETTINGS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "probe/picture_format.h"

namespace pixdim {

// The layout of the list's lines (list_layout.h makes it).
enum class LayoutName {
  kStandard,  // descriptions from column 35, or the column asked for
  kSpitFire,  // /s: from column 34
  kPcBoard,   // from column 34, continuation lines "| " in column 32
  kFilesBbs,  // after the name and its blanks; continuation lines indented
  kWildcat,   // after the name, a size, a date and a flag or counter
  kAuto,      // the one that explains most of the list's entries
};

// The largest list a run takes unless told otherwise: far above any real
// list, far below what would take hours.
inline constexpr std::uint64_t kDefaultMaxSize = std::uint64_t{256} * 1024 * 1024;

struct RunSettings {
  std::string list_name;
  std::string image_directory;  // empty, or ending in a separator
  LayoutName layout = LayoutName::kStandard;
  std::size_t column = 0;  // the standard layout's description column; 0: 35
  bool add_tagline = true;
  bool dry_run = false;  // change nothing; show what would change
  bool quiet = false;    // nothing on standard output
  bool verbose = false;  // a summary line after the run
  unsigned jobs = 0;     // images probed at once; 0: the default
  // How long to wait for the lock another run holds.
  unsigned wait_seconds = 60;
  // The lock is held for the run by the process that made it (one that
  // handed the list's work over to its owner); the run takes none.
  bool lock_held = false;
  // Root hands the work on another user's list to that user, in a child
  // process; only a run that is its process's one run can.
  bool hand_over = true;
  // The picture formats an entry is probed for (-a, --formats).
  FormatSet formats = FormatSet{PictureFormat::kGif};
  // In bytes: a larger list is refused before it is read.
  std::uint64_t max_size = kDefaultMaxSize;
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_SETTINGS_H_

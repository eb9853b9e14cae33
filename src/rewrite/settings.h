// What one run works on, as taken from the command line.
#ifndef PIXDIM_REWRITE_SETTINGS_H_
#define PIXDIM_REWRITE_SETTINGS_H_

#include <cstddef>
#include <string>

namespace pixdim {

inline constexpr std::size_t kStandardColumn = 35;
inline constexpr std::size_t kSpitFireColumn = 34;

struct RunSettings {
  std::string list_name;
  std::string image_directory;  // empty, or ending in a separator
  std::size_t description_column = kStandardColumn;
  bool add_tagline = true;
  bool dry_run = false;  // change nothing; show what would change
  bool quiet = false;    // nothing on standard output
  bool verbose = false;  // a summary line after the run
  unsigned jobs = 0;     // images probed at once; 0: the default
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_SETTINGS_H_

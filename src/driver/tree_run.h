// `pixdim -r`: every list under the directories named, each rewritten as
// `pixdim LIST DIR-OF-LIST` would rewrite it alone, with the same options.
//
// The walk (tree_walk.h) finds the areas, directories with lists, in order;
// several areas are rewritten at once, each by its own ListRun with its own
// lock, under one job budget, while the walk goes on. What each area's run
// prints is kept until the areas before it have printed theirs, so that
// the output comes in the walk's order whatever the jobs; only a few areas
// are let ahead of the first one still at work.
#ifndef PIXDIM_DRIVER_TREE_RUN_H_
#define PIXDIM_DRIVER_TREE_RUN_H_

#include <optional>
#include <string>
#include <vector>

#include "driver/list_run.h"
#include "driver/tree_walk.h"
#include "host/host.h"
#include "rewrite/settings.h"
#include "text/console.h"

namespace pixdim {

// How many areas are rewritten at once, and the jobs each one's run gets
// (RunSettings::jobs), for a job budget of `jobs` (0: not given).
struct AreaJobs {
  unsigned areas = 1;
  unsigned jobs = 1;
};
AreaJobs SplitJobs(unsigned jobs);

// Walks `tree` and rewrites the lists found: status 0 when every one was
// handled, 1 when any was not or a directory could not be walked; and the
// termination signal that stopped the walk, which areas not begun then
// never begin. `settings` are those of each list's run but for the list
// and its image directory.
RunEnd RunTree(const RunSettings& settings, const TreeSettings& tree, const host::User& user,
               Console& console);

// In a process RunTree started again to give one area's list to its owner
// (root's walk, another user's list): that list's run, as the walk's own
// would be, with the lock the walk holds; nothing when the arguments are no
// such start, and are to be read as a command line.
std::optional<RunEnd> RunAreaAgain(const std::vector<std::string>& arguments, Console& console);

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_TREE_RUN_H_

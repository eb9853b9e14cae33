// The walk of `pixdim -r`: the directories under each one named, and the
// lists in them.
//
// The walk keeps the rules a run keeps on its way to a list: a symbolic link
// to a directory is entered only when it and every link on the way belong
// to the run's user or root; it never leaves the file system of the
// directory it started from (unless asked to), never enters a directory
// twice (a link back up is a loop), and never enters the files a run makes
// beside a list. Directories are held open from the moment they are found,
// so that what is walked, and where each list is looked for, is what was
// checked.
#ifndef PIXDIM_DRIVER_TREE_WALK_H_
#define PIXDIM_DRIVER_TREE_WALK_H_

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

namespace pixdim {

struct TreeSettings {
  std::vector<std::string> directories;  // as the command line gives them
  std::vector<std::string> list_names;   // the names lists have, but for case
  bool cross_file_systems = false;
  // The whole command line, for the processes the walk starts again.
  std::vector<std::string> arguments;
};

// What the walk finds, in its order: each directory before the directories
// in it, those in byte order of their names.
class TreeVisitor {
 public:
  enum class Failure {
    kArea,       // a directory whose lists are refused
    kDirectory,  // a directory that cannot be opened or read
  };

  virtual ~TreeVisitor() = default;
  // A directory with lists: their names as found, in byte order.
  virtual void Area(const std::shared_ptr<host::Directory>& directory,
                    std::vector<std::string> lists) = 0;
  // What the walk could not do, for standard error; the walk goes on.
  virtual void Failed(Failure failure, std::string message) = 0;
  // A directory left out by the rules above, and why.
  virtual void NotWalked(std::string note) = 0;
  // True once the walk is to stop.
  virtual bool Stopped() = 0;
};

// Walks every directory named in `tree`, in order, finding its names with
// `resolver` (which keeps nothing of what is walked).
void WalkTree(const TreeSettings& tree, host::Resolver& resolver, TreeVisitor& visitor);

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_TREE_WALK_H_

// The file the new list is written to.
//
// It is a new file beside the list, with the list's access, flushed and
// renamed over the list only when complete, and only if the list's name
// still names the file that was read. Only where the directory takes no new
// files is the list itself rewritten, through the descriptor it was read
// by: it is marked until it is complete, termination is held off meanwhile,
// and it is put back from the backup should the rewrite fail.
#ifndef PIXDIM_REWRITE_NEW_LIST_H_
#define PIXDIM_REWRITE_NEW_LIST_H_

#include <memory>
#include <optional>
#include <string>

#include "host/host.h"
#include "rewrite/backup.h"
#include "rewrite/located_list.h"
#include "rewrite/phase_result.h"
#include "text/textfile.h"

namespace pixdim {

class NewList {
 public:
  // All three must outlive it; the backup must be written before Begin.
  NewList(LocatedList& list, BackupCopy& backup, host::Termination& termination)
      : list_(list), backup_(backup), termination_(termination) {}

  // Opens the file the new list is written to.
  PhaseResult Begin();
  TextFile& file() { return *file_; }
  // The new file's name beside the list; empty for none.
  const std::string& temporary() const { return temporary_; }
  bool in_place() const { return in_place_; }

  // Flushes the new list to the disk and puts it in place of the list.
  PhaseResult Commit();
  // Gives up on the new list: the list is left as it was, or put back from
  // the backup. Says which.
  ListState Abandon();
  // Whether it was put in place or given up: nothing is left to do.
  bool settled() const { return settled_; }
  // What became of the list, for a failure after the new list was settled.
  ListState state() const { return committed_ ? ListState::kReplaced : ListState::kUnchanged; }

 private:
  LocatedList& list_;
  BackupCopy& backup_;
  host::Termination& termination_;
  std::unique_ptr<TextFile> temporary_file_;  // the new list beside the list
  TextFile* file_ = nullptr;
  std::string temporary_;
  bool in_place_ = false;
  bool committed_ = false;
  bool settled_ = false;
  // From the moment the list is being replaced, or rewritten in place.
  std::optional<host::Termination::Hold> hold_;
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_NEW_LIST_H_

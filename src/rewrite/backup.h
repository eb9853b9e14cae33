// The backup: the list's bytes as they are, so that `cp` of it gives back
// exactly what was there.
//
// It is a new file written beside the backup's name and renamed over it
// when complete, so that whatever had the name is replaced, never written
// through. Only where the list's directory takes no new files is an old
// backup written through, if it is a regular file of the run's user or
// root. Then it is read, from its start, for the rewrite; and an in-place
// rewrite that fails is put back from it.
#ifndef PIXDIM_REWRITE_BACKUP_H_
#define PIXDIM_REWRITE_BACKUP_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/located_list.h"
#include "rewrite/phase_result.h"
#include "text/textfile.h"

namespace pixdim {

// The backup's name: the list name's directory part, then its file name cut
// after the first dot, then "LBK".
std::string BackupName(std::string_view list_name);
// Where the file name of a program name starts: after its last separator, or
// after a leading drive letter and colon.
std::size_t FileNameStart(std::string_view name);

class BackupCopy {
 public:
  // `list` and `termination` must outlive it.
  BackupCopy(LocatedList& list, const host::Termination& termination)
      : list_(list), termination_(termination) {}

  // Writes the backup and flushes it (and the rename) to the disk; it is
  // then open for reading from its start. A failure leaves whatever had the
  // backup's name as it was, unless the old backup was being written
  // through.
  PhaseResult Write();
  // Opens the backup there is for reading: to put the list back from it, or
  // to read it as the list a real run would put back.
  host::Status OpenExisting();
  // Copies the backup's bytes over the list's, flushes them and clears the
  // list's mark. Whatever the list's file still held to write is dropped.
  host::Status RestoreList();

  bool is_open() const { return file_ != nullptr; }
  TextFile& file() { return *file_; }
  // Closes the backup and forgets it.
  void Drop();
  // Closes the backup, if it is open; a failure says `list` of the list.
  PhaseResult Close(ListState list);

 private:
  PhaseResult CopyListInto(TextFile& out);
  PhaseResult WriteThrough(const host::Status& refused);

  LocatedList& list_;
  const host::Termination& termination_;
  std::unique_ptr<TextFile> file_;
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_BACKUP_H_

// A real run's files: the list located, locked and opened, its backup, and
// the new list, each a part with one job (list_files.h).
#ifndef PIXDIM_REWRITE_REAL_LIST_FILES_H_
#define PIXDIM_REWRITE_REAL_LIST_FILES_H_

#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/backup.h"
#include "rewrite/list_files.h"
#include "rewrite/located_list.h"
#include "rewrite/new_list.h"

namespace pixdim {

class RealListFiles : public ListFiles {
 public:
  RealListFiles(std::unique_ptr<LocatedList> located, host::Termination& termination);
  // Gives up on a new list not yet in place.
  ~RealListFiles() override;

  const std::string& source_path() const override { return backup_path(); }
  PhaseResult Check() override;
  PhaseResult Backup() override;
  PhaseResult BeginNewList(LineSink* dry_run_sink) override;
  TextFile& source() override { return backup_.file(); }
  TextFile& new_list() override { return new_list_.file(); }
  bool MayBeOwnFile(const host::Directory& directory, std::string_view name) const override;
  PhaseResult Commit() override { return new_list_.Commit(); }
  ListState Abandon() override { return new_list_.Abandon(); }
  PhaseResult Close() override;

 private:
  PhaseResult RestoreMarked();

  host::Termination& termination_;
  BackupCopy backup_;
  NewList new_list_;
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_REAL_LIST_FILES_H_

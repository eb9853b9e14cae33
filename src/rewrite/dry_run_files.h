// A dry run's files (list_files.h): the list located and opened for reading
// only, no lock, no backup written and no new list but what goes to a
// LineSink; and what a real run would be refused, refused the same way.
#ifndef PIXDIM_REWRITE_DRY_RUN_FILES_H_
#define PIXDIM_REWRITE_DRY_RUN_FILES_H_

#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/backup.h"
#include "rewrite/list_files.h"
#include "rewrite/located_list.h"

namespace pixdim {

class DryRunFiles : public ListFiles {
 public:
  DryRunFiles(std::unique_ptr<LocatedList> located, host::Termination& termination);

  const std::string& source_path() const override {
    return backup_.is_open() ? backup_path() : list_path();
  }
  PhaseResult Check() override;
  PhaseResult Backup() override;
  PhaseResult BeginNewList(LineSink* dry_run_sink) override;
  // The list; or the backup a real run would first put a marked list back
  // from.
  TextFile& source() override { return backup_.is_open() ? backup_.file() : located_->file(); }
  TextFile& new_list() override { return *new_list_; }
  bool MayBeOwnFile(const host::Directory& directory, std::string_view name) const override;
  // Nothing is written: there is nothing to put in place or give up.
  PhaseResult Commit() override { return PhaseResult{}; }
  ListState Abandon() override;
  PhaseResult Close() override;

 private:
  const host::Termination& termination_;
  BackupCopy backup_;  // only ever opened, for a marked list
  std::unique_ptr<TextFile> new_list_;
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_DRY_RUN_FILES_H_

#include "rewrite/dry_run_files.h"

#include <utility>

namespace pixdim {

DryRunFiles::DryRunFiles(std::unique_ptr<LocatedList> located, host::Termination& termination)
    : ListFiles(std::move(located)), termination_(termination), backup_(*located_, termination) {}

// A mark is left as it is. Where a real run would put the list back, the
// backup it would put it back from is what is read.
PhaseResult DryRunFiles::Check() {
  PhaseResult result;
  if (host::IsMarkedIncomplete(located_->file().handle())) {
    if (!MarkTrusted()) {
      result.notice = UntrustedMark("ignored");
    } else {
      host::Status s = backup_.OpenExisting();
      if (!s.ok()) return CannotRestore(s);
      PhaseResult too_large = CheckBackupSize(backup_.file());
      if (too_large.failed()) return too_large;
      result.notice = list_path() +
                      ": an earlier run was stopped while rewriting this list; a real run puts "
                      "it back from " +
                      backup_path() + " first";
    }
  }
  PhaseResult refused = RefuseLoneLf(source(), termination_);
  if (refused.failed()) return refused;
  return result;
}

// A real run is refused where it can make no new backup and finds no old
// one.
PhaseResult DryRunFiles::Backup() {
  host::Status s = located_->named().directory->TakesNewFiles();
  if (!s.ok() && !located_->backup().exists) {
    return FailedOn(backup_path(), "cannot create the backup", s);
  }
  return PhaseResult{};
}

PhaseResult DryRunFiles::BeginNewList(LineSink* dry_run_sink) {
  RunFiles& files = located_->files();
  new_list_ = dry_run_sink != nullptr
                  ? std::make_unique<TextFile>(dry_run_sink, list_path(), &files)
                  : std::make_unique<TextFile>(host::kNoHandle, list_path(),
                                               TextFile::Direction::kWrite, &files);
  return PhaseResult{};
}

bool DryRunFiles::MayBeOwnFile(const host::Directory& directory, std::string_view name) const {
  return located_->MayBeOwnFile(directory, name, {});
}

ListState DryRunFiles::Abandon() {
  if (new_list_) (void)new_list_->ReleaseFile();
  return ListState::kUnchanged;
}

PhaseResult DryRunFiles::Close() {
  (void)located_->file().ReleaseFile();
  return backup_.Close(ListState::kUnchanged);
}

}  // namespace pixdim

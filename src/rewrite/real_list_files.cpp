/*
 * Carries a real run from checking the list to closing it. Check first mends a list that an
 * earlier run left marked, then may refuse it; the later steps pass to backup_ and new_list_,
 * which share located_. Close comes last and reports failures with the state new_list_ had
 * reached.
 */
#include "rewrite/real_list_files.h"

#include <utility>

namespace pixdim {

// The base takes the list first, so the members are built from located_, not from the emptied
// parameter; new_list_ also refers to backup_, which is declared before it.
RealListFiles::RealListFiles(std::unique_ptr<LocatedList> located, host::Termination& termination)
    : ListFiles(std::move(located)),
      termination_(termination),
      backup_(*located_, termination),
      new_list_(*located_, backup_, termination) {}

RealListFiles::~RealListFiles() {
  // The members still exist while this body runs, so Abandon can use the backup and the located
  // list.
  if (!new_list_.settled()) (void)new_list_.Abandon();
}

// The mark is trusted only on a list of the run's user or root whose backup
// is a regular file of the same owner; otherwise it was planted, or there is
// nothing to restore from, and it is cleared.
PhaseResult RealListFiles::RestoreMarked() {
  PhaseResult result;
  TextFile& list = located_->file();
  if (!MarkTrusted()) {
    (void)host::ClearIncomplete(list.handle());
    result.notice = UntrustedMark("cleared");
    return result;
  }
  host::Status s = backup_.OpenExisting();
  if (!s.ok()) return CannotRestore(s);
  // The size is checked before RestoreList, which overwrites the list, so a refused backup leaves
  // the list as found.
  result = CheckBackupSize(backup_.file());
  if (result.failed()) return result;
  s = backup_.RestoreList();
  if (!s.ok()) return CannotRestore(s);
  (void)list.Restart(TextFile::Direction::kRead);
  backup_.Drop();
  result.notice = list_path() +
                  ": an earlier run was stopped while rewriting this list; restored it from " +
                  backup_path();
  return result;
}

PhaseResult RealListFiles::Check() {
  PhaseResult result;
  if (host::IsMarkedIncomplete(located_->file().handle())) {
    result = RestoreMarked();
    if (result.failed()) return result;
  }
  // Kept apart from result, so that a notice from RestoreMarked survives when the list is
  // accepted.
  PhaseResult refused = RefuseLoneLf(located_->file(), termination_);
  if (refused.failed()) return refused;
  return result;
}

PhaseResult RealListFiles::Backup() { return backup_.Write(); }

PhaseResult RealListFiles::BeginNewList(LineSink*) { return new_list_.Begin(); }

bool RealListFiles::MayBeOwnFile(const host::Directory& directory, std::string_view name) const {
  return located_->MayBeOwnFile(directory, name, new_list_.temporary());
}

PhaseResult RealListFiles::Close() {
  const ListState done = new_list_.state();
  host::Status s = located_->file().ReleaseFile();
  // A failed release matters only in place, where this file took the new text; otherwise it was
  // only read.
  if (!s.ok() && new_list_.in_place()) {
    return FailedOn(list_path(), "cannot write the new list", s, done);
  }
  PhaseResult closed = backup_.Close(done);
  if (closed.failed()) return closed;
  return located_->ReleaseLock(done);
}

}  // namespace pixdim

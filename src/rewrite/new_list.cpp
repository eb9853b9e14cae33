/*
 * Replaces the list by one of two routes that Begin chooses: a temporary file that Commit renames
 * over the list, or the list's own file written in place. Callers write through file_, which Begin
 * points at whichever it opened, so Begin must succeed before Commit. in_place_ tells Commit and
 * Abandon which route to finish or undo. Once settled_ is set, Abandon touches no file and answers
 * from committed_.
 */
#include "rewrite/new_list.h"

namespace pixdim {
namespace {

constexpr const char* kCannotWrite = "cannot write the new list";

}  // namespace

PhaseResult NewList::Begin() {
  const host::Location& list = list_.list();
  const std::string& path = list_.list_path();
  host::Directory& directory = *list.directory;
  directory.RemoveStaleTemporaries(list.name);
  host::Handle h = host::kNoHandle;
  host::Status s = directory.CreateTemporary(list.name, &h, &temporary_);
  if (s.ok()) {
    temporary_file_ = std::make_unique<TextFile>(h, directory.PathOf(temporary_),
                                                 TextFile::Direction::kWrite, &list_.files());
    file_ = temporary_file_.get();
    // The rename later puts this very file under the list's name, so it needs the list's access
    // before any text goes into it.
    s = host::CopyAccess(h, list_.info());
    if (!s.ok()) {
      PhaseResult failed =
          FailedOn(temporary_file_->name(), "cannot give the new list the list's access", s);
      failed.list = Abandon();
      return failed;
    }
    return PhaseResult{};
  }
  // Only kRefused leads on to rewriting in place; any other failure ends here with the list
  // untouched.
  if (s.kind() != host::ErrorKind::kRefused) {
    return FailedOn(path, "cannot create the new list beside it", s);
  }
  // The directory takes no new files: the list is rewritten where it is.
  // Until it is complete the original is only in the backup; the mark tells
  // the next run so, should this one be stopped, and termination waits.
  s = host::MarkIncomplete(list_.file().handle());
  if (!s.ok()) return FailedOn(path, "cannot mark the list before rewriting it in place", s);
  hold_.emplace(termination_);
  // Set before Restart, so that if Restart fails Abandon restores from the backup instead of
  // reporting the list unchanged.
  in_place_ = true;
  s = list_.file().Restart(TextFile::Direction::kWrite);
  file_ = &list_.file();
  if (!s.ok()) {
    PhaseResult failed = FailedOn(path, kCannotWrite, s);
    failed.list = Abandon();
    return failed;
  }
  return PhaseResult{};
}

PhaseResult NewList::Commit() {
  const host::Location& list = list_.list();
  const std::string& path = list_.list_path();
  auto give_up = [&](PhaseResult failed) {
    failed.list = Abandon();
    return failed;
  };
  if (in_place_) {
    host::Status s = list_.file().FlushToDisk();
    if (!s.ok()) return give_up(FailedOn(path, kCannotWrite, s));
    // The text is on the disk by now, so a mark that cannot be cleared still reports kReplaced,
    // and a later Abandon does not put the backup over the new list.
    committed_ = settled_ = true;
    s = host::ClearIncomplete(list_.file().handle());
    if (!s.ok()) return FailedOn(path, "cannot clear the list's mark", s, ListState::kReplaced);
    return PhaseResult{};
  }
  host::Status s = temporary_file_->FlushToDisk();
  if (s.ok()) s = temporary_file_->ReleaseFile();
  if (!s.ok()) return give_up(FailedOn(path, kCannotWrite, s));
  // Read through already; some hosts replace no file that is held open.
  (void)list_.file().ReleaseFile();
  if (termination_.Requested() != 0) {
    return give_up(Refused(path, "stopped by a signal", host::ErrorKind::kOther));
  }
  // From here on the list is replaced and flushed whatever signal comes.
  hold_.emplace(termination_);
  host::FileInfo now;
  s = list.directory->Info(list.name, &now);
  // A name that can no longer be looked up counts as taken over too, as does one that now names
  // another file or no regular file.
  if (!s.ok() || now.type != host::FileType::kRegular || !now.SameFile(list_.info())) {
    (void)Abandon();
    // The state is given here because Abandon's own answer, kUnchanged, would claim that the name
    // still holds the original bytes.
    return Refused(path, "the list was replaced during the run; nothing was renamed",
                   host::ErrorKind::kExists, ListState::kTakenOver);
  }
  s = list.directory->Rename(temporary_, list.name);
  if (!s.ok()) return give_up(FailedOn(path, "cannot replace the list", s));
  // Set before Sync: the rename has happened, so a failed flush must report kReplaced, and Abandon
  // must not try to remove temporary_.
  committed_ = settled_ = true;
  s = list.directory->Sync();
  if (!s.ok()) return FailedOn(path, "cannot flush the list's directory", s, ListState::kReplaced);
  return PhaseResult{};
}

ListState NewList::Abandon() {
  if (settled_) return committed_ ? ListState::kReplaced : ListState::kUnchanged;
  settled_ = true;
  if (in_place_) {
    if (backup_.is_open() && backup_.RestoreList().ok()) return ListState::kRestored;
    return ListState::kOnlyInBackup;
  }
  if (temporary_file_) {
    (void)temporary_file_->ReleaseFile();
    if (!temporary_.empty()) (void)list_.list().directory->Remove(temporary_);
  }
  return ListState::kUnchanged;
}

}  // namespace pixdim

/*
 * Finds a list and the name of its backup, locks the directory, opens the list and refuses cases a
 * run could not handle without guessing or harming a file. Open drives the steps in order and
 * stops at the first failure: Locate fills the three locations, Lock and OpenList work from them,
 * and CheckNames judges the names last. What they find stays in the object for the rest of the
 * run, which reports a written backup through BackupWritten and gives up the lock through
 * ReleaseLock.
 */
#include "rewrite/located_list.h"

#include <utility>
#include <vector>

#include "host/name_index.h"
#include "rewrite/backup.h"
#include "text/text.h"

namespace pixdim {
namespace {

// Names the path the status carries, not the list's, since the failure may concern another file
// met on the way.
PhaseResult CannotOpen(const host::Status& s) {
  return FailedOn(s.path(), "cannot open", s, ListState::kNotReached);
}

}  // namespace

PhaseResult LocatedList::Open(std::string_view name, Access access, const LockWait& wait,
                              bool may_hand_over, host::Resolver& resolver, RunFiles& files,
                              std::unique_ptr<LocatedList>* out) {
  // Handed out at once, so that the caller can name the files in a failure.
  out->reset(new LocatedList(resolver, files));
  LocatedList& list = **out;
  list.may_hand_over_ = may_hand_over;
  PhaseResult result = list.Locate(name);
  // Lock needs the directory Locate found, and comes before OpenList so that the list is opened
  // and examined under the lock. kRewriteLocked skips this step but still opens for writing.
  if (!result.failed() && access == Access::kRewrite) result = list.Lock(wait);
  if (!result.failed()) result = list.OpenList(access);
  if (!result.failed() && !list.hands_over_) result = list.CheckNames();
  return result;
}

LocatedList::~LocatedList() {
  // ReleaseLock resets lock_, so the handle is not closed a second time here.
  if (lock_ != host::kNoHandle) (void)host::Close(lock_);
}

// Finds the list, where a link to it leads, and its backup beside it; both
// must be files of their own.
PhaseResult LocatedList::Locate(std::string_view name) {
  // The name as given stands in until the lookup succeeds, so that a message after a failed lookup
  // still has a path to show.
  list_path_ = name;
  host::Status s = resolver_.Locate(name, &named_);
  if (!s.ok()) return CannotOpen(s);
  list_path_ = named_.path();
  s = resolver_.Follow(named_, &list_);
  if (!s.ok()) return CannotOpen(s);
  // Built from the name given, not from where a link leads: the backup of a linked list stands
  // beside the link.
  std::string backup_name = BackupName(name);
  s = resolver_.LocateIn(named_.directory, backup_name.substr(FileNameStart(backup_name)),
                         &backup_);
  if (!s.ok()) return CannotOpen(s);
  backup_path_ = backup_.path();
  if (backup_.name == named_.name) {
    return Refused(list_path_, "the list would be its own backup; rename the list",
                   host::ErrorKind::kExists);
  }
  if (backup_.exists && list_.exists) {
    host::Location leads;
    // Two different names may still lead to one file, so the files are compared, not the paths. A
    // backup link that cannot be followed is no failure here; CheckNames judges the name itself
    // later.
    if (resolver_.Follow(backup_, &leads).ok() && leads.exists && leads.info.SameFile(list_.info)) {
      return Refused(list_path_, "its backup " + backup_path_ + " is the same file",
                     host::ErrorKind::kExists);
    }
  }
  return PhaseResult{};
}

PhaseResult LocatedList::Lock(const LockWait& wait) {
  // Lock takes a reference, so a caller without a termination to watch gets this one.
  static const host::Termination kNever;
  host::Status s = named_.directory->Lock(
      named_.name, wait.seconds, wait.termination != nullptr ? *wait.termination : kNever, &lock_);
  if (s.kind() == host::ErrorKind::kBusy) {
    const std::string held = wait.seconds == 0 ? "it holds the directory's lock"
                                               : "it still held the directory's lock after " +
                                                     std::to_string(wait.seconds) +
                                                     (wait.seconds == 1 ? " second" : " seconds");
    return Refused(list_path_,
                   "another pixdim run is working in this list's directory (" + held + ")", s);
  }
  // Asked after kBusy and only on a failure: a lock obtained just as the signal came is kept, and
  // a wait cut short is not reported as a locking error.
  if (!s.ok() && wait.termination != nullptr && wait.termination->Requested() != 0) {
    return Refused(list_path_, "stopped by a termination signal while waiting for the lock", s);
  }
  if (!s.ok()) return FailedOn(list_path_, "cannot lock", s);
  return PhaseResult{};
}

// Opens the list once, for all the run does with it. A missing list is
// refused: it is mistyped, or deleted, and nothing is created in its place.
PhaseResult LocatedList::OpenList(Access access) {
  host::FileInfo aside;
  if (!list_.exists) {
    // Not there, or not to be looked at: a name too long, say.
    host::Status there = list_.directory->Info(list_.name, &aside);
    // Only "not found" may go on to the messages about a missing list; any other error is reported
    // as itself.
    if (!there.ok() && there.kind() != host::ErrorKind::kNotFound) return CannotOpen(there);
    if (list_.directory->Info(list_.name + ".pixdim-old", &aside).ok()) {
      // An older version on Windows could leave the list moved aside under
      // this name.
      return Refused(list_path_,
                     "no such list, but " + list_.path() +
                         ".pixdim-old is there and may be it; rename it back and run again",
                     host::ErrorKind::kNotFound, ListState::kAbsent);
    }
    if (backup_.exists) {
      // The backup may be the only copy left.
      return Refused(list_path_,
                     "no such list, but its backup " + backup_path_ +
                         " is there (to put the list back, copy " + backup_path_ + " to " +
                         list_path_ + ")",
                     host::ErrorKind::kNotFound, ListState::kAbsent);
    }
    return Refused(list_path_, "no such list", host::ErrorKind::kNotFound, ListState::kAbsent);
  }
  host::Handle h = host::kNoHandle;
  // True for both rewriting modes; only a dry run opens for reading.
  host::Status s = list_.directory->Open(list_.name, access != Access::kRead, &h);
  if (s.kind() == host::ErrorKind::kRefused && list_.info.type == host::FileType::kRegular) {
    return FailedOn(list_path_, "cannot open for writing", s);
  }
  if (!s.ok()) return CannotOpen(s);
  // The handle goes to file_ before any later check can return early.
  file_ = std::make_unique<TextFile>(h, list_.path(), TextFile::Direction::kRead, &files_);
  // Read from the open descriptor, as the name may have come to mean another file since Locate.
  s = host::InfoOf(h, &info_);
  if (!s.ok()) return FailedOn(list_path_, "", s);
  // Decided on the file opened, which is the one worked on.
  const host::User& user = resolver_.user();
  // Returns before the link and write checks, and Open then skips CheckNames. A lock already taken
  // stays held.
  if (may_hand_over_ && user.HandsOver(info_)) {
    hands_over_ = true;
    return PhaseResult{};
  }
  // Both conditions are needed: a list with 2 links passes when others may not write the directory
  // it really stands in.
  if (info_.links > 1 && user.OthersMayWrite(list_.directory->info())) {
    return Refused(list_path_,
                   "cannot open: the list has " + std::to_string(info_.links) +
                       " names (hard links) and others may write its directory, so the other "
                       "names may be anyone's files; it is not used",
                   host::ErrorKind::kRefused, ListState::kNotReached);
  }
  // Done for a dry run too, whose read-only open would not show that a real run must fail.
  s = host::CheckWritable(h, resolver_.user());
  if (!s.ok()) return FailedOn(list_path_, "cannot open for writing", s);
  return PhaseResult{};
}

// Names the run must not guess between, and a backup's name that holds
// what the run must not replace.
PhaseResult LocatedList::CheckNames() {
  auto alike = [&](const host::Location& at) {
    const host::NameIndex* listing = resolver_.ListingOf(*at.directory);
    // Two matches are enough, as the message names two. Without a listing the result is empty and
    // the check passes.
    return listing == nullptr ? std::vector<std::string>{} : listing->Matching(at.name, 2);
  };
  for (const host::Location* at : {&named_, &backup_}) {
    std::vector<std::string> names = alike(*at);
    if (names.size() > 1) {
      return Refused(at->directory->PathOf(at->name),
                     "more than one file has this name but for case (" +
                         at->directory->PathOf(names[0]) + " and " +
                         at->directory->PathOf(names[1]) +
                         "); rename or remove the one that is not to be used",
                     host::ErrorKind::kExists);
    }
  }
  if (!backup_.exists) return PhaseResult{};
  const host::FileInfo& held = backup_.info;
  const bool directory = held.type == host::FileType::kDirectory;
  // A directory is refused whoever owns it; anything else only when its owner is neither the run's
  // user nor root.
  if (directory || !resolver_.user().IsOwnerOrRoot(held)) {
    const char* what = directory                               ? "a directory"
                       : held.type == host::FileType::kLink    ? "a symbolic link"
                       : held.type == host::FileType::kRegular ? "a file"
                                                               : "a special file";
    return Refused(backup_path_,
                   std::string("the backup's name is held by ") + what + " of " +
                       host::User::NameOf(held.owner) +
                       ", which is not replaced; move it away and run again",
                   host::ErrorKind::kExists);
  }
  return PhaseResult{};
}

// Refreshes what Locate recorded, so that later readers of backup() see the file just written.
void LocatedList::BackupWritten(const host::FileInfo& info) {
  backup_.exists = true;
  backup_.info = info;
}

bool LocatedList::MayBeOwnFile(const host::Directory& directory, std::string_view name,
                               std::string_view temporary) const {
  const std::string folded = LowerAscii(name);
  // Directories are compared by identity and names by folded case, so "FILES.BBS" matches
  // "files.bbs" in the same directory. An empty entry, such as no temporary, matches nothing.
  auto same = [&](const host::Location& at, std::string_view entry) {
    return at.directory && at.directory->info().SameFile(directory.info()) && !entry.empty() &&
           LowerAscii(entry) == folded;
  };
  return same(named_, named_.name) || same(list_, list_.name) || same(backup_, backup_.name) ||
         same(list_, temporary);
}

PhaseResult LocatedList::ReleaseLock(ListState list) {
  if (lock_ == host::kNoHandle) return PhaseResult{};
  host::Status s = host::Close(lock_);
  // Cleared even when closing failed, so neither a second call nor the destructor closes the
  // handle again.
  lock_ = host::kNoHandle;
  return s.ok() ? PhaseResult{} : FailedOn(list_path_, "cannot release the lock", s, list);
}

}  // namespace pixdim

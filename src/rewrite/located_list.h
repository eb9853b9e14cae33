// The list, found and opened once, its backup's name beside it, and the lock
// that only pixdim runs take: where every other part of a run on the list
// starts from.
//
// The list is reached through a name looked up once: where a link of the
// run's user or root leads, in the directory the run holds. Everything else
// about it (its line ends, its owner and mode, the copy into the backup, an
// in-place rewrite) works through the one descriptor opened here.
#ifndef PIXDIM_REWRITE_LOCATED_LIST_H_
#define PIXDIM_REWRITE_LOCATED_LIST_H_

#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/phase_result.h"
#include "text/textfile.h"

namespace pixdim {

class LocatedList {
 public:
  enum class Access {
    kRead,     // a dry run's: no lock taken, the list opened for reading only
    kRewrite,  // the lock taken, the list opened for reading and writing
    // The same, with the lock held for the run by the process that made it.
    kRewriteLocked,
  };

  // How long a real run waits for the lock another run holds, and what ends
  // the wait early.
  struct LockWait {
    unsigned seconds = 0;
    const host::Termination* termination = nullptr;
  };

  // Finds the list `name` and its backup beside it (both must be files of
  // their own), takes the lock for kRewrite, then opens the list and checks
  // that the run may write it. A list that does not exist is refused, and
  // nothing is created. When the run's user hands the list's work over to
  // its owner (host::User::HandsOver), Open stops once the list is open:
  // the owner's run checks the rest. `*out` is set even when the list cannot
  // be opened, to name the files in the message.
  static PhaseResult Open(std::string_view name, Access access, const LockWait& wait,
                          bool may_hand_over, host::Resolver& resolver, RunFiles& files,
                          std::unique_ptr<LocatedList>* out);
  // Closes the lock if it is still held: a run that ended early.
  ~LocatedList();
  LocatedList(const LocatedList&) = delete;
  LocatedList& operator=(const LocatedList&) = delete;

  // As found on disk, for messages.
  const std::string& list_path() const { return list_path_; }
  const std::string& backup_path() const { return backup_path_; }
  // The list's name, in its directory; where it leads; the backup's name.
  const host::Location& named() const { return named_; }
  const host::Location& list() const { return list_; }
  const host::Location& backup() const { return backup_; }
  // What became of the backup's name once the run wrote it.
  void BackupWritten(const host::FileInfo& info);
  // The list's own, through its descriptor.
  const host::FileInfo& info() const { return info_; }
  // Whether the run's work on the list is its owner's to do (see Open).
  bool hands_over() const { return hands_over_; }
  TextFile& file() { return *file_; }
  host::Resolver& resolver() const { return resolver_; }
  RunFiles& files() const { return files_; }

  // Whether an entry of `directory` may be one of the files the run reads
  // or writes: its name equals that of the list, its backup or `temporary`
  // (the new list's, when it is beside the list) but for case.
  bool MayBeOwnFile(const host::Directory& directory, std::string_view name,
                    std::string_view temporary) const;

  // Releases the lock; a failure to says `list` of the list.
  PhaseResult ReleaseLock(ListState list);

 private:
  LocatedList(host::Resolver& resolver, RunFiles& files) : resolver_(resolver), files_(files) {}
  PhaseResult Locate(std::string_view name);
  PhaseResult Lock(const LockWait& wait);
  PhaseResult OpenList(Access access);
  PhaseResult CheckNames();

  host::Resolver& resolver_;
  RunFiles& files_;
  host::Location named_;   // the list's name, in its directory
  host::Location list_;    // the list itself, where a link to it leads
  host::Location backup_;  // the backup's name, beside the list's
  std::string list_path_;
  std::string backup_path_;
  host::FileInfo info_;
  host::Handle lock_ = host::kNoHandle;
  bool may_hand_over_ = false;
  bool hands_over_ = false;
  std::unique_ptr<TextFile> file_;  // the list, read, and written in place
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LOCATED_LIST_H_

// The list, its backup, and the file the new list is written to.
//
// The list is found and opened once; everything else about it (its line
// ends, its owner and mode, the copy into the backup, an in-place rewrite)
// works through that one descriptor. The backup is the list's bytes as they
// are, in a new file written beside the backup name and renamed over it when
// complete. The new list is
// written to a new file beside the list and renamed over it only if the
// list's name still names the file that was read. Only where a directory
// takes no new files is an existing backup, or the list itself, written
// through; the list is then marked until it is complete, and put back from
// the backup should the rewrite fail.
#ifndef PIXDIM_REWRITE_BACKUP_H_
#define PIXDIM_REWRITE_BACKUP_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/phase_result.h"
#include "rewrite/settings.h"
#include "text/textfile.h"

namespace pixdim {

// The backup's name: the list name's directory part, then its file name cut
// after the first dot, then "LBK".
std::string BackupName(std::string_view list_name);

class ListFiles {
 public:
  // Finds the list and its backup and takes the lock that only pixdim runs
  // take, on the list's directory; then opens the list. A list that does not
  // exist is refused, and nothing is created. A dry run changes nothing and
  // takes no lock. `*out` is set even when the list cannot be opened, to name
  // the files in the message.
  static PhaseResult Open(const RunSettings& settings, host::Resolver& resolver,
                          host::Termination& termination, RunFiles& files,
                          std::unique_ptr<ListFiles>* out);
  ~ListFiles();
  ListFiles(const ListFiles&) = delete;
  ListFiles& operator=(const ListFiles&) = delete;

  // As found on disk, for messages.
  const std::string& list_path() const { return list_path_; }
  const std::string& backup_path() const { return backup_path_; }
  // What `backup()` reads, named as above: the backup; in a dry run the
  // list, or the backup a real run would first put the list back from.
  const std::string& source_path() const {
    return source_ == backup_file_.get() ? backup_path_ : list_path_;
  }

  // Puts back a list that an earlier run left half rewritten in place, and
  // refuses a list with a lone LF for a line end anywhere but at the end of
  // its last line: read as the rewrite reads it, a line holds an LF.
  PhaseResult Check();
  // Writes the backup, the list byte for byte, and flushes it to the disk;
  // `backup()` then reads it from the start. A dry run writes none and reads
  // the list instead.
  PhaseResult Backup();
  // Opens the file the new list is written to. A dry run writes it to
  // `dry_run_sink` instead (nowhere when null).
  PhaseResult BeginNewList(LineSink* dry_run_sink = nullptr);
  TextFile& backup() { return *source_; }
  TextFile& new_list() { return *new_list_; }
  // Whether an entry of `directory` may be one of the files the run reads
  // or writes (the list, its backup, the new list): its name equals one of
  // theirs but for case. Probing such an entry gives what it holds at that
  // moment.
  bool MayBeOwnFile(const host::Directory& directory, std::string_view name) const;
  // Flushes the new list to the disk and puts it in place of the list.
  PhaseResult Commit();
  // Gives up on the new list: the list is left as it was, or put back from
  // the backup. Says which.
  ListState Abandon();
  // Releases the list and the lock; the status of the release.
  PhaseResult Close();

 private:
  ListFiles() = default;
  static PhaseResult Failed(std::string message, ListState list = ListState::kUnchanged);
  PhaseResult Locate();
  PhaseResult OpenList();
  PhaseResult WriteBackup(TextFile& out);
  PhaseResult BackupInPlace(const host::Status& refused);
  // Copies the backup's bytes over the list's.
  host::Status RestoreFromBackup(host::Handle backup);
  PhaseResult RestoreMarked();

  const RunSettings* settings_ = nullptr;
  host::Resolver* resolver_ = nullptr;
  host::Termination* termination_ = nullptr;
  RunFiles* files_ = nullptr;
  // Held from the moment the list is being replaced or rewritten in place.
  std::optional<host::Termination::Hold> hold_;
  host::Location named_;   // the list's name, in its directory
  host::Location list_;    // the list itself, where a link to it leads
  host::Location backup_;  // the backup's name, beside the list's
  std::string list_path_;
  std::string backup_path_;
  host::FileInfo list_info_;
  host::Handle lock_ = host::kNoHandle;
  std::unique_ptr<TextFile> list_file_;    // the list, read, and written in place
  std::unique_ptr<TextFile> backup_file_;  // the backup, written and then read
  TextFile* source_ = nullptr;             // what the rewrite reads
  std::unique_ptr<TextFile> temp_file_;    // the new list beside the list
  TextFile* new_list_ = nullptr;
  std::string temp_name_;
  bool in_place_ = false;
  bool committed_ = false;
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_BACKUP_H_

// The files of a run on one list, as the phases of the run use them: the
// list, its backup, and the file the new list is written to.
//
// One interface, two implementations. A real run's (list_files.cpp) is made
// of parts with one job each: the list located, locked and opened
// (located_list.h), the backup (backup.h), and the new list (new_list.h). A
// dry run's (dry_run_files.cpp) locates and opens the list for reading only,
// takes no lock, and writes nothing: the new list goes to a LineSink.
#ifndef PIXDIM_REWRITE_LIST_FILES_H_
#define PIXDIM_REWRITE_LIST_FILES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "rewrite/located_list.h"
#include "rewrite/phase_result.h"
#include "rewrite/settings.h"
#include "text/textfile.h"

namespace pixdim {

class ListFiles {
 public:
  // Finds the list and its backup and opens the list, for a real run or
  // (settings.dry_run) a dry one. A list that does not exist is refused,
  // and nothing is created. `*out` is set even when the list cannot be
  // opened, to name the files in the message. All the references must
  // outlive the files.
  static PhaseResult Open(const RunSettings& settings, host::Resolver& resolver,
                          host::Termination& termination, RunFiles& files,
                          std::unique_ptr<ListFiles>* out);
  virtual ~ListFiles();
  ListFiles(const ListFiles&) = delete;
  ListFiles& operator=(const ListFiles&) = delete;

  // As found on disk, for messages.
  const std::string& list_path() const { return located_->list_path(); }
  const std::string& backup_path() const { return located_->backup_path(); }
  const LocatedList& located() const { return *located_; }
  // What `source()` reads, named as above: the backup; in a dry run the
  // list, or the backup a real run would first put the list back from.
  virtual const std::string& source_path() const = 0;

  // Puts back a list that an earlier run left half rewritten in place, and
  // refuses a list with a lone LF for a line end anywhere but at the end of
  // its last line: read as the rewrite reads it, a line holds an LF.
  virtual PhaseResult Check() = 0;
  // Shows `watch` every line that Check reads, in order (up to the first
  // that holds an LF): so that what must know the list before the rewrite
  // needs no read of its own.
  void WatchLines(std::function<void(std::string_view line)> watch) { watch_ = std::move(watch); }
  // Writes the backup, the list byte for byte, and flushes it to the disk;
  // `source()` then reads it from the start. A dry run writes none, and is
  // refused where a real run could make none.
  virtual PhaseResult Backup() = 0;
  // Opens the file the new list is written to. A dry run writes it to
  // `dry_run_sink` instead (nowhere when null).
  virtual PhaseResult BeginNewList(LineSink* dry_run_sink) = 0;
  // What the rewrite reads, and where it writes.
  virtual TextFile& source() = 0;
  virtual TextFile& new_list() = 0;
  // Whether an entry of `directory` may be one of the files the run reads
  // or writes (the list, its backup, the new list): its name equals one of
  // theirs but for case. Probing such an entry gives what it holds at that
  // moment.
  virtual bool MayBeOwnFile(const host::Directory& directory, std::string_view name) const = 0;
  // Whether the run may create or remove files in `directory`: it is the
  // list's, or where the list's name leads.
  bool MayWriteIn(const host::Directory& directory) const;
  // The files the run has open of the list's (the list, what `source()`
  // reads, what `new_list()` writes), by device and inode: once the new
  // list is begun.
  std::vector<host::FileInfo> OwnFiles();
  // Flushes the new list to the disk and puts it in place of the list.
  virtual PhaseResult Commit() = 0;
  // Gives up on the new list: the list is left as it was, or put back from
  // the backup. Says which.
  virtual ListState Abandon() = 0;
  // Releases the list, the backup and the lock; the status of the release.
  virtual PhaseResult Close() = 0;

 protected:
  explicit ListFiles(std::unique_ptr<LocatedList> located) : located_(std::move(located)) {}

  // The refusal of a file of `size` bytes, more than `limit`.
  static PhaseResult TooLarge(std::string_view path, std::uint64_t size, std::uint64_t limit);
  // The refusal of a backup to put a marked list back from that is larger
  // than the list may be.
  PhaseResult CheckBackupSize(TextFile& backup) const;
  // Whether a mark left on the list may be trusted: on a list of the run's
  // user or root, whose backup is a regular file of the same owner with no
  // other name.
  bool MarkTrusted() const;
  // The notice for a mark that is not trusted; `done`: what became of it.
  std::string UntrustedMark(std::string_view done) const;
  // The failure to put a marked list back from its backup.
  PhaseResult CannotRestore(const host::Status& failure) const;
  // Refuses a source whose lines end in a lone LF (see Check); reads it
  // through, and leaves it at its start.
  PhaseResult RefuseLoneLf(TextFile& source, const host::Termination& termination) const;

  std::unique_ptr<LocatedList> located_;
  std::uint64_t max_size_ = kDefaultMaxSize;
  std::function<void(std::string_view line)> watch_;
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LIST_FILES_H_

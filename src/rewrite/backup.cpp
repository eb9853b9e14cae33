#include "rewrite/backup.h"

#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace pixdim {
namespace {

constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;

// Where the file name of a program name starts: after its last separator, or
// after a leading drive letter and colon.
std::size_t FileNameStart(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) return cut + 1;
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return drive ? 2 : 0;
}

// Whether a file holds a CR anywhere, read from its start.
host::Status HoldsCr(host::Handle h, const host::Termination& termination, bool* cr) {
  *cr = false;
  host::Status s = host::Rewind(h);
  std::vector<char> buffer(kCopyBuffer);
  while (s.ok() && !*cr) {
    if (termination.Requested() != 0) {
      return host::Status::Failure(host::ErrorKind::kOther, "", "stopped by a signal");
    }
    std::size_t got = 0;
    s = host::Read(h, buffer.data(), buffer.size(), &got);
    if (!s.ok() || got == 0) break;
    *cr = std::string_view(buffer.data(), got).find('\r') != std::string_view::npos;
  }
  return s;
}

enum class LineEnds { kCrLf, kLfOnly, kMixed };

// Reads the file's lines as the rewrite will, from where it stands. The
// reader takes a lone LF for an ordinary byte (and drops the LF that ends the
// last line), so a line read that holds one had LF line ends: it is read as
// one with the line after it. Reading stops at the first such line; the list
// has no CR at all only when that line is the only one and holds none, and
// then the file itself tells.
host::Status ReadLineEnds(TextFile& file, const host::Termination& termination, LineEnds* ends) {
  *ends = LineEnds::kCrLf;
  std::string line;
  bool first = true;
  while (!file.AtEndOfText()) {
    file.ReadTextLine(line);
    if (line.find('\n') != std::string::npos) {
      bool cr = !first || line.find('\r') != std::string::npos || !file.AtEndOfText();
      if (!cr && file.status().ok()) {
        host::Status s = HoldsCr(file.handle(), termination, &cr);
        if (!s.ok()) return s;
      }
      *ends = cr ? LineEnds::kMixed : LineEnds::kLfOnly;
      break;
    }
    first = false;
  }
  return file.status();
}

}  // namespace

std::string BackupName(std::string_view list_name) {
  std::size_t start = FileNameStart(list_name);
  std::string_view file = list_name.substr(start);
  std::size_t dot = file.find('.');
  std::string backup(list_name.substr(0, start));
  if (dot == std::string_view::npos) {
    backup += file;
    backup += '.';
  } else {
    backup += file.substr(0, dot + 1);
  }
  return backup + "LBK";
}

PhaseResult ListFiles::Failed(std::string message, ListState list) {
  return PhaseFailed(std::move(message), list);
}

namespace {

PhaseResult CannotOpen(const host::Status& s) {
  return PhaseFailed(s.path() + ": cannot open: " + s.reason(), ListState::kNotReached);
}

}  // namespace

PhaseResult ListFiles::Open(const RunSettings& settings, host::Resolver& resolver,
                            host::Termination& termination, RunFiles& files,
                            std::unique_ptr<ListFiles>* out) {
  // Handed out at once, so that the caller can name the files in a failure.
  out->reset(new ListFiles);
  ListFiles& f = **out;
  f.settings_ = &settings;
  f.resolver_ = &resolver;
  f.termination_ = &termination;
  f.files_ = &files;
  PhaseResult result = f.Locate();
  if (result.failed()) return result;
  if (!settings.dry_run) {
    host::Status s = f.named_.directory->Lock(f.named_.name, &f.lock_);
    if (s.kind() == host::ErrorKind::kBusy) {
      return Failed(f.list_path_ +
                    ": another pixdim run is working in this list's directory (it holds the "
                    "directory's lock)");
    }
    if (!s.ok()) return Failed(f.list_path_ + ": cannot lock: " + s.reason());
  }
  return f.OpenList();
}

// Finds the list, where a link to it leads, and its backup beside it; both
// must be files of their own.
PhaseResult ListFiles::Locate() {
  const std::string& name = settings_->list_name;
  list_path_ = name;
  host::Status s = resolver_->Locate(name, &named_);
  if (!s.ok()) return CannotOpen(s);
  list_path_ = named_.path();
  s = resolver_->Follow(named_, &list_);
  if (!s.ok()) return CannotOpen(s);
  std::string backup_name = BackupName(name);
  s = resolver_->LocateIn(named_.directory, backup_name.substr(FileNameStart(backup_name)),
                          &backup_);
  if (!s.ok()) return CannotOpen(s);
  backup_path_ = backup_.path();
  if (backup_.name == named_.name) {
    return Failed(list_path_ + ": the list would be its own backup; rename the list");
  }
  if (backup_.exists && list_.exists) {
    host::Location leads;
    if (resolver_->Follow(backup_, &leads).ok() && leads.exists &&
        leads.info.SameFile(list_.info)) {
      return Failed(list_path_ + ": its backup " + backup_path_ + " is the same file");
    }
  }
  return PhaseResult{};
}

// Opens the list once, for all the run does with it. A missing list is
// refused: it is mistyped, or deleted, and nothing is created in its place.
PhaseResult ListFiles::OpenList() {
  const bool dry_run = settings_->dry_run;
  host::FileInfo aside;
  if (!list_.exists) {
    // Not there, or not to be looked at: a name too long, say.
    host::Status there = list_.directory->Info(list_.name, &aside);
    if (!there.ok() && there.kind() != host::ErrorKind::kNotFound) return CannotOpen(there);
    if (list_.directory->Info(list_.name + ".pixdim-old", &aside).ok()) {
      // An older version on Windows could leave the list moved aside under
      // this name.
      return Failed(list_path_ + ": no such list, but " + list_.path() +
                        ".pixdim-old is there and may be it; rename it back and run again",
                    ListState::kAbsent);
    }
    if (backup_.exists) {
      // The backup may be the only copy left.
      return Failed(list_path_ + ": no such list, but its backup " + backup_path_ +
                        " is there (to put the list back, copy " + backup_path_ + " to " +
                        list_path_ + ")",
                    ListState::kAbsent);
    }
    return Failed(list_path_ + ": no such list", ListState::kAbsent);
  }
  host::Handle h = host::kNoHandle;
  host::Status s = list_.directory->Open(list_.name, !dry_run, &h);
  if (s.kind() == host::ErrorKind::kRefused && list_.info.type == host::FileType::kRegular) {
    return Failed(list_path_ + ": cannot open for writing: " + s.reason());
  }
  if (!s.ok()) return CannotOpen(s);
  list_file_ = std::make_unique<TextFile>(h, list_.path(), TextFile::Direction::kRead, files_);
  source_ = list_file_.get();
  s = host::InfoOf(h, &list_info_);
  if (!s.ok()) return Failed(list_path_ + ": " + s.reason());
  s = host::CheckWritable(h, resolver_->user());
  if (!s.ok()) return Failed(list_path_ + ": cannot open for writing: " + s.reason());
  return PhaseResult{};
}

ListFiles::~ListFiles() {
  if (!committed_) (void)Abandon();
  // A run that ends early (a missing list, image directory) holds it still.
  if (lock_ != host::kNoHandle) (void)host::Close(lock_);
}

host::Status ListFiles::RestoreFromBackup(host::Handle backup) {
  // Whatever the rewrite still held for the list is not written.
  list_file_->Reset(TextFile::Direction::kRead);
  host::Handle list = list_file_->handle();
  host::Status s = host::Rewind(backup);
  if (s.ok()) s = host::Rewind(list);
  if (s.ok()) s = host::Truncate(list);
  std::vector<char> buffer(kCopyBuffer);
  while (s.ok()) {
    std::size_t got = 0;
    s = host::Read(backup, buffer.data(), buffer.size(), &got);
    if (!s.ok() || got == 0) break;
    s = host::Write(list, buffer.data(), got);
  }
  if (s.ok()) s = host::Sync(list);
  if (s.ok()) s = host::ClearIncomplete(list);
  return s;
}

// The mark is trusted only on a list of the run's user or root whose backup
// is a regular file of the same owner; otherwise it was planted, or there is
// nothing to restore from.
PhaseResult ListFiles::RestoreMarked() {
  PhaseResult result;
  const bool usable = resolver_->user().IsOwnerOrRoot(list_info_) && backup_.exists &&
                      backup_.info.type == host::FileType::kRegular &&
                      backup_.info.owner == list_info_.owner;
  if (!usable) {
    if (!settings_->dry_run) (void)host::ClearIncomplete(list_file_->handle());
    result.notice = list_path_ + ": marked as left half rewritten by an earlier run, but " +
                    backup_path_ + " is no backup to restore it from; the mark is " +
                    (settings_->dry_run ? "ignored" : "cleared") + " and the list used as it is";
    return result;
  }
  host::Handle h = host::kNoHandle;
  host::Status s = backup_.directory->Open(backup_.name, false, &h);
  auto cannot = [&](const host::Status& failure) {
    return Failed(list_path_ +
                      ": an earlier run was stopped while rewriting this list, and it cannot be "
                      "restored from " +
                      backup_path_ + ": " + failure.reason(),
                  ListState::kOnlyInBackup);
  };
  if (!s.ok()) return cannot(s);
  backup_file_ = std::make_unique<TextFile>(h, backup_path_, TextFile::Direction::kRead, files_);
  if (settings_->dry_run) {
    // What a real run rewrites is the list put back from the backup.
    source_ = backup_file_.get();
    result.notice = list_path_ +
                    ": an earlier run was stopped while rewriting this list; a real run puts "
                    "it back from " +
                    backup_path_ + " first";
    return result;
  }
  s = RestoreFromBackup(h);
  if (!s.ok()) return cannot(s);
  (void)list_file_->Restart(TextFile::Direction::kRead);
  (void)backup_file_->ReleaseFile();
  backup_file_.reset();
  result.notice = list_path_ +
                  ": an earlier run was stopped while rewriting this list; restored it from " +
                  backup_path_;
  return result;
}

PhaseResult ListFiles::Check() {
  PhaseResult result;
  if (host::IsMarkedIncomplete(list_file_->handle())) {
    result = RestoreMarked();
    if (result.failed()) return result;
  }
  TextFile& source = *source_;
  LineEnds ends = LineEnds::kCrLf;
  host::Status s = source.Restart(TextFile::Direction::kRead);
  if (s.ok()) s = ReadLineEnds(source, *termination_, &ends);
  if (s.ok()) s = source.Restart(TextFile::Direction::kRead);
  if (!s.ok()) return Failed(source.name() + ": cannot read: " + s.reason());
  switch (ends) {
    case LineEnds::kCrLf:
      break;
    case LineEnds::kLfOnly:
      return Failed(list_path_ +
                    ": lines end in LF only; convert the list to CR LF line ends (for example "
                    "with unix2dos) and run again");
    case LineEnds::kMixed:
      return Failed(list_path_ +
                    ": some lines end in LF alone and others in CR LF, and an LF alone ends no "
                    "line here; convert the list to CR LF line ends (for example with unix2dos, "
                    "which leaves CR LF as it is) and run again");
  }
  return result;
}

// The list's bytes as they are, copied in blocks: `cp` of the backup gives
// back exactly what was there.
PhaseResult ListFiles::WriteBackup(TextFile& out) {
  const host::Handle list = list_file_->handle();
  host::Status s = host::Rewind(list);
  if (!s.ok()) return Failed(list_path_ + ": cannot read: " + s.reason());
  std::vector<char> buffer(kCopyBuffer);
  for (;;) {
    if (termination_->Requested() != 0) return Failed(list_path_ + ": stopped by a signal");
    std::size_t got = 0;
    s = host::Read(list, buffer.data(), buffer.size(), &got);
    if (!s.ok()) return Failed(list_path_ + ": cannot read: " + s.reason());
    if (got == 0) break;
    s = host::Write(out.handle(), buffer.data(), got);
    if (!s.ok()) return Failed(backup_path_ + ": cannot write the backup: " + s.reason());
  }
  s = out.FlushToDisk();
  if (!s.ok()) return Failed(backup_path_ + ": cannot write the backup: " + s.reason());
  return PhaseResult{};
}

PhaseResult ListFiles::Backup() {
  if (settings_->dry_run) {
    // Nothing may be written: the rewrite reads the list (or what a real run
    // would have put back) directly. A real run would be refused where it
    // can make no new backup and finds no old one.
    host::Status s = named_.directory->TakesNewFiles();
    if (!s.ok() && !backup_.exists) {
      return Failed(backup_path_ + ": cannot create the backup: " + s.reason());
    }
    return PhaseResult{};
  }
  host::Directory& directory = *named_.directory;
  directory.RemoveStaleTemporaries(backup_.name);
  host::Handle h = host::kNoHandle;
  std::string temp;
  host::Status s = directory.CreateTemporary(backup_.name, &h, &temp);
  if (s.kind() == host::ErrorKind::kRefused) return BackupInPlace(s);
  if (!s.ok()) return Failed(backup_path_ + ": cannot create the backup: " + s.reason());
  backup_file_ = std::make_unique<TextFile>(h, backup_path_, TextFile::Direction::kWrite, files_);
  auto give_up = [&](PhaseResult failed) {
    (void)backup_file_->ReleaseFile();
    backup_file_.reset();
    (void)directory.Remove(temp);
    return failed;
  };
  s = host::CopyAccess(h, list_info_);
  if (!s.ok()) {
    return give_up(
        Failed(backup_path_ + ": cannot give the backup the list's access: " + s.reason()));
  }
  PhaseResult written = WriteBackup(*backup_file_);
  if (written.failed()) return give_up(written);
  s = directory.Rename(temp, backup_.name);
  if (!s.ok()) return give_up(Failed(backup_path_ + ": cannot create the backup: " + s.reason()));
  backup_.exists = true;
  (void)host::InfoOf(h, &backup_.info);
  s = directory.Sync();
  if (!s.ok()) return Failed(backup_path_ + ": cannot flush the backup's directory: " + s.reason());
  s = backup_file_->Restart(TextFile::Direction::kRead);
  if (!s.ok()) return Failed(backup_path_ + ": cannot read the backup: " + s.reason());
  source_ = backup_file_.get();
  return PhaseResult{};
}

// Where the directory takes no new files, an existing backup is written
// through, if it is the run's own.
PhaseResult ListFiles::BackupInPlace(const host::Status& refused) {
  if (!backup_.exists) {
    return Failed(backup_path_ + ": cannot create the backup: " + refused.reason());
  }
  host::Location at;
  host::Status s = resolver_->Follow(backup_, &at);
  if (!s.ok()) return Failed(backup_path_ + ": cannot write the backup: " + s.reason());
  if (!at.exists || at.info.type != host::FileType::kRegular ||
      !resolver_->user().IsOwnerOrRoot(at.info)) {
    return Failed(backup_path_ +
                  ": cannot write the backup: it is not a regular file of this user or root");
  }
  host::Handle h = host::kNoHandle;
  s = at.directory->Open(at.name, true, &h);
  if (!s.ok()) return Failed(backup_path_ + ": cannot write the backup: " + s.reason());
  backup_file_ = std::make_unique<TextFile>(h, backup_path_, TextFile::Direction::kRead, files_);
  // The old backup takes the list's access where the run may give it; it
  // must at least grant nothing the list does not.
  if (!host::CopyAccess(h, list_info_).ok() && (at.info.mode & ~list_info_.mode & 0777U) != 0) {
    return Failed(backup_path_ +
                  ": cannot write the backup: it grants access the list does not, and its mode "
                  "cannot be changed");
  }
  s = backup_file_->Restart(TextFile::Direction::kWrite);
  if (!s.ok()) return Failed(backup_path_ + ": cannot write the backup: " + s.reason());
  PhaseResult written = WriteBackup(*backup_file_);
  if (written.failed()) return written;
  s = backup_file_->Restart(TextFile::Direction::kRead);
  if (!s.ok()) return Failed(backup_path_ + ": cannot read the backup: " + s.reason());
  source_ = backup_file_.get();
  return PhaseResult{};
}

PhaseResult ListFiles::BeginNewList(LineSink* dry_run_sink) {
  if (settings_->dry_run) {
    // Written nowhere; the caller compares what it would be.
    temp_file_ = dry_run_sink != nullptr
                     ? std::make_unique<TextFile>(dry_run_sink, list_path_, files_)
                     : std::make_unique<TextFile>(host::kNoHandle, list_path_,
                                                  TextFile::Direction::kWrite, files_);
    new_list_ = temp_file_.get();
    return PhaseResult{};
  }
  host::Directory& directory = *list_.directory;
  directory.RemoveStaleTemporaries(list_.name);
  host::Handle h = host::kNoHandle;
  host::Status s = directory.CreateTemporary(list_.name, &h, &temp_name_);
  if (s.ok()) {
    temp_file_ = std::make_unique<TextFile>(h, directory.PathOf(temp_name_),
                                            TextFile::Direction::kWrite, files_);
    new_list_ = temp_file_.get();
    s = host::CopyAccess(h, list_info_);
    if (!s.ok()) {
      return Failed(
          temp_file_->name() + ": cannot give the new list the list's access: " + s.reason(),
          Abandon());
    }
    return PhaseResult{};
  }
  if (s.kind() != host::ErrorKind::kRefused) {
    return Failed(list_path_ + ": cannot create the new list beside it: " + s.reason());
  }
  // The directory takes no new files: the list is rewritten where it is.
  // Until it is complete the original is only in the backup; the mark tells
  // the next run so, should this one be stopped, and termination waits.
  s = host::MarkIncomplete(list_file_->handle());
  if (!s.ok()) {
    return Failed(list_path_ +
                  ": cannot mark the list before rewriting it in place: " + s.reason());
  }
  hold_.emplace(*termination_);
  in_place_ = true;
  s = list_file_->Restart(TextFile::Direction::kWrite);
  new_list_ = list_file_.get();
  if (!s.ok()) return Failed(list_path_ + ": cannot write the new list: " + s.reason(), Abandon());
  return PhaseResult{};
}

bool ListFiles::MayBeOwnFile(const host::Directory& directory, std::string_view name) const {
  const std::string folded = LowerAscii(name);
  auto same = [&](const host::Location& at, std::string_view entry) {
    return at.directory && at.directory->info().SameFile(directory.info()) && !entry.empty() &&
           LowerAscii(entry) == folded;
  };
  return same(named_, named_.name) || same(list_, list_.name) || same(backup_, backup_.name) ||
         same(list_, temp_name_);
}

PhaseResult ListFiles::Commit() {
  if (settings_->dry_run) {
    committed_ = true;
    return PhaseResult{};
  }
  if (in_place_) {
    host::Status s = list_file_->FlushToDisk();
    if (!s.ok())
      return Failed(list_path_ + ": cannot write the new list: " + s.reason(), Abandon());
    committed_ = true;
    s = host::ClearIncomplete(list_file_->handle());
    if (!s.ok()) {
      return Failed(list_path_ + ": cannot clear the list's mark: " + s.reason(),
                    ListState::kReplaced);
    }
    return PhaseResult{};
  }
  host::Status s = temp_file_->FlushToDisk();
  if (s.ok()) s = temp_file_->ReleaseFile();
  if (!s.ok()) return Failed(list_path_ + ": cannot write the new list: " + s.reason(), Abandon());
  // Read through already; some hosts replace no file that is held open.
  (void)list_file_->ReleaseFile();
  if (termination_->Requested() != 0) {
    return Failed(list_path_ + ": stopped by a signal", Abandon());
  }
  // From here on the list is replaced and flushed whatever signal comes.
  hold_.emplace(*termination_);
  host::FileInfo now;
  s = list_.directory->Info(list_.name, &now);
  if (!s.ok() || now.type != host::FileType::kRegular || !now.SameFile(list_info_)) {
    (void)Abandon();
    return Failed(list_path_ + ": the list was replaced during the run; nothing was renamed",
                  ListState::kTakenOver);
  }
  s = list_.directory->Rename(temp_name_, list_.name);
  if (!s.ok()) return Failed(list_path_ + ": cannot replace the list: " + s.reason(), Abandon());
  committed_ = true;
  s = list_.directory->Sync();
  if (!s.ok()) {
    return Failed(list_path_ + ": cannot flush the list's directory: " + s.reason(),
                  ListState::kReplaced);
  }
  return PhaseResult{};
}

ListState ListFiles::Abandon() {
  if (committed_) return ListState::kReplaced;
  committed_ = true;
  if (in_place_) {
    if (backup_file_ && RestoreFromBackup(backup_file_->handle()).ok()) return ListState::kRestored;
    return ListState::kOnlyInBackup;
  }
  if (temp_file_) {
    (void)temp_file_->ReleaseFile();
    if (!temp_name_.empty()) (void)list_.directory->Remove(temp_name_);
  }
  return ListState::kUnchanged;
}

PhaseResult ListFiles::Close() {
  const ListState done = committed_ ? ListState::kReplaced : ListState::kUnchanged;
  host::Status s = list_file_ ? list_file_->ReleaseFile() : host::Status();
  if (!s.ok() && in_place_) {
    return Failed(list_path_ + ": cannot write the new list: " + s.reason(), done);
  }
  if (backup_file_) {
    s = backup_file_->ReleaseFile();
    if (!s.ok()) return Failed(backup_path_ + ": cannot close the backup: " + s.reason(), done);
  }
  if (lock_ != host::kNoHandle) {
    s = host::Close(lock_);
    lock_ = host::kNoHandle;
    if (!s.ok()) return Failed(list_path_ + ": cannot release the lock: " + s.reason(), done);
  }
  return PhaseResult{};
}

}  // namespace pixdim

/*
 * Copies the list to a backup before a rewrite, and back again when the list must be restored.
 * Write fills a temporary and renames it into place; if creating one is refused, it hands over to
 * WriteThrough, which overwrites the old backup after checking it. Both share the copy loop and,
 * on success, leave file_ ready for reading, the state OpenExisting reaches from a backup already
 * there. RestoreList uses file_ unchecked, so one of these must have succeeded first.
 */
#include "rewrite/backup.h"

#include <string>
#include <vector>

#include "text/buffer.h"

namespace pixdim {
namespace {

// Both copy loops work in blocks of this size, so memory use does not grow with the list.
constexpr std::size_t kCopyBuffer = std::size_t{256} * 1024;

constexpr const char* kCannotCreate = "cannot create the backup";
constexpr const char* kCannotWrite = "cannot write the backup";
constexpr const char* kCannotRead = "cannot read the backup";

}  // namespace

// Both kinds of slash count: "a/b\c" gives 4. A name that ends in a separator gives its own
// length, so its file part is empty.
std::size_t FileNameStart(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) return cut + 1;
  // Only a letter makes a drive: "C:PIC.LST" gives 2, "1:PIC.LST" gives 0.
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  return drive ? 2 : 0;
}

// "D:\BBS.1\FILES.OLD.TXT" becomes "D:\BBS.1\FILES.LBK": the dot is sought in the file part only,
// so one in a directory name cuts nothing. "FILES" has no dot and is given one.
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

// The list's bytes as they are, copied in blocks.
PhaseResult BackupCopy::CopyListInto(TextFile& out) {
  const host::Handle list = list_.file().handle();
  const std::string& list_path = list_.list_path();
  host::Status s = host::Rewind(list);
  if (!s.ok()) return FailedOn(list_path, "cannot read", s);
  ByteBuffer buffer(kCopyBuffer);
  for (;;) {
    // Asked before each block, so a signal ends a long copy without waiting for the whole list.
    if (termination_.Requested() != 0) {
      return Refused(list_path, "stopped by a signal", host::ErrorKind::kOther);
    }
    std::size_t got = 0;
    s = host::Read(list, buffer.data(), buffer.size(), &got);
    if (!s.ok()) return FailedOn(list_path, "cannot read", s);
    if (got == 0) break;
    s = host::Write(out.handle(), buffer.data(), got);
    if (!s.ok()) return FailedOn(list_.backup_path(), kCannotWrite, s);
  }
  // Flushed before Write renames the file, so that the backup's name is not given to bytes still
  // on their way to the disk.
  s = out.FlushToDisk();
  if (!s.ok()) return FailedOn(list_.backup_path(), kCannotWrite, s);
  return PhaseResult{};
}

PhaseResult BackupCopy::Write() {
  const host::Location& backup = list_.backup();
  const std::string& path = list_.backup_path();
  host::Directory& directory = *list_.named().directory;
  directory.RemoveStaleTemporaries(backup.name);
  host::Handle h = host::kNoHandle;
  std::string temp;
  host::Status s = directory.CreateTemporary(backup.name, &h, &temp);
  // Only a refusal leads to the old backup being overwritten; any other error ends the attempt
  // with that backup untouched.
  if (s.kind() == host::ErrorKind::kRefused) return WriteThrough(s);
  if (!s.ok()) return FailedOn(path, kCannotCreate, s);
  file_ = std::make_unique<TextFile>(h, path, TextFile::Direction::kWrite, &list_.files());
  // For failures up to the rename: the file is closed first, then its temporary name removed.
  auto give_up = [&](PhaseResult failed) {
    Drop();
    (void)directory.Remove(temp);
    return failed;
  };
  // Access is set while the file is still empty, so the list's bytes are not put in a file open to
  // more users than the list.
  s = host::CopyAccess(h, list_.info());
  if (!s.ok()) return give_up(FailedOn(path, "cannot give the backup the list's access", s));
  PhaseResult written = CopyListInto(*file_);
  if (written.failed()) return give_up(written);
  s = directory.Rename(temp, backup.name);
  if (!s.ok()) return give_up(FailedOn(path, kCannotCreate, s));
  host::FileInfo info;
  (void)host::InfoOf(h, &info);
  // Recorded as soon as the rename is done, so list_ knows the new backup even if the directory
  // flush below fails. From here on there is no temporary to remove, and failures return directly.
  list_.BackupWritten(info);
  s = directory.Sync();
  if (!s.ok()) return FailedOn(path, "cannot flush the backup's directory", s);
  s = file_->Restart(TextFile::Direction::kRead);
  if (!s.ok()) return FailedOn(path, kCannotRead, s);
  return PhaseResult{};
}

// Where the directory takes no new files, an existing backup is written
// through, if it is the run's own.
PhaseResult BackupCopy::WriteThrough(const host::Status& refused) {
  const std::string& path = list_.backup_path();
  // With no old backup to fall back on, the refusal that led here is what gets reported.
  if (!list_.backup().exists) return FailedOn(path, kCannotCreate, refused);
  host::Location at;
  // The checks below apply to the file the name leads to, not to a link on the way.
  host::Status s = list_.resolver().Follow(list_.backup(), &at);
  if (!s.ok()) return FailedOn(path, kCannotWrite, s);
  if (!at.exists || at.info.type != host::FileType::kRegular ||
      !list_.resolver().user().IsOwnerOrRoot(at.info)) {
    return Refused(path,
                   std::string(kCannotWrite) + ": it is not a regular file of this user or root",
                   host::ErrorKind::kRefused);
  }
  host::Handle h = host::kNoHandle;
  s = at.directory->Open(at.name, true, &h);
  if (!s.ok()) return FailedOn(path, kCannotWrite, s);
  file_ = std::make_unique<TextFile>(h, path, TextFile::Direction::kRead, &list_.files());
  // Checked on the file opened: another name of it may be anyone's file.
  host::FileInfo opened;
  s = host::InfoOf(h, &opened);
  if (!s.ok()) return FailedOn(path, kCannotWrite, s);
  if (opened.links > 1) {
    return Refused(path,
                   std::string(kCannotWrite) + ": it has " + std::to_string(opened.links) +
                       " names (hard links), and is not written through",
                   host::ErrorKind::kRefused);
  }
  // The old backup takes the list's access where the run may give it; it
  // must at least grant nothing the list does not.
  if (!host::CopyAccess(h, list_.info()).ok() && (at.info.mode & ~list_.info().mode & 0777U) != 0) {
    // A backup of mode 0644 beside a list of mode 0640 leaves 0004 and is refused; one of mode
    // 0600 leaves 0 and is written even though its access could not be changed.
    return Refused(path,
                   std::string(kCannotWrite) +
                       ": it grants access the list does not, and its mode cannot be changed",
                   host::ErrorKind::kRefused);
  }
  s = file_->Restart(TextFile::Direction::kWrite);
  if (!s.ok()) return FailedOn(path, kCannotWrite, s);
  // The old contents are being replaced from here, so a failure can leave a partial backup.
  PhaseResult written = CopyListInto(*file_);
  if (written.failed()) return written;
  s = file_->Restart(TextFile::Direction::kRead);
  if (!s.ok()) return FailedOn(path, kCannotRead, s);
  return PhaseResult{};
}

host::Status BackupCopy::OpenExisting() {
  const host::Location& backup = list_.backup();
  host::Handle h = host::kNoHandle;
  host::Status s = backup.directory->Open(backup.name, false, &h);
  if (!s.ok()) return s;
  file_ = std::make_unique<TextFile>(h, list_.backup_path(), TextFile::Direction::kRead,
                                     &list_.files());
  return s;
}

host::Status BackupCopy::RestoreList() {
  TextFile& list_file = list_.file();
  // Whatever the rewrite still held for the list is not written.
  list_file.Reset(TextFile::Direction::kRead);
  const host::Handle list = list_file.handle();
  const host::Handle backup = file_->handle();
  host::Status s = host::Rewind(backup);
  if (s.ok()) s = host::Rewind(list);
  // Reached only when both files were rewound, so a failure before this leaves the list's bytes
  // alone.
  if (s.ok()) s = host::Truncate(list);
  ByteBuffer buffer(kCopyBuffer);
  while (s.ok()) {
    std::size_t got = 0;
    s = host::Read(backup, buffer.data(), buffer.size(), &got);
    if (!s.ok() || got == 0) break;
    s = host::Write(list, buffer.data(), got);
  }
  if (s.ok()) s = host::Sync(list);
  // The mark goes last, after the flush: a restore cut short leaves the list marked, and a later
  // run can still tell that it is incomplete.
  if (s.ok()) s = host::ClearIncomplete(list);
  return s;
}

void BackupCopy::Drop() {
  if (!file_) return;
  (void)file_->ReleaseFile();
  file_.reset();
}

// Unlike Drop, it reports a failed release and keeps file_, so is_open() stays true afterwards.
PhaseResult BackupCopy::Close(ListState list) {
  if (!file_) return PhaseResult{};
  host::Status s = file_->ReleaseFile();
  if (!s.ok()) return FailedOn(list_.backup_path(), "cannot close the backup", s, list);
  return PhaseResult{};
}

}  // namespace pixdim

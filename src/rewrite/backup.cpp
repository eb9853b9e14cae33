#include "rewrite/backup.h"

#include <array>
#include <cstring>
#include <utility>

#include "text/console.h"
#include "text/text.h"

namespace pixdim {
namespace {

PhaseResult Failed(std::string message) { return PhaseFailed(std::move(message)); }

PhaseResult NotValid(const std::string& name) {
  ConsoleText(name);
  ConsoleLine(" is not a valid file name.");
  PhaseResult result;
  result.end = PhaseEnd::kEndNormally;
  return result;
}

// Copies a file byte for byte; false on any failure.
bool CopyFile(const std::string& from, const std::string& to, unsigned mode) {
  host::Handle in = host::kNoHandle;
  host::Handle out = host::kNoHandle;
  if (!host::OpenRead(from, &in).ok()) return false;
  bool ok = host::OpenWrite(to, mode, &out).ok();
  std::array<char, std::size_t{64} * 1024> buffer;
  while (ok) {
    std::size_t got = 0;
    ok = host::Read(in, buffer.data(), buffer.size(), &got).ok();
    if (!ok || got == 0) break;
    ok = host::Write(out, buffer.data(), got).ok();
  }
  (void)host::Close(in);
  if (out == host::kNoHandle) return false;
  ok = ok && host::Sync(out).ok();
  return host::Close(out).ok() && ok;
}

}  // namespace

std::string BackupName(std::string_view list_name) {
  // Only the file name is cut, so that a dot in a directory part cannot send
  // the backup elsewhere. The file name starts after the last separator; a
  // drive letter's colon ends a directory part too, but "C:" holds no dot.
  std::size_t slash = list_name.find_last_of("/\\");
  std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  return std::string(list_name.substr(0, list_name.find('.', start))) + ".LBK";
}

bool HasUnixLineEnds(std::string_view list_name, host::Status* failure) {
  *failure = host::Status::Ok();
  host::Handle h = host::kNoHandle;
  host::Status s = host::OpenRead(list_name, &h);
  if (!s.ok()) {
    // A list that has gone is left to the backup, which reports it as a
    // name that is not valid.
    if (s.kind() != host::ErrorKind::kNotFound) *failure = s;
    return false;
  }
  std::array<char, std::size_t{64} * 1024> buffer;
  bool lf = false;
  bool cr = false;
  bool end = false;
  while (!cr && !end) {
    std::size_t got = 0;
    s = host::Read(h, buffer.data(), buffer.size(), &got);
    if (!s.ok() || got == 0) break;
    std::string_view bytes(buffer.data(), got);
    std::size_t stop = bytes.find('\x1a');
    if (stop != std::string_view::npos) {
      bytes = bytes.substr(0, stop);
      end = true;
    }
    cr = bytes.find('\r') != std::string_view::npos;
    lf = lf || bytes.find('\n') != std::string_view::npos;
  }
  host::Status closed = host::Close(h);
  if (s.ok()) s = closed;
  if (!s.ok()) {
    *failure = s;
    return false;
  }
  return lf && !cr;
}

std::unique_ptr<NewList> NewList::Begin(const std::string& list_name,
                                        const std::string& backup_name,
                                        const host::FileInfo& list_info, PhaseResult* result) {
  std::unique_ptr<NewList> list(new NewList);
  list->list_name_ = list_name;
  list->backup_name_ = backup_name;
  list->list_info_ = list_info;
  // A list that is a symbolic link is replaced where it points, so the link
  // stays.
  list->target_path_ = host::FinalPath(list_name);
  list->done_ = true;  // nothing to undo until a file is open
  host::Status s = host::CheckWritable(list_name);
  if (!s.ok()) {
    *result = Failed(list_name + ": cannot open for writing: " + s.reason() + "; " + list_name +
                     " is unchanged");
    return nullptr;
  }
  host::Handle h = host::kNoHandle;
  bool cannot_create_here = false;
  s = host::CreateBeside(list->target_path_, &h, &list->temp_path_, &cannot_create_here);
  if (s.ok()) {
    s = host::CopyAccess(h, list_info);
    list->file_ = std::make_unique<TextFile>(h, list->temp_path_, TextFile::Direction::kWrite);
    list->done_ = false;
    if (!s.ok()) {
      *result =
          Failed(list->temp_path_ + ": cannot give the new list the list's access: " + s.reason() +
                 "; " + list->Abandon());
      return nullptr;
    }
    return list;
  }
  if (!cannot_create_here) {
    *result = Failed(list->temp_path_ + ": cannot create the new list: " + s.reason() + "; " +
                     list_name + " is unchanged");
    return nullptr;
  }
  // The directory takes no new files: the list is rewritten where it is, and
  // put back from the backup should that fail.
  list->in_place_ = true;
  // Until the new list is complete the original is only in the backup; the
  // mark tells the next run so, should this one be stopped.
  host::MarkIncomplete(list_name);
  s = host::OpenWrite(list_name, list_info.mode, &h);
  if (!s.ok()) {
    host::ClearIncomplete(list_name);
    *result = Failed(list_name + ": cannot open for writing: " + s.reason() + "; " + list_name +
                     " is unchanged");
    return nullptr;
  }
  list->file_ = std::make_unique<TextFile>(h, list_name, TextFile::Direction::kWrite);
  list->done_ = false;
  return list;
}

NewList::~NewList() {
  if (!done_) Abandon();
}

std::string NewList::Unchanged() const { return list_name_ + " is unchanged"; }

std::string NewList::Restore() {
  (void)file_->ReleaseFile();
  if (CopyFile(backup_name_, list_name_, list_info_.mode)) {
    host::ClearIncomplete(list_name_);
    return list_name_ + " was restored from " + backup_name_;
  }
  return "the original list is in " + backup_name_;
}

std::string NewList::Abandon() {
  if (done_) return Unchanged();
  done_ = true;
  if (in_place_) return Restore();
  if (file_) (void)file_->ReleaseFile();
  host::Remove(temp_path_);
  return Unchanged();
}

PhaseResult NewList::Commit() {
  const std::string& written = in_place_ ? list_name_ : temp_path_;
  host::Status s = file_->FlushToDisk();
  if (s.ok()) s = file_->ReleaseFile();
  if (!s.ok())
    return Failed(written + ": cannot write the new list: " + s.reason() + "; " + Abandon());
  if (!in_place_) {
    s = host::Rename(temp_path_, target_path_);
    if (!s.ok()) {
      return Failed(list_name_ + ": cannot replace the list: " + s.reason() + "; " + Abandon());
    }
    done_ = true;
    s = host::SyncDirectoryOf(target_path_);
    if (!s.ok()) {
      return Failed(
          list_name_ +
          ": the new list is in place, but its directory cannot be flushed: " + s.reason());
    }
  }
  if (in_place_) host::ClearIncomplete(list_name_);
  done_ = true;
  return PhaseResult{};
}

PhaseResult BackupList(const RunSettings& settings, ListFiles& files) {
  const std::string& list_name = settings.list_name;
  std::string backup_name = BackupName(list_name);
  std::string unchanged = "; " + list_name + " is unchanged";
  if (backup_name == list_name) {
    return Failed(list_name + ": the list would be its own backup; rename the list" + unchanged);
  }

  // The list is opened first: the backup takes its access from it, and must
  // not be the list itself under another name.
  OpenedFile list = OpenTextRead(list_name);
  if (!list.file) {
    if (list.failure.kind == FailureKind::NotFound) return NotValid(list_name);
    return Failed(list_name + ": cannot open: " + list.failure.reason + unchanged);
  }
  host::FileInfo list_info;
  host::Status s = host::InfoOf(list.file->handle(), &list_info);
  if (!s.ok()) return Failed(list_name + ": " + s.reason() + unchanged);
  host::FileInfo backup_info;
  if (host::InfoOf(backup_name, &backup_info).ok() && backup_info.device == list_info.device &&
      backup_info.inode == list_info.inode) {
    return Failed(list_name + ": its backup " + backup_name + " is the same file" + unchanged);
  }

  // A run stopped while rewriting the list in place left it partly written,
  // with the original only in the backup: put the original back before the
  // backup is made afresh.
  std::string notice;
  if (host::IsMarkedIncomplete(list_name)) {
    (void)list.file->ReleaseFile();
    if (!CopyFile(backup_name, list_name, list_info.mode)) {
      return Failed(list_name +
                    ": an earlier run was stopped while rewriting this list, and it "
                    "cannot be restored from " +
                    backup_name + "; the original list is in " + backup_name);
    }
    host::ClearIncomplete(list_name);
    notice = list_name +
             ": an earlier run was stopped while rewriting this list; restored it from " +
             backup_name;
    list = OpenTextRead(list_name);
    if (!list.file) return Failed(list_name + ": cannot open: " + list.failure.reason + unchanged);
  }

  host::Handle h = host::kNoHandle;
  s = host::OpenWrite(backup_name, list_info.mode, &h);
  if (!s.ok()) return Failed(backup_name + ": cannot create the backup: " + s.reason() + unchanged);
  TextFile backup(h, backup_name, TextFile::Direction::kWrite);
  std::string line;
  while (!list.file->AtEndOfText() && !backup.failed()) {
    list.file->ReadTextLine(line);
    backup.WriteTextLine(line);
  }
  s = list.file->ReleaseFile();
  if (!s.ok()) return Failed(list_name + ": cannot read: " + s.reason() + unchanged);
  s = backup.FlushToDisk();
  if (s.ok()) s = backup.ReleaseFile();
  if (!s.ok()) return Failed(backup_name + ": cannot write the backup: " + s.reason() + unchanged);

  OpenedFile reopened = OpenTextRead(backup_name);
  if (!reopened.file) {
    if (reopened.failure.kind == FailureKind::NotFound) return NotValid(backup_name);
    return Failed(backup_name + ": cannot open the backup: " + reopened.failure.reason + unchanged);
  }
  PhaseResult result;
  std::unique_ptr<NewList> new_list = NewList::Begin(list_name, backup_name, list_info, &result);
  result.notice = notice;
  if (!new_list) return result;
  files.backup = std::move(reopened.file);
  files.new_list = std::move(new_list);
  return result;
}

}  // namespace pixdim

// The backup of the list, and the file the new list is written to.
//
// BackupList copies the list line by line to its backup (beside the list,
// see BackupName), flushes the backup to the disk, and reopens it
// for reading. Only then is the new list opened: a file beside the list that
// replaces it when complete, or, where the directory takes no new files, the
// list itself, emptied. Until `NewList::Commit` succeeds the list holds its
// original bytes, or (in place) can be restored from the backup.
#ifndef PIXDIM_REWRITE_BACKUP_H_
#define PIXDIM_REWRITE_BACKUP_H_

#include <memory>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/phase_result.h"
#include "rewrite/settings.h"
#include "text/textfile.h"

namespace pixdim {

class NewList {
 public:
  // Opens the file the new list is written to. On failure `*result` says why
  // and nothing has been changed.
  static std::unique_ptr<NewList> Begin(const std::string& list_name,
                                        const std::string& backup_name,
                                        const host::FileInfo& list_info, PhaseResult* result);
  ~NewList();
  NewList(const NewList&) = delete;
  NewList& operator=(const NewList&) = delete;

  TextFile& file() { return *file_; }
  // Writes the new list out, flushes it to the disk and puts it in place of
  // the list. On failure the list is as it was, or restored from the backup,
  // and the message says which.
  PhaseResult Commit();
  // Gives up on the new list; the list is left as it was or restored from the
  // backup. Returns the list's state for a message ("FILES.LST is unchanged").
  std::string Abandon();

 private:
  NewList() = default;
  std::string Restore();
  std::string Unchanged() const;

  std::string list_name_;
  std::string backup_name_;
  host::FileInfo list_info_;
  bool in_place_ = false;
  std::string temp_path_;    // host path of the file beside the list
  std::string target_path_;  // host path the new list replaces
  std::unique_ptr<TextFile> file_;
  bool done_ = false;
};

struct ListFiles {
  std::unique_ptr<TextFile> backup;  // open for reading
  std::unique_ptr<NewList> new_list;
};

// Beside the list: its directory part as given, then its file name cut after
// the file name's first dot, then "LBK"; a file name without a dot gets
// ".LBK". "BBS.D/FILES.LST" gives "BBS.D/FILES.LBK", "FILES" gives
// "FILES.LBK". "/" and "\" both end a directory part, and so does the colon
// of a drive letter ("C:FILES.LST" gives "C:FILES.LBK").
std::string BackupName(std::string_view list_name);

// True when the list's text (the bytes before any 0x1A) holds no CR but at
// least one LF: a Unix text file, which would read as a single line. When the
// list cannot be read, `*failure` says why and the answer is false.
bool HasUnixLineEnds(std::string_view list_name, host::Status* failure);

// Makes the backup and opens both files for the rewrite.
PhaseResult BackupList(const RunSettings& settings, ListFiles& files);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_BACKUP_H_

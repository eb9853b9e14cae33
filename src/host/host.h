// Host file services: the one place where the program meets the operating
// system. host_posix.cpp and host_windows.cpp implement it; nothing else
// includes an OS header.
//
// Names handed to these calls are names as the program holds them (DOS
// style: "\" or "/" separate directories, a leading drive letter and colon
// stands for the root, and case does not matter). `HostPath` turns them into
// the path the host uses; the open calls do so themselves.
#ifndef PIXDIM_HOST_HOST_H_
#define PIXDIM_HOST_HOST_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pixdim::host {

// The one distinction the rest of the program draws between refusals.
// kNotFound: the file does not exist in an existing directory, or no file
// handle is free. kOther: everything else.
enum class ErrorKind { kNotFound, kOther };

// The result of a host call: success, or a kind and the host's own reason
// ("No such file or directory").
class Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Failed(ErrorKind kind, std::string reason) {
    Status s;
    s.ok_ = false;
    s.kind_ = kind;
    s.reason_ = std::move(reason);
    return s;
  }
  bool ok() const { return ok_; }
  ErrorKind kind() const { return kind_; }
  const std::string& reason() const { return reason_; }

 private:
  bool ok_ = true;
  ErrorKind kind_ = ErrorKind::kOther;
  std::string reason_;
};

// An open host file. kNoHandle when nothing is open.
using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

// What a run knows about a file that exists.
struct FileInfo {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  unsigned mode = 0;  // permission bits only
  unsigned owner = 0;
  unsigned group = 0;
};

// The path the host uses for a program name: separators and drive letters
// mapped, and each component matched to an existing entry without regard to
// ASCII case (an exact match wins, else the first in byte order). Components
// that match nothing are kept as the program holds them. Directory listings
// are read once per run and kept.
std::string HostPath(std::string_view name);

// True when the name matches an existing file or directory.
bool Exists(std::string_view name);

// Opens an existing regular file for reading. Never blocks (a FIFO or device
// is refused, not opened). kNotFound only for a missing file in an existing
// directory or a lack of free handles.
Status OpenRead(std::string_view name, Handle* out);

// Creates or empties a regular file and opens it for writing. A file that is
// created gets `mode` (permission bits) exactly, whatever the umask; an
// existing one first loses the permission bits that `mode` lacks, so it never
// grants more access than `mode`.
Status OpenWrite(std::string_view name, unsigned mode, Handle* out);

// Opens a regular file for reading and writing, creating it empty when
// missing; when that access is refused, write-only and then read-only access
// are tried in turn.
Status OpenReadWrite(std::string_view name, Handle* out);

// Reads up to `size` bytes; *got is 0 only at the end of the file.
Status Read(Handle h, void* buffer, std::size_t size, std::size_t* got);
// Writes all `size` bytes, or fails.
Status Write(Handle h, const void* data, std::size_t size);
// Flushes the file's data to the disk.
Status Sync(Handle h);
// Closes the handle; a failure of the close is reported.
Status Close(Handle h);

// Ok when the run may write to the named existing file; a read-only file
// stays read-only even where its directory would let it be replaced.
Status CheckWritable(std::string_view name);

Status InfoOf(std::string_view name, FileInfo* out);
Status InfoOf(Handle h, FileInfo* out);
// Gives a file the owner and group (where the run may set them) and then the
// permission bits of `like`.
Status CopyAccess(Handle h, const FileInfo& like);

// The host path of the file a name finally refers to, following symbolic
// links; the host path itself when it cannot be resolved.
std::string FinalPath(std::string_view name);

// Creates a new, empty file beside `host_path` (same directory) for writing.
// *temp_path receives its host path. kNotFound is never given;
// `*cannot_create_here` is set when the directory refuses new files.
Status CreateBeside(const std::string& host_path, Handle* out, std::string* temp_path,
                    bool* cannot_create_here);
// Puts `source` in the place of `target` (host paths) in one step.
Status Rename(const std::string& source, const std::string& target);
// Flushes the directory that holds `host_path`, so that a rename there
// survives a crash.
Status SyncDirectoryOf(const std::string& host_path);
// Removes a host path; failures are ignored (used only to clean up).
void Remove(const std::string& host_path);

// A mark on a file that is being rewritten in place, so that a run stopped
// midway is noticed by the next one. Where the file system keeps no such
// marks, nothing is marked and no file is found marked.
void MarkIncomplete(std::string_view name);
void ClearIncomplete(std::string_view name);
bool IsMarkedIncomplete(std::string_view name);

// An exclusive advisory lock on a file, held on a descriptor of its own.
enum class LockResult { kLocked, kBusy, kFailed };
LockResult LockExclusive(std::string_view name, Handle* lock, Status* failure);

// The image directory, resolved and listed once; images are opened by name
// from its listing. A directory that cannot be opened gives a folder in which
// nothing opens.
class ImageFolder {
 public:
  explicit ImageFolder(std::string_view directory);
  ~ImageFolder();
  ImageFolder(const ImageFolder&) = delete;
  ImageFolder& operator=(const ImageFolder&) = delete;

  // Opens the named regular file in the folder for reading, matching the
  // name without regard to case. Never blocks.
  Status Open(std::string_view name, Handle* out);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Console and process.
bool StdoutIsTerminal();
// The terminal's column count; 0 when it cannot be told.
int TerminalColumns();
// Writes to standard output; false when the write failed.
bool WriteStdout(const char* data, std::size_t size);
// Writes one complete message to standard error, unbuffered.
void WriteStderr(std::string_view text);
// The line end the console writes.
std::string_view ConsoleLineEnd();

// The command tail: the words after the program's name, joined by single
// spaces.
std::string CommandTail(int argc, char** argv);

// Keyboard interrupts and a closed output pipe have no effect on a run.
void IgnoreInterrupts();
// Termination requests are held off between these two calls; when one
// arrived meanwhile, EndHold ends the process by it.
void HoldTermination();
void EndHold();

}  // namespace pixdim::host

#endif  // PIXDIM_HOST_HOST_H_

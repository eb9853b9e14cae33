#include "host/host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <string>

namespace pixdim::host {
namespace {

// Names are held as a DOS list holds them: bytes of the OEM code page, which
// is also what the console shows.
std::wstring Wide(std::string_view bytes) {
  if (bytes.empty()) return {};
  int size = static_cast<int>(bytes.size());
  int n = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(std::max(n, 0)), L'\0');
  ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), size, out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int n = ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  ::WideCharToMultiByte(CP_OEMCP, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

// A device, pipe or console: refused like a directory, never read or written.
constexpr DWORD kNotRegular = ~DWORD{0};

// Errors: GetLastError codes are mapped here and nowhere else.
Status FromError(DWORD error) {
  if (error == kNotRegular) return Status::Failed(ErrorKind::kOther, "not a regular file");
  ErrorKind kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_TOO_MANY_OPEN_FILES
                       ? ErrorKind::kNotFound
                       : ErrorKind::kOther;
  wchar_t text[512];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, text, static_cast<DWORD>(std::size(text)), nullptr);
  std::string reason =
      n > 0 ? Narrow(std::wstring_view(text, n)) : "error " + std::to_string(error);
  // "The system cannot find the file specified.\r\n" is used inside a sentence.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  return Status::Failed(kind, reason);
}

Status LastError() { return FromError(::GetLastError()); }

// A Handle carries the HANDLE's bits; INVALID_HANDLE_VALUE is kNoHandle.
HANDLE Native(Handle h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}
Handle Wrap(HANDLE h) { return reinterpret_cast<Handle>(h); }

// Every open shares everything: the run's lock keeps a handle open on the list
// while the list is read, rewritten and replaced.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Write access with the attribute reads that the read-only check needs.
constexpr DWORD kWriteAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
constexpr DWORD kChunk = 1U << 30;

// Reserved names such as NUL or COM1, and \\.\ paths, name devices; opening
// some of them has effects of its own, so they are refused before the open.
bool IsDevice(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  DWORD n = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  return n < size && std::wstring_view(full.data(), n).starts_with(L"\\\\.\\");
}

// Opens a host path and keeps the handle only for a disk file. Returns 0 or
// the error; `existed` tells, for OPEN_ALWAYS, whether the file was there.
DWORD OpenPath(const std::wstring& path, DWORD access, DWORD disposition, DWORD attributes,
               HANDLE* out, bool* existed = nullptr) {
  if (IsDevice(path)) return kNotRegular;
  HANDLE h =
      ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, attributes, nullptr);
  if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
  if (existed != nullptr) *existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return kNotRegular;
  }
  *out = h;
  return 0;
}

// Windows has no permission bits; a mode without write bits is the
// read-only attribute.
bool ReadOnlyMode(unsigned mode) { return (mode & 0222U) == 0; }

Status SetReadOnly(HANDLE h, bool read_only) {
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return LastError();
  DWORD wanted = read_only ? info.FileAttributes | FILE_ATTRIBUTE_READONLY
                           : info.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (wanted == info.FileAttributes) return Status::Ok();
  FILE_BASIC_INFO change{};  // zero times are left as they are
  change.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) return LastError();
  return Status::Ok();
}

bool WriteAll(HANDLE h, const void* data, std::size_t size, DWORD* error) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD n = 0;
    if (!::WriteFile(h, bytes, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &n,
                     nullptr)) {
      *error = ::GetLastError();
      return false;
    }
    if (n == 0) {
      *error = ERROR_WRITE_FAULT;
      return false;
    }
    bytes += n;
    size -= n;
  }
  return true;
}

}  // namespace

// Windows itself takes "\" and "/", drive letters and names in any case.
std::string HostPath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool Exists(std::string_view name) {
  std::wstring path = Wide(HostPath(name));
  return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Status OpenRead(std::string_view name, Handle* out) {
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error =
      OpenPath(Wide(HostPath(name)), GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &h);
  if (error != 0) return FromError(error);
  *out = Wrap(h);
  return Status::Ok();
}

Status OpenWrite(std::string_view name, unsigned mode, Handle* out) {
  HANDLE h = INVALID_HANDLE_VALUE;
  bool existed = false;
  DWORD attributes = ReadOnlyMode(mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  DWORD error = OpenPath(Wide(HostPath(name)), kWriteAccess, OPEN_ALWAYS, attributes, &h, &existed);
  if (error != 0) return FromError(error);
  // An existing file loses write access first when `mode` has none, and is
  // emptied only then.
  Status s = existed ? SetReadOnly(h, ReadOnlyMode(mode)) : Status::Ok();
  if (s.ok() && existed && !::SetEndOfFile(h)) s = LastError();
  if (!s.ok()) {
    ::CloseHandle(h);
    return s;
  }
  *out = Wrap(h);
  return Status::Ok();
}

Status OpenReadWrite(std::string_view name, Handle* out) {
  std::wstring path = Wide(HostPath(name));
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error =
      OpenPath(path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, &h);
  for (DWORD access : {kWriteAccess, DWORD{GENERIC_READ}}) {
    if (error != ERROR_ACCESS_DENIED) break;
    error = OpenPath(path, access, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &h);
  }
  if (error != 0) return FromError(error);
  *out = Wrap(h);
  return Status::Ok();
}

Status Read(Handle h, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  DWORD n = 0;
  if (!::ReadFile(Native(h), buffer, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &n,
                  nullptr)) {
    return LastError();
  }
  *got = n;
  return Status::Ok();
}

Status Write(Handle h, const void* data, std::size_t size) {
  DWORD error = 0;
  return WriteAll(Native(h), data, size, &error) ? Status::Ok() : FromError(error);
}

Status Sync(Handle h) { return ::FlushFileBuffers(Native(h)) ? Status::Ok() : LastError(); }

Status Close(Handle h) { return ::CloseHandle(Native(h)) ? Status::Ok() : LastError(); }

// Opening for writing, without emptying, asks both the read-only attribute
// and the file's access list.
Status CheckWritable(std::string_view name) {
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error =
      OpenPath(Wide(HostPath(name)), GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &h);
  if (error != 0) return FromError(error);
  ::CloseHandle(h);
  return Status::Ok();
}

Status InfoOf(std::string_view name, FileInfo* out) {
  std::wstring path = Wide(HostPath(name));
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  Status s = InfoOf(Wrap(h), out);
  ::CloseHandle(h);
  return s;
}

Status InfoOf(Handle h, FileInfo* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Native(h), &info)) return LastError();
  out->device = info.dwVolumeSerialNumber;
  out->inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out->mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444U : 0666U;
  out->owner = 0;
  out->group = 0;
  return Status::Ok();
}

// A new file inherits its directory's access already; only the read-only
// attribute is copied.
Status CopyAccess(Handle h, const FileInfo& like) {
  return SetReadOnly(Native(h), ReadOnlyMode(like.mode));
}

std::string FinalPath(std::string_view name) {
  std::string path = HostPath(name);
  HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
  if (n >= final.size()) {
    final.resize(n);
    n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
  }
  ::CloseHandle(h);
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  // "\\?\C:\BBS\FILES.LST" and "\\?\UNC\HOST\SHARE\..." in the usual form.
  if (final.starts_with(L"\\\\?\\UNC\\")) {
    final.erase(2, 6);
  } else if (final.starts_with(L"\\\\?\\")) {
    final.erase(0, 4);
  }
  // A name the OEM code page cannot hold is left as it was given.
  std::string narrow = Narrow(final);
  return Wide(narrow) == final ? narrow : path;
}

Status CreateBeside(const std::string& host_path, Handle* out, std::string* temp_path,
                    bool* cannot_create_here) {
  *cannot_create_here = false;
  std::size_t cut = host_path.find_last_of("\\/:");
  std::size_t base = cut == std::string::npos ? 0 : cut + 1;
  std::string temp = host_path.substr(0, base) + "." + host_path.substr(base) + ".pixdim-new";
  *temp_path = temp;
  std::wstring path = Wide(temp);
  auto refused = [&](DWORD error) {
    *cannot_create_here = error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
    return Status::Failed(ErrorKind::kOther, FromError(error).reason());
  };
  // A file of this name can only be left over from a run that was stopped;
  // the caller holds the list's lock, so no other run is using it.
  if (!::DeleteFileW(path.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
    return refused(::GetLastError());
  }
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = OpenPath(path, kWriteAccess, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &h);
  if (error != 0) return refused(error);
  *out = Wrap(h);
  return Status::Ok();
}

Status Rename(const std::string& source, const std::string& target) {
  std::wstring from = Wide(source);
  std::wstring to = Wide(target);
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Status::Ok();
  }
  DWORD error = ::GetLastError();
  if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) return FromError(error);
  // Where a file with open handles cannot be replaced (the run's lock holds
  // one on the list), ReplaceFileW moves the list aside first; the old list
  // is then deleted and goes when the lock is released.
  std::wstring aside = to + L".pixdim-old";
  ::DeleteFileW(aside.c_str());
  if (!::ReplaceFileW(to.c_str(), from.c_str(), aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                      nullptr, nullptr)) {
    error = ::GetLastError();
    // The list was moved aside but the new one not put in its place.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      ::MoveFileExW(aside.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH);
    }
    return FromError(error);
  }
  ::DeleteFileW(aside.c_str());
  return Status::Ok();
}

// Windows cannot flush a directory; the renames above are written through.
Status SyncDirectoryOf(const std::string&) { return Status::Ok(); }

void Remove(const std::string& host_path) { ::DeleteFileW(Wide(host_path).c_str()); }

// Windows keeps no marks here; an in-place rewrite stopped midway is not
// noticed by the next run.
void MarkIncomplete(std::string_view) {}
void ClearIncomplete(std::string_view) {}
bool IsMarkedIncomplete(std::string_view) { return false; }

LockResult LockExclusive(std::string_view name, Handle* lock, Status* failure) {
  std::wstring path = Wide(HostPath(name));
  for (int attempt = 0; attempt < 8; ++attempt) {
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = OpenPath(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &h);
    if (error == ERROR_ACCESS_DENIED) {
      error = OpenPath(path, kWriteAccess, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &h);
    }
    if (error != 0) {
      *failure = FromError(error);
      return LockResult::kFailed;
    }
    // Windows locks bar reads and writes through other handles, so the lock
    // is on one byte far beyond the end of any list.
    OVERLAPPED where{};
    where.Offset = 0xFFFFFFFEU;
    where.OffsetHigh = 0x7FFFFFFFU;
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
      error = ::GetLastError();
      ::CloseHandle(h);
      if (error == ERROR_LOCK_VIOLATION) return LockResult::kBusy;
      *failure = FromError(error);
      return LockResult::kFailed;
    }
    // Another run may have put a new list in place between the open and the
    // lock; only a lock on the list as it is now counts.
    FileInfo held;
    FileInfo now;
    if (InfoOf(Wrap(h), &held).ok() && InfoOf(name, &now).ok() && held.device == now.device &&
        held.inode == now.inode) {
      *lock = Wrap(h);
      return LockResult::kLocked;
    }
    ::CloseHandle(h);
  }
  return LockResult::kBusy;
}

// ---------------------------------------------------------------------------

// Windows matches names without regard to case itself, so images are simply
// opened by path.
struct ImageFolder::State {
  std::string directory;  // host path, empty or ending in a separator
};

ImageFolder::ImageFolder(std::string_view directory) : state_(std::make_unique<State>()) {
  state_->directory = HostPath(directory);
  if (!state_->directory.empty() &&
      state_->directory.find_last_of("\\:") + 1 != state_->directory.size()) {
    state_->directory += '\\';
  }
}

ImageFolder::~ImageFolder() = default;

Status ImageFolder::Open(std::string_view name, Handle* out) {
  return OpenRead(state_->directory + std::string(name), out);
}

// ---------------------------------------------------------------------------

bool StdoutIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// The buffer's width: that is where the console moves to the next line.
int TerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.dwSize.X;
}

bool WriteStdout(const char* data, std::size_t size) {
  DWORD error = 0;
  return WriteAll(::GetStdHandle(STD_OUTPUT_HANDLE), data, size, &error);
}

void WriteStderr(std::string_view text) {
  DWORD error = 0;
  (void)WriteAll(::GetStdHandle(STD_ERROR_HANDLE), text.data(), text.size(), &error);
}

std::string_view ConsoleLineEnd() { return "\r\n"; }

// The tail is taken from the command line as typed, so that quotes mean
// nothing, as under DOS.
std::string CommandTail(int, char**) {
  std::wstring_view line = ::GetCommandLineW();
  std::size_t end = std::wstring_view::npos;
  // The program's name ends at its closing quote, or else at the first blank.
  if (!line.empty() && line[0] == L'"') {
    end = line.find(L'"', 1);
    if (end != std::wstring_view::npos) ++end;
  } else {
    end = line.find_first_of(L" \t");
  }
  if (end == std::wstring_view::npos) return {};
  line.remove_prefix(end);
  std::size_t start = line.find_first_not_of(L" \t");
  return start == std::wstring_view::npos ? std::string() : Narrow(line.substr(start));
}

namespace {

std::atomic<bool> holding{false};
std::atomic<bool> held{false};
HANDLE released = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Closing the console, logging off and shutting down end the run, but only
  // once the list is in place: the handler's thread waits for EndHold.
  if (holding.load()) {
    held = true;
    ::WaitForSingleObject(released, INFINITE);
  }
  return FALSE;
}

void InstallHandler() {
  static const bool installed = [] {
    released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  }();
  (void)installed;
}

}  // namespace

// There is no SIGPIPE: a write to a closed pipe simply fails.
void IgnoreInterrupts() { InstallHandler(); }

void HoldTermination() {
  InstallHandler();
  ::ResetEvent(released);
  holding = true;
}

void EndHold() {
  holding = false;
  // Ends the run as a held SIGTERM does on POSIX.
  if (held.exchange(false)) ::ExitProcess(128 + SIGTERM);
  ::SetEvent(released);
}

}  // namespace pixdim::host

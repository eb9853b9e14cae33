#include "host/host.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host/name_index.h"
#include "host/termination.h"

namespace pixdim::host {

// Windows matches names without regard to case itself: a directory is its
// path, held open so that it cannot be removed or renamed meanwhile.
struct Directory::State {
  std::wstring path;  // host path, "" for the current directory
  std::string shown;  // for messages, "" for the current directory
  std::string given;  // the name it was opened by, as given, for messages about images in it
  HANDLE handle = INVALID_HANDLE_VALUE;
  FileInfo info;
};

struct Resolver::State {
  User user;
  std::string start;  // where names that are not absolute are found from; "": the current directory
};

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
Status FromError(DWORD error, std::string path) {
  if (error == kNotRegular) {
    return Status::Failure(ErrorKind::kRefused, std::move(path), "not a regular file");
  }
  ErrorKind kind = ErrorKind::kOther;
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      kind = ErrorKind::kNotFound;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      kind = ErrorKind::kExists;
      break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_TOO_MANY_OPEN_FILES:
      kind = ErrorKind::kBusy;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      kind = ErrorKind::kRefused;
      break;
    default:
      break;
  }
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
  return Status::Failure(kind, std::move(path), reason);
}

Status LastError(std::string path = "") { return FromError(::GetLastError(), std::move(path)); }

// A Handle carries the HANDLE's bits; INVALID_HANDLE_VALUE is kNoHandle.
HANDLE Native(Handle h) {
  return reinterpret_cast<HANDLE>(h);  // NOLINT(performance-no-int-to-ptr)
}
Handle Wrap(HANDLE h) { return reinterpret_cast<Handle>(h); }

// Every open shares everything, so that readers of the list and the run's
// own handles never stand in each other's way.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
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

bool ReadOnlyMode(unsigned mode) { return (mode & 0222U) == 0; }

// The attributes that the new list and the backup take from the list; the
// read-only one follows the mode. Windows gives every new file the archive
// attribute, which is kept: the file is new.
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

FileInfo InfoFrom(const BY_HANDLE_FILE_INFORMATION& info, DWORD file_type) {
  FileInfo out;
  const DWORD attributes = info.dwFileAttributes;
  out.type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileType::kLink
             : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileType::kDirectory
             : file_type == FILE_TYPE_DISK                    ? FileType::kRegular
                                                              : FileType::kOther;
  out.device = info.dwVolumeSerialNumber;
  out.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  out.mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444U : 0666U;
  out.attributes = attributes & kKeptAttributes;
  out.links = info.nNumberOfLinks;
  out.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return out;
}

// The entry itself, links not followed.
Status InfoAt(const std::wstring& path, const std::string& shown, FileInfo* out) {
  if (IsDevice(path)) return FromError(kNotRegular, shown);
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError(shown);
  BY_HANDLE_FILE_INFORMATION info;
  Status s;
  if (::GetFileInformationByHandle(h, &info)) {
    *out = InfoFrom(info, ::GetFileType(h));
  } else {
    s = LastError(shown);
  }
  ::CloseHandle(h);
  return s;
}

Status SetAttributes(HANDLE h, const FileInfo& like) {
  FILE_BASIC_INFO info;
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return LastError();
  constexpr DWORD kSet =
      FILE_ATTRIBUTE_READONLY | (kKeptAttributes & ~DWORD{FILE_ATTRIBUTE_ARCHIVE});
  DWORD wanted =
      (info.FileAttributes & ~(kSet | FILE_ATTRIBUTE_NORMAL)) | (like.attributes & kKeptAttributes);
  if (ReadOnlyMode(like.mode)) wanted |= FILE_ATTRIBUTE_READONLY;
  if (wanted == info.FileAttributes) return Status();
  FILE_BASIC_INFO change{};  // zero times are left as they are
  change.FileAttributes = wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) return LastError();
  return Status();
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

std::string RandomPart() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  std::string part;
  for (int i = 0; i < 8; ++i) part += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return part;
}

std::string TemporaryPrefix(std::string_view stem) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of +.
  std::string prefix = ".";
  prefix += stem;
  prefix += ".pixdim-";
  return prefix;
}

// "C:\BBS\FILES.LST" and "C:FILES.LST" part after the last separator or the
// drive's colon.
std::size_t LastComponentStart(std::string_view path) {
  std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? 0 : cut + 1;
}

std::string Joined(const std::string& directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  char last = directory.back();
  if (last == '\\' || last == '/' || last == ':') return directory + std::string(name);
  return directory + "\\" + std::string(name);
}

std::shared_ptr<Directory> MakeDirectory(std::string shown, HANDLE handle, const FileInfo& info) {
  auto state = std::make_unique<Directory::State>();
  state->path = Wide(shown);
  state->shown = std::move(shown);
  state->handle = handle;
  state->info = info;
  return std::make_shared<Directory>(std::move(state));
}

Status OpenDirectoryPath(std::string shown, std::shared_ptr<Directory>* out) {
  std::wstring path = Wide(shown.empty() ? "." : shown);
  HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const std::string named = shown.empty() ? "." : shown;
  if (h == INVALID_HANDLE_VALUE) return LastError(named);
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    Status s = LastError(named);
    ::CloseHandle(h);
    return s;
  }
  FileInfo file_info = InfoFrom(info, ::GetFileType(h));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(h);
    return FromError(ERROR_DIRECTORY, named);
  }
  file_info.type = FileType::kDirectory;
  *out = MakeDirectory(std::move(shown), h, file_info);
  return Status();
}

// Opens a host path and keeps the handle only for a disk file. `*error`, if
// given, gets the system's error code of a failed open.
Status OpenFilePath(const std::wstring& path, const std::string& shown, DWORD access,
                    DWORD disposition, DWORD flags, HANDLE* out, DWORD* error = nullptr) {
  if (IsDevice(path)) return FromError(kNotRegular, shown);
  HANDLE h = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (error != nullptr) *error = code;
    return FromError(code, shown);
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return FromError(kNotRegular, shown);
  }
  *out = h;
  return Status();
}

// The file an open handle refers to, as a host path.
std::wstring FinalPathOf(HANDLE h) {
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
  if (n >= final.size()) {
    final.resize(n);
    n = ::GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), 0);
  }
  if (n == 0 || n >= final.size()) return {};
  final.resize(n);
  return final;
}

// How long a rename waits in all for a program that holds a file open to let
// go, in milliseconds; its pauses start short and double up to a second.
constexpr DWORD kRenameWait = 5000;
constexpr DWORD kFirstPause = 20;
constexpr DWORD kLongestPause = 1000;

// True when another program holds the file open for reading, writing or
// deleting, so that it cannot be opened sharing nothing.
bool HeldOpen(const std::wstring& path) {
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::CloseHandle(h);
    return false;
  }
  return ::GetLastError() == ERROR_SHARING_VIOLATION;
}

// The full form of a host path, "\\?\C:\..." or "\\?\UNC\...", which no length
// limit applies to; empty when it cannot be had.
std::wstring VerbatimPath(const std::wstring& path) {
  DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  DWORD n = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return {};
  full.resize(n);
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

// Replaces `target` by `source` with POSIX semantics (Windows 10 version 1607
// and later, on NTFS): a target held open by programs that all share it for
// deleting is replaced too, and they read on in the file they opened. False
// where the host cannot, or when a program does not share it so.
bool ReplaceHeldOpen(const std::wstring& source, const std::wstring& target) {
  // As Windows 10's headers have them; MinGW's leave them out.
  constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  constexpr DWORD kReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
  constexpr DWORD kPosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
  const std::wstring name = VerbatimPath(target);
  if (name.empty()) return false;
  HANDLE h = ::CreateFileW(source.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const DWORD bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
  // FILE_RENAME_INFO ends in the name; the buffer keeps its alignment.
  std::vector<FILE_RENAME_INFO> buffer(2 + bytes / sizeof(FILE_RENAME_INFO));
  FILE_RENAME_INFO& info = buffer.front();
  info.Flags = kReplaceIfExists | kPosixSemantics;
  info.RootDirectory = nullptr;
  info.FileNameLength = bytes;
  std::memcpy(info.FileName, name.data(), bytes);
  const bool replaced = ::SetFileInformationByHandle(
      h, kFileRenameInfoEx, &info, static_cast<DWORD>(buffer.size() * sizeof(FILE_RENAME_INFO)));
  ::CloseHandle(h);
  return replaced;
}

// One try at replacing `target` by `source`: 0, or the error of the move.
// Windows refuses to replace a file that is held open, as access denied,
// unless it can do so with POSIX semantics.
DWORD MoveOver(const std::wstring& source, const std::wstring& target) {
  if (::MoveFileExW(source.c_str(), target.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  const DWORD error = ::GetLastError();
  if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
      ReplaceHeldOpen(source, target)) {
    return 0;
  }
  return error;
}

// The mark of an in-place rewrite: an alternate data stream of the list.
constexpr wchar_t kMarkStream[] = L":pixdim.incomplete";

std::wstring MarkPath(Handle h) {
  std::wstring path = FinalPathOf(Native(h));
  return path.empty() ? path : path + kMarkStream;
}

}  // namespace

// ---------------------------------------------------------------------------

// Windows files have no owner in this sense: the access lists decide.
User User::Effective() { return User{}; }

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asks the owner on POSIX
bool User::IsOwnerOrRoot(const FileInfo&) const { return true; }

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asks the owner on POSIX
bool User::HandsOver(const FileInfo&) const { return false; }

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asks the owner on POSIX
bool User::OthersMayWrite(const FileInfo&) const { return false; }

User User::OwnerOf(const FileInfo&) { return User{}; }

std::string User::NameOf(unsigned id) { return "uid " + std::to_string(id); }

// No run acts for another user here.
Status RunAs(const User&, const std::function<ChildEnd()>&, ChildEnd*, const Directory*) {
  return Status::Failure(ErrorKind::kOther, "", "acting for another user is not done on Windows");
}

// Only a run that acts for another user starts the program again.
Status RunAgain(const std::vector<std::string>&, const Directory&, const ChildOutput&, ChildEnd*) {
  return Status::Failure(ErrorKind::kOther, "", "acting for another user is not done on Windows");
}

Status TakeOverDirectory(unsigned, const std::string&, std::shared_ptr<Directory>*) {
  return Status::Failure(ErrorKind::kNotFound, "", "not started by pixdim");
}

void ReportToMaker(std::string_view) {}

unsigned ProcessId() { return static_cast<unsigned>(::GetCurrentProcessId()); }

Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}

Directory::~Directory() {
  if (state_->handle != INVALID_HANDLE_VALUE) ::CloseHandle(state_->handle);
}

const std::string& Directory::path() const { return state_->shown; }

std::string Directory::PathOf(std::string_view name) const { return Joined(state_->shown, name); }

const FileInfo& Directory::info() const { return state_->info; }

Status Directory::Info(std::string_view name, FileInfo* out) const {
  return InfoAt(Wide(PathOf(name)), PathOf(name), out);
}

Status Directory::Open(std::string_view name, bool write, Handle* out) const {
  const std::string shown = PathOf(name);
  FileInfo before;
  Status s = Info(name, &before);
  if (!s.ok()) return s;
  if (before.type == FileType::kDirectory) return FromError(ERROR_DIRECTORY, shown);
  if (before.type != FileType::kRegular) return FromError(kNotRegular, shown);
  const std::wstring path = Wide(shown);
  HANDLE h = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  s = OpenFilePath(path, shown, GENERIC_READ | (write ? GENERIC_WRITE : 0), OPEN_EXISTING,
                   FILE_FLAG_OPEN_REPARSE_POINT, &h, &error);
  // A program that shares the file for reading only keeps everyone from
  // writing it, not from reading it, nor from replacing it once it lets go.
  if (write && error == ERROR_SHARING_VIOLATION) {
    s = OpenFilePath(path, shown, GENERIC_READ, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, &h);
  }
  if (!s.ok()) return s;
  *out = Wrap(h);
  return Status();
}

Status Directory::Create(std::string_view name, unsigned mode, Handle* out) const {
  const std::string shown = PathOf(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  Status s = OpenFilePath(Wide(shown), shown, GENERIC_READ | GENERIC_WRITE, CREATE_NEW,
                          ReadOnlyMode(mode) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL, &h);
  if (!s.ok()) return s;
  *out = Wrap(h);
  return Status();
}

Status Directory::CreateTemporary(std::string_view stem, Handle* out, std::string* name) const {
  for (int attempt = 0;; ++attempt) {
    std::string candidate = TemporaryPrefix(stem) + RandomPart();
    HANDLE h = INVALID_HANDLE_VALUE;
    // Not hidden: it takes the list's attributes before it is written
    // (CopyAccess), and the leftover of a run that was stopped is in sight.
    Status s = OpenFilePath(Wide(PathOf(candidate)), PathOf(candidate),
                            GENERIC_READ | GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, &h);
    if (!s.ok()) {
      if (s.kind() == ErrorKind::kExists && attempt < 100) continue;
      return s;
    }
    *name = std::move(candidate);
    *out = Wrap(h);
    return Status();
  }
}

// Windows asks the access list only when a file is made; a run that must
// not make one cannot tell beforehand.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): asks the system on POSIX
Status Directory::TakesNewFiles() const { return Status(); }

// A leftover may have kept the read-only attribute the list gave it; it is
// cleared first, or the file would stay.
void Directory::RemoveStaleTemporaries(std::string_view stem) const {
  const std::wstring pattern = Wide(PathOf(TemporaryPrefix(stem) + "*"));
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    const std::wstring path = Wide(PathOf(Narrow(found.cFileName)));
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      ::SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    }
    ::DeleteFileW(path.c_str());
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Nothing of the run's holds the target open, so this replaces it in one
// step; should another program hold either file, nothing is moved at all,
// and the rename is tried again for a while: a reader may soon let go.
Status Directory::Rename(std::string_view from, std::string_view to) const {
  const std::wstring source = Wide(PathOf(from));
  const std::wstring target = Wide(PathOf(to));
  DWORD waited = 0;
  for (DWORD pause = kFirstPause;; pause = std::min(2 * pause, kLongestPause)) {
    const DWORD error = MoveOver(source, target);
    if (error == 0) return Status();
    const bool target_held =
        (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && HeldOpen(target);
    if (!target_held && error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) {
      return FromError(error, PathOf(to));
    }
    if (waited >= kRenameWait || NotedTermination() != 0) {
      return Status::Failure(ErrorKind::kBusy, PathOf(to),
                             target_held ? "another program holds it open"
                                         : "another program holds " + PathOf(from) + " open");
    }
    pause = std::min(pause, kRenameWait - waited);
    ::Sleep(pause);
    waited += pause;
  }
}

Status Directory::Remove(std::string_view name) const {
  const std::wstring path = Wide(PathOf(name));
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    ::SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if (!::DeleteFileW(path.c_str())) return LastError(PathOf(name));
  return Status();
}

// Windows cannot flush a directory; the renames are written through.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): flushes on POSIX
Status Directory::Sync() const { return Status(); }

Status Directory::Entries(std::vector<DirectoryEntry>* out) const {
  out->clear();
  const std::string shown = state_->shown.empty() ? "." : state_->shown;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(Wide(PathOf("*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return LastError(shown);
  do {
    DirectoryEntry entry;
    entry.name = Narrow(found.cFileName);
    if (entry.name == "." || entry.name == "..") continue;
    const DWORD attributes = found.dwFileAttributes;
    entry.type = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileType::kLink
                 : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileType::kDirectory
                                                                  : FileType::kRegular;
    out->push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  std::ranges::sort(*out, {}, &DirectoryEntry::name);
  return Status();
}

Status Directory::OpenSubdirectory(std::string_view name, std::shared_ptr<Directory>* out) const {
  FileInfo info;
  Status s = Info(name, &info);
  if (!s.ok()) return s;
  if (info.type != FileType::kDirectory) return FromError(ERROR_DIRECTORY, PathOf(name));
  return OpenDirectoryPath(PathOf(name), out);
}

// A mutex named after the directory (its volume and file index), held by one
// run of this machine at a time. It holds no handle on the list, which can
// then be replaced. (Runs on two machines that share the directory are not
// kept apart.)
Status Directory::Lock(std::string_view, unsigned wait_seconds, const Termination& termination,
                       Handle* lock) const {
  const std::string shown = state_->shown.empty() ? "." : state_->shown;
  const std::wstring name = L"pixdim-" + std::to_wstring(state_->info.device) + L"-" +
                            std::to_wstring(state_->info.inode);
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Global\\" + name).c_str());
  if (mutex == nullptr) mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + name).c_str());
  if (mutex == nullptr) return LastError(shown);
  // Waited for in steps, so that a termination request ends the wait.
  const ULONGLONG deadline = ::GetTickCount64() + ULONGLONG{wait_seconds} * 1000;
  for (;;) {
    DWORD got = ::WaitForSingleObject(mutex, 0);
    if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED) break;
    if (termination.Requested() != 0) {
      ::CloseHandle(mutex);
      return Status::Failure(ErrorKind::kOther, shown, "stopped by a signal");
    }
    const ULONGLONG now = ::GetTickCount64();
    if (now >= deadline) {
      ::CloseHandle(mutex);
      return FromError(ERROR_SHARING_VIOLATION, shown);
    }
    ::Sleep(static_cast<DWORD>(std::min<ULONGLONG>(deadline - now, 50)));
  }
  *lock = Wrap(mutex);
  return Status();
}

// ---------------------------------------------------------------------------

Resolver::Resolver(User user) : state_(std::make_unique<State>()) {
  state_->user = std::move(user);
}
Resolver::~Resolver() = default;

const User& Resolver::user() const { return state_->user; }

Status Resolver::Locate(std::string_view name, Location* out) {
  if (name.empty()) return Status::Failure(ErrorKind::kNotFound, "", "empty file name");
  std::string path(name);
  std::replace(path.begin(), path.end(), '/', '\\');
  const std::size_t start = LastComponentStart(path);
  const std::string last = path.substr(start);
  if (last.empty() || last == "." || last == "..") {
    return FromError(ERROR_DIRECTORY, path);
  }
  std::shared_ptr<Directory> directory;
  Status s = OpenDirectory(path.substr(0, start), &directory);
  if (!s.ok()) return s;
  return LocateIn(directory, last, out);
}

// The name is taken as the directory has it, in its own case, so that
// messages name the file as it is found on disk.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): keeps state on POSIX
Status Resolver::LocateIn(const std::shared_ptr<Directory>& directory, std::string_view name,
                          Location* out) {
  out->directory = directory;
  out->name = std::string(name);
  WIN32_FIND_DATAW found;
  const bool plain = name.find_first_of("*?") == std::string_view::npos;
  HANDLE search = plain ? ::FindFirstFileW(Wide(directory->PathOf(name)).c_str(), &found)
                        : INVALID_HANDLE_VALUE;
  if (search != INVALID_HANDLE_VALUE) {
    std::string on_disk = Narrow(found.cFileName);
    if (Wide(on_disk) == found.cFileName) out->name = std::move(on_disk);
    ::FindClose(search);
  }
  out->exists = directory->Info(out->name, &out->info).ok();
  return Status();
}

// Windows follows a link itself when it opens a file; the file found is
// taken in its own directory, so that the link stays.
Status Resolver::Follow(const Location& at, Location* out) {
  if (!at.exists || at.info.type != FileType::kLink) {
    *out = at;
    return Status();
  }
  const std::string shown = at.path();
  HANDLE h = ::CreateFileW(Wide(shown).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError(shown);
  std::wstring final = FinalPathOf(h);
  ::CloseHandle(h);
  // "\\?\C:\BBS\FILES.LST" and "\\?\UNC\HOST\SHARE\..." in the usual form.
  if (final.starts_with(L"\\\\?\\UNC\\")) {
    final.erase(2, 6);
  } else if (final.starts_with(L"\\\\?\\")) {
    final.erase(0, 4);
  }
  std::string narrow = Narrow(final);
  if (final.empty() || Wide(narrow) != final) {
    return Status::Failure(ErrorKind::kOther, shown, "where the link leads cannot be named");
  }
  return Locate(narrow, out);
}

Status Resolver::OpenDirectory(std::string_view name, std::shared_ptr<Directory>* out) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '/', '\\');
  const bool absolute = path.starts_with('\\') || (path.size() >= 2 && path[1] == ':');
  if (!state_->start.empty() && !absolute) {
    path = path.empty() ? state_->start : Joined(state_->start, path);
  }
  Status s = OpenDirectoryPath(path, out);
  if (s.ok()) (*out)->state().given = std::string(name);
  return s;
}

// Windows names no owner a link can be checked against, and anyone who may
// write a folder may make a junction in it: the walk, which a nightly job
// runs as SYSTEM over folders uploaders write, follows none.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): keeps state on POSIX
Status Resolver::EnterLink(const Location& at, std::shared_ptr<Directory>*) {
  return Status::Failure(ErrorKind::kRefused, at.path(),
                         "a symbolic link or junction (the walk follows none on Windows)");
}

Status Resolver::StartIn(const Directory& directory) {
  state_->start = directory.path();
  return Status();
}

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): keeps state on POSIX
bool Resolver::Exists(std::string_view name) {
  std::wstring path = Wide(name);
  return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Windows matches names itself; no listing is kept.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): keeps state on POSIX
const NameIndex* Resolver::ListingOf(Directory&) { return nullptr; }

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): keeps state on POSIX
const NameIndex* Resolver::ListingOf(Directory&, std::unique_ptr<NameIndex>) { return nullptr; }

std::unique_ptr<NameIndex> ReadListing(const Directory&) { return nullptr; }

// ---------------------------------------------------------------------------

ImageFolder::ImageFolder(std::shared_ptr<Directory> directory, const NameIndex* listing)
    : directory_(std::move(directory)), listing_(listing) {}

ImageFolder::~ImageFolder() = default;

// The system finds the name: nothing is looked up here.
// NOLINTNEXTLINE(readability-convert-member-functions-to-static): looks the name up on POSIX
ImageFolder::Ahead ImageFolder::Expect(std::string_view /*name*/) const { return {}; }

// NOLINTNEXTLINE(readability-convert-member-functions-to-static): looks the name up on POSIX
void ImageFolder::Approach(const Ahead& /*ahead*/) const {}

void ImageFolder::Settle(std::string_view /*name*/, Ahead& /*ahead*/) const {}

Status ImageFolder::OpenExpected(std::string_view name, const Ahead& /*ahead*/, Handle* out,
                                 FileInfo* opened) const {
  return Open(name, out, opened);
}

Status ImageFolder::Open(std::string_view name, Handle* out, FileInfo* opened) const {
  const std::string shown = directory_->PathOf(name);
  HANDLE h = INVALID_HANDLE_VALUE;
  Status s =
      OpenFilePath(Wide(shown), shown, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, &h);
  if (!s.ok()) return s;
  *out = Wrap(h);
  if (opened != nullptr) {
    s = InfoOf(*out, opened);
    if (!s.ok()) {
      (void)Close(*out);
      *out = kNoHandle;
      return s;
    }
  }
  return Status();
}

// As DOS names them: the directory as given (which ends in a separator), then
// the name.
std::string ImageFolder::PathOf(std::string_view name) const {
  const std::string& given = directory_->state().given;
  return given.empty() ? directory_->PathOf(name) : Joined(given, name);
}

// ---------------------------------------------------------------------------

bool IsTemporaryName(std::string_view name) {
  return name.starts_with('.') && name.find(".pixdim-", 1) != std::string_view::npos;
}

Status Read(Handle h, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  DWORD n = 0;
  if (!::ReadFile(Native(h), buffer, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &n,
                  nullptr)) {
    return LastError();
  }
  *got = n;
  return Status();
}

// A synchronous handle read at an offset: ReadFile says so with the end of
// the file as an error.
Status ReadAt(Handle h, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFU);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!::ReadFile(Native(h), buffer, static_cast<DWORD>(std::min<std::size_t>(size, kChunk)), &n,
                  &at)) {
    const DWORD error = ::GetLastError();
    return error == ERROR_HANDLE_EOF ? Status() : FromError(error, "");
  }
  *got = n;
  return Status();
}

Status Write(Handle h, const void* data, std::size_t size) {
  DWORD error = 0;
  return WriteAll(Native(h), data, size, &error) ? Status() : FromError(error, "");
}

Status Rewind(Handle h) {
  LARGE_INTEGER zero{};
  return ::SetFilePointerEx(Native(h), zero, nullptr, FILE_BEGIN) ? Status() : LastError();
}

Status SeekBack(Handle h, std::uint64_t bytes) {
  LARGE_INTEGER back{};
  back.QuadPart = -static_cast<LONGLONG>(bytes);
  return ::SetFilePointerEx(Native(h), back, nullptr, FILE_CURRENT) ? Status() : LastError();
}

Status Truncate(Handle h) {
  Status s = Rewind(h);
  if (s.ok() && !::SetEndOfFile(Native(h))) s = LastError();
  return s;
}

Status Sync(Handle h) { return ::FlushFileBuffers(Native(h)) ? Status() : LastError(); }

Status Close(Handle h) { return ::CloseHandle(Native(h)) ? Status() : LastError(); }

Status InfoOf(Handle h, FileInfo* out) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(Native(h), &info)) return LastError();
  *out = InfoFrom(info, ::GetFileType(Native(h)));
  return Status();
}

// The list was opened for writing, so access was granted (or, where a
// reader lets no one write it, opened for reading, and the rename asks);
// only the read-only attribute remains to be asked.
Status CheckWritable(Handle h, const User&) {
  FileInfo info;
  Status s = InfoOf(h, &info);
  if (!s.ok()) return s;
  if (ReadOnlyMode(info.mode)) {
    return Status::Failure(ErrorKind::kRefused, "", "the file is read-only");
  }
  return Status();
}

// A new file inherits its directory's access already; only the attributes
// are copied.
Status CopyAccess(Handle h, const FileInfo& like) { return SetAttributes(Native(h), like); }

// The mark lives in a stream of the list's own. Where the file system keeps
// no streams the mark cannot be set, and an in-place rewrite is refused.
Status MarkIncomplete(Handle h) {
  // The list is written through `h` next. Where it could be opened for
  // reading only (Directory::Open), it would fail midway: a write of nothing
  // asks whether it can.
  DWORD none = 0;
  if (!::WriteFile(Native(h), "", 0, &none, nullptr)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
      return Status::Failure(ErrorKind::kBusy, "", "another program holds it open");
    }
    return FromError(error, "");
  }
  std::wstring path = MarkPath(h);
  if (path.empty()) return LastError();
  HANDLE mark = ::CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark == INVALID_HANDLE_VALUE) return LastError();
  DWORD written = 0;
  bool ok = ::WriteFile(mark, "1", 1, &written, nullptr) && ::FlushFileBuffers(mark);
  Status s = ok ? Status() : LastError();
  ::CloseHandle(mark);
  return s;
}

Status ClearIncomplete(Handle h) {
  std::wstring path = MarkPath(h);
  if (path.empty()) return LastError();
  if (::DeleteFileW(path.c_str())) return Status();
  DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_INVALID_NAME) return Status();
  return FromError(error, "");
}

bool IsMarkedIncomplete(Handle h) {
  std::wstring path = MarkPath(h);
  return !path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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

// The download has no man page: the manual is a text file beside the program.
std::string_view ManualLocation() { return "pixdim.txt, in the folder of pixdim.exe"; }

namespace {

// Where the arguments start: after the program's name, which ends at its
// closing quote or its first blank.
std::size_t AfterProgramName(std::wstring_view line) {
  if (!line.empty() && line[0] == L'"') {
    std::size_t close = line.find(L'"', 1);
    return close == std::wstring_view::npos ? line.size() : close + 1;
  }
  std::size_t i = 0;
  while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  return i;
}

// A run of backslashes at `*i`: 2n before a quote stand for n and leave the
// quote to be read; 2n + 1 stand for n and a quote. Elsewhere they are
// themselves.
void TakeBackslashes(std::wstring_view line, std::size_t* i, std::wstring* argument) {
  std::size_t run = 0;
  while (*i < line.size() && line[*i] == L'\\') {
    ++run;
    ++*i;
  }
  if (*i >= line.size() || line[*i] != L'"') {
    argument->append(run, L'\\');
    return;
  }
  argument->append(run / 2, L'\\');
  if (run % 2 == 1) {
    *argument += L'"';
    ++*i;
  }
}

// One argument from `*i`, which stands on its first character.
std::wstring TakeArgument(std::wstring_view line, std::size_t* i) {
  std::wstring argument;
  bool quoted = false;
  while (*i < line.size()) {
    wchar_t c = line[*i];
    if (c == L'\\') {
      TakeBackslashes(line, i, &argument);
    } else if (c == L'"' && quoted && *i + 1 < line.size() && line[*i + 1] == L'"') {
      argument += L'"';  // "" inside quotes
      *i += 2;
    } else if (c == L'"') {
      quoted = !quoted;
      ++*i;
    } else if (!quoted && (c == L' ' || c == L'\t')) {
      break;
    } else {
      argument += c;
      ++*i;
    }
  }
  return argument;
}

}  // namespace

// The command line split and unquoted as Windows programs do: blanks part the
// arguments, but not inside double quotes. Names are taken in the console's
// code page.
std::vector<std::string> Arguments(int, char**) {
  std::wstring_view line = ::GetCommandLineW();
  std::vector<std::string> arguments;
  for (std::size_t i = AfterProgramName(line);;) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    arguments.push_back(Narrow(TakeArgument(line, &i)));
  }
  return arguments;
}

// ---------------------------------------------------------------------------

namespace {

// As SIGINT and SIGTERM, for the exit status.
constexpr int kInterrupt = 2;
constexpr int kTermination = 15;

HANDLE finished = nullptr;

// Ctrl-C and Ctrl-Break end the run at its next step, as on POSIX. Closing
// the console, logging off and shutting down end it too: the handler waits
// (as long as Windows lets it) for the run to finish or put things back.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    NoteTermination(kInterrupt);
    return TRUE;
  }
  NoteTermination(kTermination);
  ::WaitForSingleObject(finished, INFINITE);
  return FALSE;
}

}  // namespace

// There is no SIGPIPE: a write to a closed pipe simply fails.
void InstallSignalHandlers() {
  static const bool installed = [] {
    finished = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE) != 0;
  }();
  (void)installed;
}

void EndBySignal(int signal) {
  if (finished != nullptr) ::SetEvent(finished);
  ::ExitProcess(static_cast<UINT>(128 + (signal != 0 ? signal : kTermination)));
}

// Windows reserves a thread's stack without committing it: a std::thread
// costs little there.
struct Thread::State {
  std::thread thread;
};

Thread::Thread() = default;
Thread::~Thread() { Join(); }
Thread::Thread(Thread&& other) noexcept = default;

Status Thread::Start(std::function<void()> work) {
  auto state = std::make_unique<State>();
  try {
    state->thread = std::thread(std::move(work));
  } catch (const std::system_error& error) {
    return Status::Failure(ErrorKind::kBusy, "", error.what());
  }
  state_ = std::move(state);
  return {};
}

bool Thread::started() const { return state_ != nullptr; }

void Thread::Join() {
  if (!state_) return;
  state_->thread.join();
  state_.reset();
}

}  // namespace pixdim::host

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/name_index.h"

namespace pixdim::host {
namespace {

// ---------------------------------------------------------------------------
// Fault injection, in test builds only: PIXDIM_FAULT_AT=k makes the k-th file
// operation (open, read, write, fsync, close, rename, lock, chmod, truncate)
// fail. PIXDIM_FAULT_LOG names a file that receives "OPERATION PATH" of the
// operation that failed, or "none COUNT" when the run made fewer operations.
#ifdef PIXDIM_FAULT_INJECTION
struct FaultState {
  long target = 0;
  long count = 0;
  bool fired = false;
  std::string log;
  std::unordered_map<int, std::string> names;
};

FaultState& Faults() {
  static FaultState* state = [] {
    auto* s = new FaultState;
    if (const char* at = std::getenv("PIXDIM_FAULT_AT")) s->target = std::atol(at);
    if (const char* log = std::getenv("PIXDIM_FAULT_LOG")) s->log = log;
    std::atexit([] {
      FaultState& f = Faults();
      if (f.fired || f.log.empty()) return;
      if (FILE* out = std::fopen(f.log.c_str(), "w")) {
        std::fprintf(out, "none %ld\n", f.count);
        std::fclose(out);
      }
    });
    return s;
  }();
  return *state;
}

bool Inject(const char* operation, const std::string& path) {
  FaultState& f = Faults();
  ++f.count;
  if (f.fired || f.count != f.target) return false;
  f.fired = true;
  if (!f.log.empty()) {
    if (FILE* out = std::fopen(f.log.c_str(), "w")) {
      std::fprintf(out, "%s %s\n", operation, path.c_str());
      std::fclose(out);
    }
  }
  return true;
}

bool InjectOn(const char* operation, int fd) {
  FaultState& f = Faults();
  auto it = f.names.find(fd);
  return Inject(operation, it == f.names.end() ? "<fd " + std::to_string(fd) + ">" : it->second);
}

void Remember(int fd, const std::string& path) { Faults().names[fd] = path; }
void Forget(int fd) { Faults().names.erase(fd); }
#else
bool Inject(const char*, const std::string&) { return false; }
bool InjectOn(const char*, int) { return false; }
void Remember(int, const std::string&) {}
void Forget(int) {}
#endif

// ---------------------------------------------------------------------------
// Errors: the host's error numbers are mapped here and nowhere else.

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status FromErrno(int err, const std::string& path) {
  ErrorKind kind = ErrorKind::kOther;
  if (err == EMFILE || err == ENFILE) kind = ErrorKind::kNotFound;
  // A missing file counts as not found only where its directory exists.
  if (err == ENOENT && !path.empty() && IsDirectory(DirectoryOf(path))) kind = ErrorKind::kNotFound;
  return Status::Failed(kind, std::strerror(err));
}

Status Injected(bool write) {
  return Status::Failed(ErrorKind::kOther, std::strerror(write ? ENOSPC : EIO));
}

// ---------------------------------------------------------------------------
// Directory listings, read once per run and kept, for matching names without
// regard to case.

std::unordered_map<std::string, std::unique_ptr<NameIndex>>& Listings() {
  static auto* listings = new std::unordered_map<std::string, std::unique_ptr<NameIndex>>;
  return *listings;
}

// The listing of a directory (host path), or null when it cannot be read.
const NameIndex* ListingOf(const std::string& directory) {
  auto& listings = Listings();
  auto it = listings.find(directory);
  if (it != listings.end()) return it->second.get();
  std::unique_ptr<NameIndex> listing;
  if (DIR* dir = ::opendir(directory.c_str())) {
    // Gathered first, so that the index is sized once.
    std::vector<std::pair<std::string, unsigned char>> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name, entry->d_type);
    }
    ::closedir(dir);
    listing = std::make_unique<NameIndex>();
    listing->Reserve(names.size());
    for (auto& [name, type] : names) listing->Add(std::move(name), type);
  }
  return listings.emplace(directory, std::move(listing)).first->second.get();
}

// Keeps the listings true to files the run creates or removes itself.
void NoteCreated(const std::string& path) {
  auto it = Listings().find(DirectoryOf(path));
  if (it != Listings().end() && it->second) it->second->Add(BaseOf(path), DT_REG);
}

void NoteRemoved(const std::string& path) {
  auto it = Listings().find(DirectoryOf(path));
  if (it != Listings().end() && it->second) it->second->Remove(BaseOf(path));
}

// Separators and drive letters mapped: "C:\GIFS" and "C:GIFS" are /GIFS.
std::string MapSeparators(std::string_view name) {
  std::string path(name);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (drive) {
    path.erase(0, 2);
    if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  }
  return path;
}

Status NotRegular(const struct stat& st) {
  return Status::Failed(ErrorKind::kOther,
                        S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file");
}

// Refuses anything but a regular file before it is opened, so that opening a
// FIFO or device can neither block nor have side effects.
Status CheckRegularIfPresent(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return NotRegular(st);
  return Status::Ok();
}

Status CheckRegular(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return FromErrno(errno, "");
  if (!S_ISREG(st.st_mode)) return NotRegular(st);
  return Status::Ok();
}

// Opens a host path; the result is a regular file or a failure. `*error`,
// when given, receives the open's error number (0 for other failures), for
// callers that try again on a particular one.
Status OpenPath(const std::string& path, int flags, unsigned mode, int* fd, int* error = nullptr) {
  if (error) *error = 0;
  if (path.empty()) return Status::Failed(ErrorKind::kOther, "empty file name");
  if (Inject("open", path)) return Injected(false);
  Status regular = CheckRegularIfPresent(path);
  if (!regular.ok()) return regular;
  int opened = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (opened < 0) {
    if (error) *error = errno;
    return FromErrno(errno, path);
  }
  regular = CheckRegular(opened);
  if (!regular.ok()) {
    ::close(opened);
    return regular;
  }
  Remember(opened, path);
  *fd = opened;
  return Status::Ok();
}

void FillInfo(const struct stat& st, FileInfo* out) {
  out->device = static_cast<std::uint64_t>(st.st_dev);
  out->inode = static_cast<std::uint64_t>(st.st_ino);
  out->mode = static_cast<unsigned>(st.st_mode) & 07777U;
  out->owner = static_cast<unsigned>(st.st_uid);
  out->group = static_cast<unsigned>(st.st_gid);
}

int Fd(Handle h) { return static_cast<int>(h); }

}  // namespace

std::string HostPath(std::string_view name) {
  std::string mapped = MapSeparators(name);
  if (mapped.empty()) return mapped;
  bool absolute = mapped[0] == '/';
  std::string result = absolute ? "/" : "";
  std::string directory = absolute ? "/" : ".";
  bool resolvable = true;
  std::size_t start = 0;
  while (start <= mapped.size()) {
    std::size_t end = mapped.find('/', start);
    if (end == std::string::npos) end = mapped.size();
    std::string component = mapped.substr(start, end - start);
    start = end + 1;
    if (component.empty()) continue;
    if (resolvable && component != "." && component != "..") {
      const NameIndex* listing = ListingOf(directory);
      const NameIndex::Entry* match = listing ? listing->Find(component) : nullptr;
      if (match) {
        component = match->name;
      } else if (listing) {
        resolvable = false;  // nothing below a missing entry can match
      }
    }
    if (!result.empty() && result.back() != '/') result += '/';
    result += component;
    directory = result;
  }
  return result.empty() ? "." : result;
}

bool Exists(std::string_view name) {
  std::string path = HostPath(name);
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

Status OpenRead(std::string_view name, Handle* out) {
  int fd = -1;
  Status s = OpenPath(HostPath(name), O_RDONLY, 0, &fd);
  if (s.ok()) *out = fd;
  return s;
}

Status OpenWrite(std::string_view name, unsigned mode, Handle* out) {
  std::string path = HostPath(name);
  mode &= 0777U;
  int fd = -1;
  int error = 0;
  Status s = OpenPath(path, O_WRONLY | O_CREAT | O_EXCL, mode, &fd, &error);
  bool created = s.ok();
  if (created) {
    NoteCreated(path);
  } else {
    // Only a file that is already there is opened instead; any other
    // failure of the create is the open's.
    if (error != EEXIST) return s;
    s = OpenPath(path, O_WRONLY, 0, &fd);
    if (!s.ok()) return s;
  }
  // A created file gets exactly `mode`, whatever the umask; an existing one
  // keeps only the bits it shares with `mode`, and is emptied only then.
  struct stat st;
  int err = 0;
  if (::fstat(fd, &st) != 0) err = errno;
  unsigned current = static_cast<unsigned>(st.st_mode) & 07777U;
  unsigned wanted = created ? mode : current & mode;
  if (err == 0 && wanted != current) {
    if (Inject("chmod", path)) {
      err = EIO;
    } else if (::fchmod(fd, wanted) != 0) {
      err = errno;
    }
  }
  if (err == 0 && !created) {
    if (Inject("truncate", path)) {
      err = EIO;
    } else if (::ftruncate(fd, 0) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    Forget(fd);
    ::close(fd);
    return Status::Failed(ErrorKind::kOther, std::strerror(err));
  }
  *out = fd;
  return Status::Ok();
}

Status OpenReadWrite(std::string_view name, Handle* out) {
  std::string path = HostPath(name);
  bool existed = ::access(path.c_str(), F_OK) == 0;
  int fd = -1;
  int error = 0;
  Status s = OpenPath(path, O_RDWR | O_CREAT, 0666, &fd, &error);
  for (int flags : {O_WRONLY, O_RDONLY}) {
    if (s.ok() || error != EACCES) break;
    s = OpenPath(path, flags, 0, &fd, &error);
  }
  if (!s.ok()) return s;
  if (!existed) NoteCreated(path);
  *out = fd;
  return s;
}

Status Read(Handle h, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  if (InjectOn("read", Fd(h))) return Injected(false);
  for (;;) {
    ssize_t n = ::read(Fd(h), buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status::Ok();
    }
    if (errno != EINTR) return FromErrno(errno, "");
  }
}

Status Write(Handle h, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    if (InjectOn("write", Fd(h))) return Injected(true);
    ssize_t n = ::write(Fd(h), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno, "");
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

Status Sync(Handle h) {
  if (InjectOn("fsync", Fd(h))) return Injected(false);
  if (::fsync(Fd(h)) != 0) return FromErrno(errno, "");
  return Status::Ok();
}

Status Close(Handle h) {
  bool injected = InjectOn("close", Fd(h));
  Forget(Fd(h));
  // On Linux the descriptor is gone even when close reports an error, so it
  // is never retried.
  if (::close(Fd(h)) != 0 && errno != EINTR) return FromErrno(errno, "");
  if (injected) return Injected(false);
  return Status::Ok();
}

Status CheckWritable(std::string_view name) {
  std::string path = HostPath(name);
  if (::access(path.c_str(), W_OK) != 0) return FromErrno(errno, path);
  return Status::Ok();
}

Status InfoOf(std::string_view name, FileInfo* out) {
  std::string path = HostPath(name);
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return FromErrno(errno, path);
  FillInfo(st, out);
  return Status::Ok();
}

Status InfoOf(Handle h, FileInfo* out) {
  struct stat st;
  if (::fstat(Fd(h), &st) != 0) return FromErrno(errno, "");
  FillInfo(st, out);
  return Status::Ok();
}

Status CopyAccess(Handle h, const FileInfo& like) {
  // Only root may give a file away; anyone else keeps the file as created.
  if (::fchown(Fd(h), like.owner, like.group) != 0) {
    (void)!::fchown(Fd(h), static_cast<uid_t>(-1), like.group);
  }
  if (InjectOn("chmod", Fd(h))) return Injected(false);
  if (::fchmod(Fd(h), like.mode & 0777U) != 0) return FromErrno(errno, "");
  return Status::Ok();
}

std::string FinalPath(std::string_view name) {
  std::string path = HostPath(name);
  if (char* real = ::realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  return path;
}

Status CreateBeside(const std::string& host_path, Handle* out, std::string* temp_path,
                    bool* cannot_create_here) {
  *cannot_create_here = false;
  std::string directory = DirectoryOf(host_path);
  std::string temp =
      (directory == "/" ? "/" : directory + "/") + "." + BaseOf(host_path) + ".pixdim-new";
  *temp_path = temp;
  if (Inject("open", temp)) return Injected(false);
  // A file of this name can only be left over from a run that was stopped;
  // the caller holds the list's lock, so no other run is using it.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) {
    *cannot_create_here = errno == EACCES || errno == EPERM || errno == EROFS;
    return FromErrno(errno, "");
  }
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    *cannot_create_here = errno == EACCES || errno == EPERM || errno == EROFS;
    return FromErrno(errno, "");
  }
  Remember(fd, temp);
  NoteCreated(temp);
  *out = fd;
  return Status::Ok();
}

Status Rename(const std::string& source, const std::string& target) {
  if (Inject("rename", target)) return Injected(false);
  if (::rename(source.c_str(), target.c_str()) != 0) return FromErrno(errno, "");
  NoteRemoved(source);
  return Status::Ok();
}

Status SyncDirectoryOf(const std::string& host_path) {
  std::string directory = DirectoryOf(host_path);
  if (Inject("fsync", directory)) return Injected(false);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno, "");
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; the rename stands there.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return FromErrno(err, "");
  return Status::Ok();
}

void Remove(const std::string& host_path) {
  if (::unlink(host_path.c_str()) == 0) NoteRemoved(host_path);
}

namespace {
constexpr const char* kIncompleteMark = "user.pixdim.incomplete";
}  // namespace

void MarkIncomplete(std::string_view name) {
  (void)::setxattr(HostPath(name).c_str(), kIncompleteMark, "1", 1, 0);
}

void ClearIncomplete(std::string_view name) {
  (void)::removexattr(HostPath(name).c_str(), kIncompleteMark);
}

bool IsMarkedIncomplete(std::string_view name) {
  return ::getxattr(HostPath(name).c_str(), kIncompleteMark, nullptr, 0) >= 0;
}

LockResult LockExclusive(std::string_view name, Handle* lock, Status* failure) {
  std::string path = HostPath(name);
  // The list may be replaced by another run between our open and our lock;
  // a lock is only good on the file that is the list now.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (Inject("open", path)) {
      *failure = Injected(false);
      return LockResult::kFailed;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == EACCES)
      fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      *failure = FromErrno(errno, path);
      return LockResult::kFailed;
    }
    Remember(fd, path);
    bool injected = Inject("lock", path);
    if (injected || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = injected ? EIO : errno;
      ::close(fd);
      Forget(fd);
      if (err == EWOULDBLOCK) return LockResult::kBusy;
      *failure = FromErrno(err, "");
      return LockResult::kFailed;
    }
    struct stat held;
    struct stat now;
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      *lock = fd;
      return LockResult::kLocked;
    }
    ::close(fd);
    Forget(fd);
  }
  return LockResult::kBusy;
}

// ---------------------------------------------------------------------------

struct ImageFolder::State {
  int fd = -1;
  const NameIndex* listing = nullptr;
};

ImageFolder::ImageFolder(std::string_view directory) : state_(std::make_unique<State>()) {
  std::string path = directory.empty() ? "." : HostPath(directory);
  state_->fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (state_->fd >= 0) state_->listing = ListingOf(path);
}

ImageFolder::~ImageFolder() {
  if (state_->fd >= 0) ::close(state_->fd);
}

Status ImageFolder::Open(std::string_view name, Handle* out) {
  const NameIndex::Entry* entry = state_->listing ? state_->listing->Find(name) : nullptr;
  if (entry == nullptr) return Status::Failed(ErrorKind::kNotFound, std::strerror(ENOENT));
  if (Inject("open", entry->name)) return Injected(false);
  if (entry->type == DT_DIR) return Status::Failed(ErrorKind::kOther, std::strerror(EISDIR));
  bool known_regular = entry->type == DT_REG;
  if (!known_regular && entry->type != DT_LNK && entry->type != DT_UNKNOWN) {
    return Status::Failed(ErrorKind::kOther, "not a regular file");
  }
  // O_NONBLOCK: should the entry have become a FIFO since it was listed, the
  // open still returns at once.
  int fd = ::openat(state_->fd, entry->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return FromErrno(errno, "");
  if (!known_regular) {
    Status regular = CheckRegular(fd);
    if (!regular.ok()) {
      ::close(fd);
      return regular;
    }
  }
  Remember(fd, entry->name);
  *out = fd;
  return Status::Ok();
}

// ---------------------------------------------------------------------------

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteStdout(const char* data, std::size_t size) {
  if (Inject("write", "<stdout>")) return false;
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void WriteStderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string_view ConsoleLineEnd() { return "\n"; }

std::string CommandTail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

void IgnoreInterrupts() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
}

namespace {
sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

void HoldTermination() {
  sigset_t set = TerminationSignals();
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
}

void EndHold() {
  // A signal that arrived meanwhile is delivered here and ends the process
  // by its default action.
  sigset_t set = TerminationSignals();
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace pixdim::host

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "host/name_index.h"
#include "host/posix_calls.h"
#include "host/termination.h"

namespace pixdim::host {

struct Directory::State {
  int fd = -1;
  bool readable = false;  // opened for reading, not only to pass through
  std::string path;       // for messages; "" for the current directory
  FileInfo info;
  Resolver::State* resolver = nullptr;  // whose listing of it the run keeps current
  unsigned user = 0;                    // the run's: whose leftovers in it are the run's own
};

struct Resolver::State {
  User user;
  // By device and inode; null where the directory cannot be read.
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::unique_ptr<NameIndex>> listings;
  // Where names that are not absolute are found from; null: the current
  // directory.
  std::shared_ptr<Directory> start;

  NameIndex* Kept(const FileInfo& directory) {
    auto it = listings.find({directory.device, directory.inode});
    return it == listings.end() ? nullptr : it->second.get();
  }
};

namespace {

constexpr const char* kIncompleteMark = "user.pixdim.incomplete";
constexpr int kMaxLinks = 40;

// ---------------------------------------------------------------------------
// Errors: the host's error numbers are mapped here and nowhere else.

Status FromErrno(int err, std::string path) {
  ErrorKind kind = ErrorKind::kOther;
  switch (err) {
    case ENOENT:
      kind = ErrorKind::kNotFound;
      break;
    case EEXIST:
      kind = ErrorKind::kExists;
      break;
    case EWOULDBLOCK:
    case EBUSY:
    case ETXTBSY:
    case EMFILE:
    case ENFILE:
      kind = ErrorKind::kBusy;
      break;
    case EACCES:
    case EPERM:
    case EROFS:
      kind = ErrorKind::kRefused;
      break;
    default:
      break;
  }
  return Status::Failure(kind, std::move(path), std::strerror(err));
}

Status Refused(std::string path, std::string reason) {
  return Status::Failure(ErrorKind::kRefused, std::move(path), std::move(reason));
}

FileInfo InfoFrom(const struct stat& st) {
  FileInfo info;
  info.type = S_ISREG(st.st_mode)   ? FileType::kRegular
              : S_ISDIR(st.st_mode) ? FileType::kDirectory
              : S_ISLNK(st.st_mode) ? FileType::kLink
                                    : FileType::kOther;
  info.device = static_cast<std::uint64_t>(st.st_dev);
  info.inode = static_cast<std::uint64_t>(st.st_ino);
  info.mode = static_cast<unsigned>(st.st_mode) & 07777U;
  info.owner = static_cast<unsigned>(st.st_uid);
  info.group = static_cast<unsigned>(st.st_gid);
  info.links = static_cast<unsigned>(st.st_nlink);
  info.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return info;
}

Status NotRegular(const std::string& path, FileType type) {
  return Status::Failure(ErrorKind::kRefused, path,
                         type == FileType::kDirectory ? std::strerror(EISDIR)
                         : type == FileType::kLink    ? "a symbolic link"
                                                      : "not a regular file");
}

Status HardLinkedLink(const std::string& path, unsigned links) {
  return Refused(path, "a symbolic link with " + std::to_string(links) +
                           " names (hard links), which is never followed");
}

int Fd(Handle h) { return static_cast<int>(h); }

void CloseQuietly(int fd) {
  if (fd >= 0) (void)sys::Close(fd);
}

// ---------------------------------------------------------------------------
// Names.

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

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string RandomPart() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string part;
  for (int i = 0; i < 8; ++i) part += kAlphabet[random() % (sizeof kAlphabet - 1)];
  return part;
}

std::string TemporaryPrefix(std::string_view stem) { return "." + std::string(stem) + ".pixdim-"; }

// ---------------------------------------------------------------------------
// Directories.

std::shared_ptr<Directory> MakeDirectory(int fd, bool readable, std::string path,
                                         const FileInfo& info, Resolver::State* resolver,
                                         unsigned user) {
  auto state = std::make_unique<Directory::State>();
  state->user = user;
  state->fd = fd;
  state->readable = readable;
  state->path = std::move(path);
  state->info = info;
  state->resolver = resolver;
  return std::make_shared<Directory>(std::move(state));
}

// Opens the directory `name` in `parent` (or the directory "/" or "." when
// parent is null), never through a link. A directory that may only be passed
// through is opened for that alone.
Status OpenDirectoryAt(int parent, const std::string& name, std::string path,
                       Resolver::State* resolver, unsigned user, std::shared_ptr<Directory>* out) {
  const std::string shown = path.empty() ? "." : path;
  const int base = parent < 0 ? AT_FDCWD : parent;
  int fd = sys::OpenAt(base, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  bool readable = fd >= 0;
  if (fd < 0 && errno == EACCES) {
    fd = sys::OpenAt(base, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
  }
  if (fd < 0) return FromErrno(errno, shown);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    CloseQuietly(fd);
    return FromErrno(err, shown);
  }
  *out = MakeDirectory(fd, readable, std::move(path), InfoFrom(st), resolver, user);
  return Status();
}

// Lists through the descriptor the run holds, which nothing else reads
// from: no descriptor more is needed, so that a run short of them lists as
// any other does, and while other work goes on.
std::unique_ptr<NameIndex> ListThrough(int directory) {
  constexpr std::size_t kBuffer = std::size_t{32} * 1024;
  std::unique_ptr<char[]> buffer(new char[kBuffer]);
  auto listing = std::make_unique<NameIndex>();
  for (;;) {
    const ssize_t got = ::getdents64(directory, buffer.get(), kBuffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return nullptr;
    if (got == 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") listing->Append(name, entry->d_type);
      at += entry->d_reclen;
    }
  }
  listing->Finish();
  return listing;
}

std::unique_ptr<NameIndex> ListEntries(const Directory::State& directory) {
  if (directory.readable && ::lseek(directory.fd, 0, SEEK_SET) == 0) {
    return ListThrough(directory.fd);
  }
  std::unique_ptr<NameIndex> listing;
  int fd = ::openat(directory.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr) {
    listing = std::make_unique<NameIndex>();
    while (dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name != "." && name != "..") listing->Append(name, entry->d_type);
    }
    ::closedir(dir);
    listing->Finish();
  } else if (fd >= 0) {
    ::close(fd);
  }
  return listing;
}

// The listing kept for the directory; else `read`, or what is read now, kept.
const NameIndex* ReadListing(Directory::State& directory, std::unique_ptr<NameIndex> read = nullptr,
                             bool was_read = false) {
  Resolver::State* resolver = directory.resolver;
  auto key = std::make_pair(directory.info.device, directory.info.inode);
  if (resolver != nullptr) {
    auto it = resolver->listings.find(key);
    if (it != resolver->listings.end()) return it->second.get();
  }
  std::unique_ptr<NameIndex> listing = was_read ? std::move(read) : ListEntries(directory);
  if (resolver == nullptr) return nullptr;
  return resolver->listings.emplace(key, std::move(listing)).first->second.get();
}

void NoteCreated(Directory::State& directory, std::string_view name) {
  if (directory.resolver == nullptr) return;
  if (NameIndex* listing = directory.resolver->Kept(directory.info)) listing->Add(name, DT_REG);
}

void NoteRemoved(Directory::State& directory, std::string_view name) {
  if (directory.resolver == nullptr) return;
  if (NameIndex* listing = directory.resolver->Kept(directory.info)) listing->Remove(name);
}

// ---------------------------------------------------------------------------
// Walking a path one component at a time, from a directory the run holds.
// Links are followed only when their owner may be trusted. Names from the
// program are matched without regard to case; the targets of links are taken
// exactly as they are.

class Walker {
 public:
  // Links are followed when `user` or root owns them.
  Walker(Resolver::State* resolver, unsigned user) : resolver_(resolver), user_(user) {}

  // The directory `name` in `directory`: opened, followed when a link.
  Status Enter(const std::shared_ptr<Directory>& directory, const std::string& component,
               bool match_case, std::shared_ptr<Directory>* out) {
    if (component.empty() || component == ".") {
      *out = directory;
      return Status();
    }
    const std::string name = match_case ? Match(*directory, component) : component;
    const std::string path = directory->PathOf(name);
    Status s = OpenDirectoryAt(directory->state().fd, name, path, resolver_, user_, out);
    if (s.ok() || name == "..") return s;
    FileInfo info;
    if (!directory->Info(name, &info).ok() || info.type != FileType::kLink) return s;
    Location target;
    s = FollowLink(directory, name, info, &target);
    if (!s.ok()) return s;
    return Enter(target.directory, target.name, false, out);
  }

  // Walks all components but the last, which is matched in the directory
  // reached and described, not followed.
  Status Walk(std::shared_ptr<Directory> start, const std::vector<std::string>& components,
              bool match_case, Location* out) {
    std::shared_ptr<Directory> directory = std::move(start);
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      Status s = Enter(directory, components[i], match_case, &directory);
      if (!s.ok()) return s;
    }
    const std::string& last = components.empty() ? std::string() : components.back();
    if (last.empty() || last == "." || last == "..") {
      return Status::Failure(ErrorKind::kOther, directory->PathOf(last), std::strerror(EISDIR));
    }
    out->name = match_case ? Match(*directory, last) : last;
    out->directory = directory;
    out->exists = directory->Info(out->name, &out->info).ok();
    return Status();
  }

  // Where the link `name` in `directory` leads, followed to its end.
  Status FollowLink(const std::shared_ptr<Directory>& directory, const std::string& name,
                    const FileInfo& info, Location* out) {
    const std::string path = directory->PathOf(name);
    std::string target;
    Status read = ReadLink(directory, name, info, path, &target);
    if (!read.ok()) return read;
    std::shared_ptr<Directory> start = directory;
    if (!target.empty() && target[0] == '/') {
      Status s = OpenDirectoryAt(-1, "/", "/", resolver_, user_, &start);
      if (!s.ok()) return s;
    }
    Status s =
        Walk(start, Components(target.empty() || target[0] != '/' ? target : target.substr(1)),
             false, out);
    if (!s.ok()) return s;
    if (out->exists && out->info.type == FileType::kLink) {
      Location next;
      s = FollowLink(out->directory, out->name, out->info, &next);
      if (!s.ok()) return s;
      *out = std::move(next);
    }
    return Status();
  }

  // The directory the link `name` in `directory` leads to: its target's
  // components entered in turn, links among them followed as Enter does.
  Status EnterLink(const std::shared_ptr<Directory>& directory, const std::string& name,
                   const FileInfo& info, std::shared_ptr<Directory>* out) {
    const std::string path = directory->PathOf(name);
    std::string target;
    Status read = ReadLink(directory, name, info, path, &target);
    if (!read.ok()) return read;
    std::shared_ptr<Directory> at = directory;
    if (!target.empty() && target[0] == '/') {
      Status s = OpenDirectoryAt(-1, "/", "/", resolver_, user_, &at);
      if (!s.ok()) return s;
    }
    for (const std::string& component : Components(target)) {
      Status s = Enter(at, component, false, &at);
      if (!s.ok()) return s;
    }
    *out = std::move(at);
    return Status();
  }

 private:
  bool Trusted(const FileInfo& info) const { return info.owner == 0 || info.owner == user_; }

  // The target of the link `name`, when it may be followed: the run's user's
  // or root's, and with one name only (a hard link to someone's link keeps
  // that owner wherever it is planted). The link is read through a
  // descriptor of its own, so that what is read is the link that was checked.
  Status ReadLink(const std::shared_ptr<Directory>& directory, const std::string& name,
                  const FileInfo& info, const std::string& path, std::string* target) {
    if (!Trusted(info)) return Refused(path, "a symbolic link owned by another user");
    if (info.links > 1) return HardLinkedLink(path, info.links);
    if (++links_ > kMaxLinks) return FromErrno(ELOOP, path);
    int fd = ::openat(directory->state().fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return FromErrno(errno, path);
    struct stat st;
    target->assign(4096, '\0');
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode) && Trusted(InfoFrom(st)) && st.st_nlink == 1) {
      n = ::readlinkat(fd, "", target->data(), target->size());
    } else {
      errno = EAGAIN;
    }
    int err = errno;
    ::close(fd);
    if (n < 0 || static_cast<std::size_t>(n) >= target->size()) {
      return err == EAGAIN ? Refused(path, "the link was replaced") : FromErrno(err, path);
    }
    target->resize(static_cast<std::size_t>(n));
    return Status();
  }

  // The entry that stands for `component`: the exact name when it is there,
  // else the first in byte order that differs only in case, else the name as
  // given.
  std::string Match(Directory& directory, const std::string& component) {
    struct stat st;
    if (component == ".." ||
        ::fstatat(directory.state().fd, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      return component;
    }
    if (resolver_ == nullptr) return component;
    const NameIndex* listing = ReadListing(directory.state());
    if (listing == nullptr) return component;
    std::optional<NameIndex::Found> found = listing->Find(component);
    return found ? std::string(found->name) : component;
  }

  Resolver::State* resolver_;
  unsigned user_;
  int links_ = 0;
};

// The directory a walk of `mapped` starts from: the root, or the current
// directory.
Status StartOf(const std::string& mapped, Resolver::State* resolver,
               std::shared_ptr<Directory>* out) {
  const unsigned user = resolver->user.id;
  if (!mapped.empty() && mapped[0] == '/') {
    return OpenDirectoryAt(-1, "/", "/", resolver, user, out);
  }
  if (resolver->start) {
    *out = resolver->start;
    return Status();
  }
  return OpenDirectoryAt(-1, ".", "", resolver, user, out);
}

std::vector<std::string> ComponentsOf(const std::string& mapped) {
  return Components(!mapped.empty() && mapped[0] == '/' ? mapped.substr(1) : mapped);
}

}  // namespace

// ---------------------------------------------------------------------------

User User::Effective() {
  User user;
  user.id = static_cast<unsigned>(::geteuid());
  user.group = static_cast<unsigned>(::getegid());
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) user.groups.push_back(static_cast<unsigned>(groups[i]));
  }
  return user;
}

bool User::IsOwnerOrRoot(const FileInfo& info) const { return info.owner == 0 || info.owner == id; }

bool User::HandsOver(const FileInfo& file) const {
  return id == 0 && file.owner != 0 && file.type == FileType::kRegular;
}

bool User::OthersMayWrite(const FileInfo& directory) const {
  return !IsOwnerOrRoot(directory) || (directory.mode & 0022U) != 0;
}

User User::OwnerOf(const FileInfo& file) {
  User user;
  user.id = file.owner;
  user.group = file.group;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(file.owner, &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0 && count > 0) {
      groups.resize(static_cast<std::size_t>(count));
      (void)::getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count);
    }
    for (int i = 0; i < count && i < static_cast<int>(groups.size()); ++i) {
      user.groups.push_back(static_cast<unsigned>(groups[static_cast<std::size_t>(i)]));
    }
  }
  if (std::ranges::find(user.groups, file.group) == user.groups.end()) {
    user.groups.push_back(file.group);
  }
  return user;
}

std::string User::NameOf(unsigned id) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  std::string number = "uid " + std::to_string(id);
  if (::getpwuid_r(id, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return number;
  }
  return std::string(found->pw_name) + " (" + number + ")";
}

Directory::Directory(std::unique_ptr<State> state) : state_(std::move(state)) {}

Directory::~Directory() { CloseQuietly(state_->fd); }

const std::string& Directory::path() const { return state_->path; }

std::string Directory::PathOf(std::string_view name) const {
  if (state_->path.empty()) return std::string(name);
  if (state_->path == "/") return "/" + std::string(name);
  return state_->path + "/" + std::string(name);
}

const FileInfo& Directory::info() const { return state_->info; }

Status Directory::Info(std::string_view name, FileInfo* out) const {
  struct stat st;
  if (::fstatat(state_->fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FromErrno(errno, PathOf(name));
  }
  *out = InfoFrom(st);
  return Status();
}

Status Directory::Open(std::string_view name, bool write, Handle* out) const {
  const std::string path = PathOf(name);
  // Nothing but a regular file is opened: a FIFO could block, a device have
  // effects of its own.
  FileInfo before;
  Status s = Info(name, &before);
  if (!s.ok()) return s;
  if (before.type != FileType::kRegular) return NotRegular(path, before.type);
  int fd =
      sys::OpenAt(state_->fd, std::string(name).c_str(),
                  (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (fd < 0) return FromErrno(errno, path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !InfoFrom(st).SameFile(before)) {
    CloseQuietly(fd);
    return Refused(path, "the file was replaced while it was opened");
  }
  *out = fd;
  return Status();
}

Status Directory::Create(std::string_view name, unsigned mode, Handle* out) const {
  int fd = sys::OpenAt(state_->fd, std::string(name).c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                       static_cast<mode_t>(mode & 0777U));
  if (fd < 0) return FromErrno(errno, PathOf(name));
  NoteCreated(*state_, name);
  *out = fd;
  return Status();
}

Status Directory::CreateTemporary(std::string_view stem, Handle* out, std::string* name) const {
  for (int attempt = 0;; ++attempt) {
    std::string candidate = TemporaryPrefix(stem) + RandomPart();
    int fd = sys::OpenAt(state_->fd, candidate.c_str(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100) continue;
      return FromErrno(errno, PathOf(candidate));
    }
    NoteCreated(*state_, candidate);
    *name = std::move(candidate);
    *out = fd;
    return Status();
  }
}

Status Directory::TakesNewFiles() const {
  if (::faccessat(state_->fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    return FromErrno(errno, state_->path.empty() ? "." : state_->path);
  }
  return Status();
}

void Directory::RemoveStaleTemporaries(std::string_view stem) const {
  const NameIndex* listing = ReadListing(*state_);
  if (listing == nullptr) return;
  const std::string prefix = TemporaryPrefix(stem);
  for (const std::string& name : listing->WithPrefix(prefix)) {
    FileInfo info;
    if (!Info(name, &info).ok()) continue;
    if (info.type != FileType::kRegular || info.owner != state_->user) {
      continue;
    }
    if (sys::UnlinkAt(state_->fd, name.c_str()) == 0) NoteRemoved(*state_, name);
  }
}

Status Directory::Rename(std::string_view from, std::string_view to) const {
  const std::string source(from);
  const std::string target(to);
  if (sys::RenameAt(state_->fd, source.c_str(), target.c_str()) != 0) {
    return FromErrno(errno, PathOf(to));
  }
  NoteRemoved(*state_, from);
  NoteCreated(*state_, to);
  return Status();
}

Status Directory::Remove(std::string_view name) const {
  if (sys::UnlinkAt(state_->fd, std::string(name).c_str()) != 0) {
    return FromErrno(errno, PathOf(name));
  }
  NoteRemoved(*state_, name);
  return Status();
}

Status Directory::Sync() const {
  const std::string path = state_->path.empty() ? "." : state_->path;
  int fd = sys::OpenAt(state_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return FromErrno(errno, path);
  int rc = sys::Sync(fd);
  int err = errno;
  CloseQuietly(fd);
  // Some file systems cannot flush a directory; the rename stands there.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) return FromErrno(err, path);
  return Status();
}

Status Directory::Entries(std::vector<DirectoryEntry>* out) const {
  out->clear();
  const std::string path = state_->path.empty() ? "." : state_->path;
  int fd = ::openat(state_->fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno, path);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return FromErrno(err, path);
  }
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry found;
    found.name = name;
    switch (entry->d_type) {
      case DT_REG:
        found.type = FileType::kRegular;
        break;
      case DT_DIR:
        found.type = FileType::kDirectory;
        break;
      case DT_LNK:
        found.type = FileType::kLink;
        break;
      case DT_UNKNOWN: {
        FileInfo info;
        if (Info(found.name, &info).ok()) found.type = info.type;
        break;
      }
      default:
        break;
    }
    out->push_back(std::move(found));
    errno = 0;
  }
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return FromErrno(err, path);
  std::ranges::sort(*out, {}, &DirectoryEntry::name);
  return Status();
}

Status Directory::OpenSubdirectory(std::string_view name, std::shared_ptr<Directory>* out) const {
  const std::string entry(name);
  return OpenDirectoryAt(state_->fd, entry, PathOf(entry), nullptr, state_->user, out);
}

namespace {

// The directory `name` in `parent`, made mode 0700 when it is not there,
// opened, and held only when it is a directory of `user` that no one else
// may enter. `shown` names it in messages.
Status PrivateDirectory(int parent, const std::string& name, const std::string& shown,
                        unsigned user, int* out) {
  if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) {
    return Refused(shown,
                   "the lock's directory " + shown + " cannot be made: " + std::strerror(errno));
  }
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) {
      return Refused(shown, "the lock's directory " + shown +
                                " is not a directory; remove it, so that the lock can be made");
    }
    return Refused(shown,
                   "the lock's directory " + shown + " cannot be opened: " + std::strerror(errno));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != user || (st.st_mode & 077) != 0) {
    ::close(fd);
    return Refused(shown, "the lock's directory " + shown + " must belong to " +
                              User::NameOf(user) + " and have mode 0700; remove it or make it so");
  }
  *out = fd;
  return Status();
}

// An absolute directory that is `user`'s alone: a runtime directory.
int RuntimeDirectory(const char* path, unsigned user) {
  if (path == nullptr || path[0] != '/') return -1;
  int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || st.st_uid != user || (st.st_mode & 077) != 0)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Where the user's locks live, held open.
Status LockDirectory(unsigned user, int* out) {
  if (user == 0) {
    int run = ::open("/run", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run < 0) return FromErrno(errno, "/run");
    Status s = PrivateDirectory(run, "pixdim", "/run/pixdim", user, out);
    ::close(run);
    return s;
  }
  // The runtime directory the session names, else the one the system keeps
  // for the user while any session of it lasts, so that a job without the
  // variable and a login session find the same one.
  const std::string system_runtime = "/run/user/" + std::to_string(user);
  const char* candidates[] = {std::getenv("XDG_RUNTIME_DIR"), system_runtime.c_str()};
  for (const char* candidate : candidates) {
    int runtime = RuntimeDirectory(candidate, user);
    if (runtime < 0) continue;
    Status s = PrivateDirectory(runtime, "pixdim", std::string(candidate) + "/pixdim", user, out);
    ::close(runtime);
    return s;
  }
  // /tmp is sticky: what the user makes there, no one else may remove or
  // rename.
  int tmp = ::open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tmp < 0) return FromErrno(errno, "/tmp");
  const std::string name = "pixdim-" + std::to_string(user);
  struct stat st;
  Status s;
  if (::fstat(tmp, &st) != 0 || st.st_uid != 0 ||
      ((st.st_mode & 0022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    s = Refused("/tmp", "others may replace what is made in /tmp, and the lock is not made there");
  } else {
    s = PrivateDirectory(tmp, name, "/tmp/" + name, user, out);
  }
  ::close(tmp);
  return s;
}

}  // namespace

Status Directory::Lock(std::string_view, unsigned wait_seconds, const Termination& termination,
                       Handle* lock) const {
  const std::string path = state_->path.empty() ? "." : state_->path;
  const unsigned user = static_cast<unsigned>(::geteuid());
  int directory = -1;
  Status s = LockDirectory(user, &directory);
  if (!s.ok()) return s;
  const std::string name =
      std::to_string(state_->info.device) + "-" + std::to_string(state_->info.inode) + ".lock";
  int fd = sys::OpenAt(directory, name.c_str(),
                       O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  const int open_error = errno;
  ::close(directory);
  if (fd < 0) return FromErrno(open_error, path);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != user) {
    CloseQuietly(fd);
    return Refused(path, "the lock's file is not a file of this user's");
  }
  // Polled, so that the wait is bounded and a termination request ends it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  long pause_ms = 1;
  while (sys::Lock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (termination.Requested() != 0) {
      CloseQuietly(fd);
      return Status::Failure(ErrorKind::kOther, path, "stopped by a signal");
    }
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      CloseQuietly(fd);
      return FromErrno(err, path);
    }
    timespec pause{0, pause_ms * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
    pause_ms = std::min(pause_ms * 2, 50L);
  }
  *lock = fd;
  return Status();
}

// ---------------------------------------------------------------------------

Resolver::Resolver(User user) : state_(std::make_unique<State>()) {
  state_->user = std::move(user);
}
Resolver::~Resolver() = default;

const User& Resolver::user() const { return state_->user; }

Status Resolver::Locate(std::string_view name, Location* out) {
  const std::string mapped = MapSeparators(name);
  if (mapped.empty()) return Status::Failure(ErrorKind::kNotFound, "", "empty file name");
  std::shared_ptr<Directory> start;
  Status s = StartOf(mapped, state_.get(), &start);
  if (!s.ok()) return s;
  Walker walker(state_.get(), state_->user.id);
  return walker.Walk(start, ComponentsOf(mapped), true, out);
}

Status Resolver::LocateIn(const std::shared_ptr<Directory>& directory, std::string_view name,
                          Location* out) {
  Walker walker(state_.get(), state_->user.id);
  return walker.Walk(directory, {std::string(name)}, true, out);
}

Status Resolver::Follow(const Location& at, Location* out) {
  if (!at.exists || at.info.type != FileType::kLink) {
    *out = at;
    return Status();
  }
  Walker walker(state_.get(), state_->user.id);
  return walker.FollowLink(at.directory, at.name, at.info, out);
}

Status Resolver::OpenDirectory(std::string_view name, std::shared_ptr<Directory>* out) {
  const std::string mapped = MapSeparators(name);
  std::shared_ptr<Directory> directory;
  Status s = StartOf(mapped, state_.get(), &directory);
  if (!s.ok()) return s;
  Walker walker(state_.get(), state_->user.id);
  for (const std::string& component : ComponentsOf(mapped)) {
    s = walker.Enter(directory, component, true, &directory);
    if (!s.ok()) return s;
  }
  *out = std::move(directory);
  return Status();
}

Status Resolver::EnterLink(const Location& at, std::shared_ptr<Directory>* out) {
  Walker walker(state_.get(), state_->user.id);
  return walker.EnterLink(at.directory, at.name, at.info, out);
}

Status Resolver::StartIn(const Directory& directory) {
  std::shared_ptr<Directory> start;
  Status s = OpenDirectoryAt(directory.state().fd, ".", directory.path(), state_.get(),
                             state_->user.id, &start);
  if (!s.ok()) return s;
  state_->start = std::move(start);
  return Status();
}

bool Resolver::Exists(std::string_view name) {
  Location at;
  if (Locate(name, &at).ok()) return at.exists;
  // "/" or "GIFS/": a directory, or nothing.
  std::shared_ptr<Directory> directory;
  return !name.empty() && OpenDirectory(name, &directory).ok();
}

const NameIndex* Resolver::ListingOf(Directory& directory) {
  // A directory opened elsewhere keeps its listing here from now on.
  if (directory.state().resolver == nullptr) directory.state().resolver = state_.get();
  return ReadListing(directory.state());
}

const NameIndex* Resolver::ListingOf(Directory& directory, std::unique_ptr<NameIndex> read) {
  if (directory.state().resolver == nullptr) directory.state().resolver = state_.get();
  return ReadListing(directory.state(), std::move(read), true);
}

std::unique_ptr<NameIndex> ReadListing(const Directory& directory) {
  return ListEntries(directory.state());
}

// ---------------------------------------------------------------------------

ImageFolder::ImageFolder(std::shared_ptr<Directory> directory, const NameIndex* listing)
    : directory_(std::move(directory)), listing_(listing) {}

ImageFolder::~ImageFolder() = default;

ImageFolder::Ahead ImageFolder::Expect(std::string_view name) const {
  if (listing_ == nullptr) return {};
  Ahead ahead;
  ahead.hash = listing_->HashOf(name);
  ahead.hashed = true;
  listing_->FetchSlot(ahead.hash);
  return ahead;
}

void ImageFolder::Approach(const Ahead& ahead) const {
  if (listing_ != nullptr && ahead.hashed) listing_->FetchHead(ahead.hash);
}

Status ImageFolder::Open(std::string_view name, Handle* out, FileInfo* opened) const {
  return OpenExpected(name, Ahead{}, out, opened);
}

namespace {

// The listing's entry for `name`, its lookup begun ahead or not.
std::optional<NameIndex::Found> FindIn(const NameIndex& listing, std::string_view name,
                                       const ImageFolder::Ahead& ahead) {
  if (ahead.settled) {
    if (!ahead.listed) return std::nullopt;
    return NameIndex::Found{ahead.entry, ahead.type};
  }
  return ahead.hashed ? listing.Find(name, ahead.hash) : listing.Find(name);
}

}  // namespace

void ImageFolder::Settle(std::string_view name, Ahead& ahead) const {
  if (listing_ == nullptr || !ahead.hashed) return;
  const std::optional<NameIndex::Found> found = listing_->Find(name, ahead.hash);
  ahead.settled = true;
  ahead.listed = found.has_value();
  if (found) {
    ahead.entry = found->name;
    ahead.type = found->type;
  }
}

Status ImageFolder::OpenExpected(std::string_view name, const Ahead& ahead, Handle* out,
                                 FileInfo* opened) const {
  std::string_view entry = name;
  unsigned char type = DT_UNKNOWN;
  if (listing_ != nullptr) {
    std::optional<NameIndex::Found> found = FindIn(*listing_, name, ahead);
    if (!found) return FromErrno(ENOENT, directory_->PathOf(name));
    entry = found->name;
    type = found->type;
  }
  // The path is made for a failure alone: most images open.
  auto path = [&] { return directory_->PathOf(entry); };
  if (type == DT_DIR) return NotRegular(path(), FileType::kDirectory);
  if (type != DT_REG && type != DT_LNK && type != DT_UNKNOWN) {
    return NotRegular(path(), FileType::kOther);
  }
  // The name ended for the call: on the stack where it fits, as nearly every
  // entry's does.
  char short_name[256];
  std::string long_name;
  const char* entry_name = short_name;
  if (entry.size() < sizeof short_name) {
    std::memcpy(short_name, entry.data(), entry.size());
    short_name[entry.size()] = '\0';
  } else {
    long_name.assign(entry);
    entry_name = long_name.c_str();
  }
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = sys::OpenAt(directory_->state().fd, entry_name, kFlags, 0);
  if (fd < 0 && errno == ELOOP) {
    // A link: followed only as far as its owners may be trusted, and only to
    // a regular file.
    FileInfo info;
    Status s = directory_->Info(entry, &info);
    if (!s.ok()) return s;
    if (info.type != FileType::kLink) return FromErrno(ELOOP, path());
    Walker walker(nullptr, directory_->state().user);
    Location target;
    s = walker.FollowLink(directory_, std::string(entry), info, &target);
    if (!s.ok()) return s;
    if (!target.exists) return FromErrno(ENOENT, target.path());
    if (target.info.type != FileType::kRegular) return NotRegular(path(), target.info.type);
    fd = sys::OpenAt(target.directory->state().fd, target.name.c_str(), kFlags, 0);
  }
  if (fd < 0) {
    const int err = errno;
    return FromErrno(err, path());
  }
  // The listing may be old by now: what was opened is checked, so that
  // nothing but a regular file is ever read.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    FileType t = InfoFrom(st).type;
    CloseQuietly(fd);
    return NotRegular(path(), t);
  }
  if (opened != nullptr) *opened = InfoFrom(st);
  *out = fd;
  return Status();
}

std::string ImageFolder::PathOf(std::string_view name) const {
  if (listing_ != nullptr) {
    if (std::optional<NameIndex::Found> found = listing_->Find(name)) {
      return directory_->PathOf(found->name);
    }
  }
  return directory_->PathOf(name);
}

// ---------------------------------------------------------------------------

bool IsTemporaryName(std::string_view name) {
  return name.starts_with('.') && name.find(".pixdim-", 1) != std::string_view::npos;
}

Status Read(Handle h, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = sys::Read(Fd(h), buffer, size);
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status();
    }
    if (errno != EINTR) return FromErrno(errno, "");
  }
}

Status ReadAt(Handle h, std::uint64_t offset, void* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  for (;;) {
    ssize_t n = sys::ReadAt(Fd(h), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      *got = static_cast<std::size_t>(n);
      return Status();
    }
    if (errno != EINTR) return FromErrno(errno, "");
  }
}

Status Write(Handle h, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = sys::Write(Fd(h), bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FromErrno(errno, "");
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status();
}

Status Rewind(Handle h) {
  if (sys::Seek(Fd(h), 0, SEEK_SET) != 0) return FromErrno(errno, "");
  return Status();
}

Status SeekBack(Handle h, std::uint64_t bytes) {
  if (sys::Seek(Fd(h), -static_cast<off_t>(bytes), SEEK_CUR) < 0) return FromErrno(errno, "");
  return Status();
}

Status Truncate(Handle h) {
  if (sys::Truncate(Fd(h), 0) != 0) return FromErrno(errno, "");
  return Status();
}

Status Sync(Handle h) {
  if (sys::Sync(Fd(h)) != 0) return FromErrno(errno, "");
  return Status();
}

Status Close(Handle h) {
  // On Linux the descriptor is gone even when close reports an error, so it
  // is never retried.
  if (sys::Close(Fd(h)) != 0 && errno != EINTR) return FromErrno(errno, "");
  return Status();
}

Status InfoOf(Handle h, FileInfo* out) {
  struct stat st;
  if (::fstat(Fd(h), &st) != 0) return FromErrno(errno, "");
  *out = InfoFrom(st);
  return Status();
}

Status CheckWritable(Handle h, const User& user) {
  struct stat st;
  if (::fstat(Fd(h), &st) != 0) return FromErrno(errno, "");
  // A file without any write permission bit is read-only for root too.
  if ((st.st_mode & 0222) == 0) return Refused("", "the file is read-only");
  int flags = ::fcntl(Fd(h), F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return Status();
  const unsigned owner = static_cast<unsigned>(st.st_uid);
  const unsigned group = static_cast<unsigned>(st.st_gid);
  const bool member =
      group == user.group || std::ranges::find(user.groups, group) != user.groups.end();
  bool allowed = user.id == 0 || (owner == user.id ? (st.st_mode & S_IWUSR) != 0
                                  : member         ? (st.st_mode & S_IWGRP) != 0
                                                   : (st.st_mode & S_IWOTH) != 0);
  return allowed ? Status() : FromErrno(EACCES, "");
}

Status CopyAccess(Handle h, const FileInfo& like) {
  // Only root may give a file away; anyone else keeps the file as created.
  if (::fchown(Fd(h), like.owner, like.group) != 0) {
    (void)!::fchown(Fd(h), static_cast<uid_t>(-1), like.group);
  }
  if (sys::Chmod(Fd(h), like.mode & 0777U) != 0) return FromErrno(errno, "");
  return Status();
}

Status MarkIncomplete(Handle h) {
  if (sys::SetMark(Fd(h), kIncompleteMark, "1", 1) == 0 || errno == ENOTSUP) return Status();
  return FromErrno(errno, "");
}

Status ClearIncomplete(Handle h) {
  if (sys::RemoveMark(Fd(h), kIncompleteMark) == 0 || errno == ENODATA || errno == ENOTSUP) {
    return Status();
  }
  return FromErrno(errno, "");
}

bool IsMarkedIncomplete(Handle h) { return ::fgetxattr(Fd(h), kIncompleteMark, nullptr, 0) >= 0; }

// ---------------------------------------------------------------------------

namespace {

// Reports are short: written at once, as the child ends.
constexpr std::size_t kMostReport = 4096;
// The descriptors RunAgain gives the new process, by number.
constexpr int kGivenDirectory = 3;
constexpr int kGivenReport = 4;

// Closes every descriptor from 3 up but `a` and `b` (each -1, or 3 or more).
void CloseAllBut(int a, int b) {
  unsigned from = 3;
  for (int keep : {std::min(a, b), std::max(a, b)}) {
    if (keep < 3) continue;
    const auto k = static_cast<unsigned>(keep);
    if (k > from) ::close_range(from, k - 1, 0);
    from = k + 1;
  }
  ::close_range(from, ~0U, 0);
}

// In the child of RunAs: drops everything of the parent's but the pipes and
// `keep`, then every right but those of `as`. Returns only when all of that
// was done.
bool BecomeChild(const User& as, int out, int err, int report, int keep, pid_t parent) {
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
      ::dup2(err, STDERR_FILENO) < 0) {
    return false;
  }
  CloseAllBut(report, keep);
  // No terminal of its own: nothing can be pushed into the caller's input.
  (void)::setsid();
  std::vector<gid_t> groups;
  for (unsigned g : as.groups) groups.push_back(static_cast<gid_t>(g));
  if (::setgroups(groups.size(), groups.data()) != 0 ||
      ::setresgid(as.group, as.group, as.group) != 0 || ::setresuid(as.id, as.id, as.id) != 0) {
    return false;
  }
  uid_t ruid = 0;
  uid_t euid = 0;
  uid_t suid = 0;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != as.id || euid != as.id || suid != as.id) {
    return false;
  }
  if (as.id != 0 && ::setuid(0) == 0) return false;
  // Not to be traced or read through /proc by the user it now is, and gone
  // with the parent, which holds the lock.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != parent) {
    return false;
  }
  // The caller's environment is wiped, not only let go: what the child's
  // memory holds of it, its user could read were the child ever its tool.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::memset(*entry, 0, std::strlen(*entry));
  }
  ::clearenv();
  return true;
}

// Gives what is in `from` to `sink`; false at the end of `from`.
bool Relay(int from, const std::function<void(std::string_view)>& sink) {
  char buffer[65536];
  ssize_t n = ::read(from, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  sink(std::string_view(buffer, static_cast<std::size_t>(n)));
  return true;
}

// Writes all of `bytes` to `to`; a write that fails drops the rest, as the
// console does.
void WriteOn(int to, std::string_view bytes, bool* broken) {
  while (!*broken && !bytes.empty()) {
    ssize_t w = ::write(to, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      *broken = true;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
}

bool SameFile(int a, int b) {
  struct stat sa;
  struct stat sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Termination signals that came for this process, passed on to the child.
void PassSignalsOn(int signals, pid_t child) {
  signalfd_siginfo info{};
  while (::read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    if (info.ssi_signo != SIGCHLD) ::kill(child, static_cast<int>(info.ssi_signo));
  }
}

// The termination request noted for this process, passed on to the child
// once; `*passed` is the one passed last.
void PassNotedOn(pid_t child, int* passed) {
  const int noted = NotedTermination();
  if (noted == 0 || noted == *passed) return;
  ::kill(child, noted);
  *passed = noted;
}

// Says, in the child, that it could not become `id`.
void CannotActFor(unsigned id, int error) {
  const std::string message =
      "pixdim: cannot act for " + User::NameOf(id) + ": " + std::strerror(error) + "\n";
  (void)!::write(STDERR_FILENO, message.data(), message.size());
}

// True once the child has ended; a child stopped from outside is asked to
// end, and `*stopped` notes it.
bool Reaped(pid_t child, int* status, bool* stopped) {
  if (::waitpid(child, status, WNOHANG | WUNTRACED) != child) return false;
  if (!WIFSTOPPED(*status)) return true;
  *stopped = true;
  ::kill(child, SIGTERM);
  ::kill(child, SIGCONT);
  return false;
}

// Passes the termination signals that came on to the child (from `signals`
// when `signalled`, or as noted), and reaps it once it has ended.
bool PassOnAndReap(pid_t child, int signals, bool signalled, int* passed, int* status,
                   bool* stopped) {
  if (signals >= 0 && signalled) PassSignalsOn(signals, child);
  if (signals < 0) PassNotedOn(child, passed);
  return Reaped(child, status, stopped);
}

// Gives what the pipe polled in `fd` holds to `sink`; closes it at its end.
void RelayReady(pollfd* fd, const std::function<void(std::string_view)>& sink) {
  if (fd->fd >= 0 && fd->revents != 0 && !Relay(fd->fd, sink)) {
    CloseQuietly(fd->fd);
    fd->fd = -1;
  }
}

// The parent's side of a child: gives what it writes to `out` and `err` to
// `sink` (1 for output, 2 for errors) and what it writes to `report_pipe` to
// `*report`, passes termination signals on, and reaps it once it has closed
// all three (which it does by ending); its wait status. The signals come
// from `signals`, a signalfd, or where that is -1 (a process with threads),
// as noted for the process.
int RelayUntilEnd(pid_t child, int out, int err, int report_pipe,
                  const std::function<void(int, std::string_view)>& sink, int signals,
                  bool* stopped, std::string* report) {
  pollfd fds[4] = {
      {out, POLLIN, 0}, {err, POLLIN, 0}, {report_pipe, POLLIN, 0}, {signals, POLLIN, 0}};
  const std::function<void(std::string_view)> sinks[3] = {
      [&](std::string_view bytes) { sink(STDOUT_FILENO, bytes); },
      [&](std::string_view bytes) { sink(STDERR_FILENO, bytes); },
      [&](std::string_view bytes) {
        if (report->size() <= kMostReport) report->append(bytes);
      }};
  int status = 0;
  bool reaped = false;
  int passed = 0;
  while (fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0) {
    if (::poll(fds, 4, reaped ? -1 : 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 3; ++i) RelayReady(&fds[i], sinks[i]);
    if (!reaped) {
      reaped =
          PassOnAndReap(child, signals, (fds[3].revents & POLLIN) != 0, &passed, &status, stopped);
    }
  }
  for (int i = 0; i < 3; ++i) CloseQuietly(fds[i].fd);
  if (!reaped) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (report->size() > kMostReport) report->clear();
  return status;
}

void EndFrom(int status, bool stopped, std::string report, ChildEnd* end) {
  end->status = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  end->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  end->stopped = stopped;
  end->report = std::move(report);
}

// Pipes for a child's output, errors and report: read ends in [0], write
// ends in [1]; one pipe for output and errors when `one`.
struct ChildPipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int report[2] = {-1, -1};

  Status Make(bool one) {
    if (::pipe2(out, O_CLOEXEC) != 0 || (!one && ::pipe2(err, O_CLOEXEC) != 0) ||
        ::pipe2(report, O_CLOEXEC) != 0) {
      return FromErrno(errno, "");
    }
    return Status();
  }
  int err_end(bool one) const { return one ? out[1] : err[1]; }
  void CloseWriteEnds() {
    for (int* pipe : {out, err, report}) {
      CloseQuietly(pipe[1]);
      pipe[1] = -1;
    }
  }
  // The read ends, for RelayUntilEnd, which closes them.
  struct ReadEnds {
    int out;
    int err;
    int report;
  };
  ReadEnds TakeReadEnds() {
    const ReadEnds ends{out[0], err[0], report[0]};
    out[0] = err[0] = report[0] = -1;
    return ends;
  }
  ~ChildPipes() {
    for (int* pipe : {out, err, report}) {
      CloseQuietly(pipe[0]);
      CloseQuietly(pipe[1]);
    }
  }
  ChildPipes() = default;
  ChildPipes(const ChildPipes&) = delete;
  ChildPipes& operator=(const ChildPipes&) = delete;
};

// Gives a child's output and errors to this process's own, in their order.
std::function<void(int, std::string_view)> ToOwnOutput(bool one) {
  return [one, broken = std::make_shared<std::pair<bool, bool>>(false, false)](
             int stream, std::string_view bytes) {
    const bool error = stream == STDERR_FILENO && !one;
    WriteOn(error ? STDERR_FILENO : STDOUT_FILENO, bytes, error ? &broken->second : &broken->first);
  };
}

}  // namespace

Status RunAs(const User& as, const std::function<ChildEnd()>& work, ChildEnd* end,
             const Directory* keep) {
  // Output and errors that go to one file go through one pipe, so that their
  // order is kept; to two files, the order between them cannot be seen.
  const bool one = SameFile(STDOUT_FILENO, STDERR_FILENO);
  ChildPipes pipes;
  Status made = pipes.Make(one);
  if (!made.ok()) return made;
  sigset_t handled;
  sigemptyset(&handled);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&handled, sig);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &handled, &before);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!BecomeChild(as, pipes.out[1], pipes.err_end(one), pipes.report[1],
                     keep != nullptr ? keep->state().fd : -1, parent)) {
      CannotActFor(as.id, errno);
      ::_exit(1);
    }
    ChildEnd ended = work();
    if (ended.report.size() <= kMostReport) {
      (void)!::write(pipes.report[1], ended.report.data(), ended.report.size());
    }
    if (ended.signal != 0) EndBySignal(ended.signal);
    ::_exit(ended.status);
  }
  const int fork_error = errno;
  pipes.CloseWriteEnds();
  if (child < 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return FromErrno(fork_error, "");
  }
  const int signals = ::signalfd(-1, &handled, SFD_CLOEXEC | SFD_NONBLOCK);
  bool stopped = false;
  const auto [out, err, report_pipe] = pipes.TakeReadEnds();
  std::string report;
  const int status =
      RelayUntilEnd(child, out, err, report_pipe, ToOwnOutput(one), signals, &stopped, &report);
  CloseQuietly(signals);
  // Whatever came and was not passed on is no request of this process.
  timespec none{0, 0};
  while (::sigtimedwait(&handled, nullptr, &none) > 0) {
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  EndFrom(status, stopped, std::move(report), end);
  return Status();
}

Status RunAgain(const std::vector<std::string>& arguments, const Directory& directory,
                const ChildOutput& output, ChildEnd* end) {
  const bool one = SameFile(STDOUT_FILENO, STDERR_FILENO);
  ChildPipes pipes;
  Status made = pipes.Make(one);
  if (!made.ok()) return made;
  // Each given descriptor is first moved above the numbers they are given,
  // so that no move overwrites another that is still to come.
  const int from[] = {pipes.out[1], pipes.err_end(one), directory.state().fd, pipes.report[1]};
  int given[4] = {-1, -1, -1, -1};
  auto close_given = [&] {
    for (int fd : given) CloseQuietly(fd);
  };
  for (int i = 0; i < 4; ++i) {
    given[i] = ::fcntl(from[i], F_DUPFD_CLOEXEC, kGivenReport + 1);
    if (given[i] < 0) {
      const int e = errno;
      close_given();
      return FromErrno(e, "");
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const int numbers[] = {STDOUT_FILENO, STDERR_FILENO, kGivenDirectory, kGivenReport};
  for (int i = 0; i < 4; ++i) ::posix_spawn_file_actions_adddup2(&actions, given[i], numbers[i]);
  ::posix_spawn_file_actions_addclosefrom_np(&actions, kGivenReport + 1);
  // Signals as on a fresh start, whatever this thread blocks.
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> words = {"pixdim"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned =
      ::posix_spawn(&child, "/proc/self/exe", &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  close_given();
  pipes.CloseWriteEnds();
  if (spawned != 0) return FromErrno(spawned, "");
  bool stopped = false;
  const auto [out, err, report_pipe] = pipes.TakeReadEnds();
  std::string report;
  const int status = RelayUntilEnd(
      child, out, err, report_pipe,
      [&](int stream, std::string_view bytes) { output(stream == STDERR_FILENO && !one, bytes); },
      -1, &stopped, &report);
  EndFrom(status, stopped, std::move(report), end);
  return Status();
}

Status TakeOverDirectory(unsigned maker, const std::string& path, std::shared_ptr<Directory>* out) {
  struct stat directory;
  struct stat report;
  if (::fstat(kGivenDirectory, &directory) != 0 || !S_ISDIR(directory.st_mode) ||
      ::fstat(kGivenReport, &report) != 0 || !S_ISFIFO(report.st_mode)) {
    return Status::Failure(ErrorKind::kNotFound, "", "not started by pixdim");
  }
  // Its maker holds the lock the work needs: without it, no work. Asked
  // again once set, for a maker that ended in between.
  const auto made_by_maker = [maker] { return ::getppid() == static_cast<pid_t>(maker); };
  if (!made_by_maker()) return Status::Failure(ErrorKind::kNotFound, "", "not started by pixdim");
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || !made_by_maker()) {
    (void)::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0);
    return Status::Failure(ErrorKind::kNotFound, "", "its maker is gone");
  }
  const int flags = ::fcntl(kGivenDirectory, F_GETFL);
  (void)::fcntl(kGivenDirectory, F_SETFD, FD_CLOEXEC);
  (void)::fcntl(kGivenReport, F_SETFD, FD_CLOEXEC);
  *out = MakeDirectory(kGivenDirectory, flags >= 0 && (flags & O_PATH) == 0, path,
                       InfoFrom(directory), nullptr, ::geteuid());
  return Status();
}

void ReportToMaker(std::string_view report) {
  if (report.size() <= kMostReport) (void)!::write(kGivenReport, report.data(), report.size());
}

unsigned ProcessId() { return static_cast<unsigned>(::getpid()); }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

bool WriteStdout(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = sys::Write(STDOUT_FILENO, data, size);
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

std::string_view ManualLocation() { return "man pixdim"; }

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

// ---------------------------------------------------------------------------

namespace {

extern "C" void OnTermination(int signal) { NoteTermination(signal); }

}  // namespace

void InstallSignalHandlers() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGQUIT, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = OnTermination;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGHUP, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void EndBySignal(int signal) {
  ::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

// A probe's blocks are 8 KiB, and its calls shallow: this leaves room under
// the sanitizers too. The C library keeps 40 MiB of stacks for new threads,
// so the 256 workers of a run that waits on a file server are all kept.
constexpr std::size_t kThreadStack = std::size_t{128} << 10;

struct Thread::State {
  std::function<void()> work;
  pthread_t id{};
};

Thread::Thread() = default;
Thread::~Thread() { Join(); }
Thread::Thread(Thread&& other) noexcept = default;

Status Thread::Start(std::function<void()> work) {
  auto state = std::make_unique<State>();
  state->work = std::move(work);
  pthread_attr_t attributes;
  int err = ::pthread_attr_init(&attributes);
  if (err != 0) return FromErrno(err, "");
  err = ::pthread_attr_setstacksize(&attributes, kThreadStack);
  if (err == 0) {
    err = ::pthread_create(
        &state->id, &attributes,
        [](void* started) -> void* {
          static_cast<State*>(started)->work();
          return nullptr;
        },
        state.get());
  }
  ::pthread_attr_destroy(&attributes);
  if (err != 0) return FromErrno(err, "");
  state_ = std::move(state);
  return {};
}

bool Thread::started() const { return state_ != nullptr; }

void Thread::Join() {
  if (!state_) return;
  ::pthread_join(state_->id, nullptr);
  state_.reset();
}

}  // namespace pixdim::host

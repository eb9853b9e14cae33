// The system calls of the host layer, for the test build of the tool: each
// is made as in the product, but one chosen call fails instead.
//
//   PIXDIM_FAULT_AT=k          the k-th call fails
//   PIXDIM_FAULT_ON="OP NAME N" the N-th call OP on the file NAME fails; a
//                              NAME ending in "*" stands for every name that
//                              begins with what comes before it (the run's
//                              temporary files have a random part)
//   PIXDIM_FAULT_LOG=PATH      receives "OP NAME" of the call that failed, or
//                              "none COUNT" when the run made fewer calls
//   PIXDIM_FAULT_TRACE=PATH    receives "OP NAME" of every call, in order
//
// The calls of all threads are counted, in the order they come: with workers
// probing images that order changes from one run to the next, and only
// PIXDIM_FAULT_ON names the same call every time.
//
// OP is open, read (at an offset too), write, seek, fsync, close, rename,
// unlink, chmod, truncate, lock, mark or unmark; NAME is the name the file was opened by
// (the last component), "<stdout>" for standard output, "LOCK" for the runs'
// lock (whose name holds a directory's device and inode). A failing call does
// nothing and sets EIO (ENOSPC for a write), except close, which closes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "host/posix_calls.h"

namespace pixdim::host::sys {
namespace {

class Faults {
 public:
  Faults() {
    if (const char* at = std::getenv("PIXDIM_FAULT_AT")) target_ = std::atol(at);
    if (const char* on = std::getenv("PIXDIM_FAULT_ON")) {
      std::string wanted = on;
      std::size_t first = wanted.find(' ');
      std::size_t last = wanted.rfind(' ');
      if (first != std::string::npos && last > first) {
        on_op_ = wanted.substr(0, first);
        on_name_ = wanted.substr(first + 1, last - first - 1);
        on_count_ = std::atol(wanted.c_str() + last + 1);
      }
    }
    if (const char* log = std::getenv("PIXDIM_FAULT_LOG")) log_ = log;
    if (const char* trace = std::getenv("PIXDIM_FAULT_TRACE")) trace_ = trace;
    names_[STDOUT_FILENO] = "<stdout>";
  }

  ~Faults() {
    if (fired_ || log_.empty()) return;
    if (FILE* out = std::fopen(log_.c_str(), "w")) {
      std::fprintf(out, "none %ld\n", count_);
      std::fclose(out);
    }
  }

  // True when this call is the one to fail.
  bool Fail(const char* op, const std::string& name) {
    std::lock_guard<std::mutex> hold(mutex_);
    ++count_;
    if (!trace_.empty()) {
      if (FILE* out = std::fopen(trace_.c_str(), "a")) {
        std::fprintf(out, "%s %s\n", op, name.c_str());
        std::fclose(out);
      }
    }
    bool hit = false;
    if (!fired_ && target_ > 0 && count_ == target_) hit = true;
    if (!fired_ && on_count_ > 0 && op == on_op_ && Matches(name) && ++seen_ == on_count_) {
      hit = true;
    }
    if (!hit) return false;
    fired_ = true;
    if (!log_.empty()) {
      if (FILE* out = std::fopen(log_.c_str(), "w")) {
        std::fprintf(out, "%s %s\n", op, name.c_str());
        std::fclose(out);
      }
    }
    return true;
  }

  bool Matches(const std::string& name) const {
    if (!on_name_.empty() && on_name_.back() == '*') {
      return name.starts_with(std::string_view(on_name_).substr(0, on_name_.size() - 1));
    }
    return name == on_name_;
  }

  bool FailOn(const char* op, int fd) {
    std::string name;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = names_.find(fd);
      name = it == names_.end() ? "<fd " + std::to_string(fd) + ">" : it->second;
    }
    return Fail(op, name);
  }

  void Remember(int fd, const char* name) {
    std::string base = name;
    std::size_t slash = base.rfind('/');
    if (slash != std::string::npos && slash + 1 < base.size()) base = base.substr(slash + 1);
    std::lock_guard<std::mutex> hold(mutex_);
    names_[fd] = base;
  }

  void Forget(int fd) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fd != STDOUT_FILENO) names_.erase(fd);
  }

 private:
  std::mutex mutex_;
  long target_ = 0;
  std::string on_op_;
  std::string on_name_;
  long on_count_ = 0;
  long seen_ = 0;
  long count_ = 0;
  bool fired_ = false;
  std::string log_;
  std::string trace_;
  std::map<int, std::string> names_;
};

Faults& TheFaults() {
  static Faults faults;
  return faults;
}

int Failed(int error) {
  errno = error;
  return -1;
}

}  // namespace

int OpenAt(int directory, const char* name, int flags, mode_t mode) {
  const char* shown = std::string_view(name).ends_with(".lock") ? "LOCK" : name;
  if (TheFaults().Fail("open", shown)) return Failed(EIO);
  int fd = ::openat(directory, name, flags, mode);
  if (fd >= 0) TheFaults().Remember(fd, shown);
  return fd;
}

ssize_t Read(int fd, void* buffer, std::size_t size) {
  if (TheFaults().FailOn("read", fd)) return Failed(EIO);
  return ::read(fd, buffer, size);
}

// A read all the same: the trace and the faults name it so.
ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
  if (TheFaults().FailOn("read", fd)) return Failed(EIO);
  return ::pread(fd, buffer, size, offset);
}

ssize_t Write(int fd, const void* data, std::size_t size) {
  if (TheFaults().FailOn("write", fd)) return Failed(ENOSPC);
  return ::write(fd, data, size);
}

off_t Seek(int fd, off_t offset, int whence) {
  if (TheFaults().FailOn("seek", fd)) return Failed(EIO);
  return ::lseek(fd, offset, whence);
}

int Sync(int fd) {
  if (TheFaults().FailOn("fsync", fd)) return Failed(EIO);
  return ::fsync(fd);
}

int Close(int fd) {
  bool fail = TheFaults().FailOn("close", fd);
  TheFaults().Forget(fd);
  int rc = ::close(fd);
  return fail ? Failed(EIO) : rc;
}

int RenameAt(int directory, const char* from, const char* to) {
  if (TheFaults().Fail("rename", to)) return Failed(EIO);
  return ::renameat(directory, from, directory, to);
}

int UnlinkAt(int directory, const char* name) {
  if (TheFaults().Fail("unlink", name)) return Failed(EIO);
  return ::unlinkat(directory, name, 0);
}

int Chmod(int fd, mode_t mode) {
  if (TheFaults().FailOn("chmod", fd)) return Failed(EIO);
  return ::fchmod(fd, mode);
}

int Truncate(int fd, off_t size) {
  if (TheFaults().FailOn("truncate", fd)) return Failed(EIO);
  return ::ftruncate(fd, size);
}

int Lock(int fd, int operation) {
  if (TheFaults().FailOn("lock", fd)) return Failed(EIO);
  return ::flock(fd, operation);
}

int SetMark(int fd, const char* name, const void* value, std::size_t size) {
  if (TheFaults().FailOn("mark", fd)) return Failed(EIO);
  return ::fsetxattr(fd, name, value, size, 0);
}

int RemoveMark(int fd, const char* name) {
  if (TheFaults().FailOn("unmark", fd)) return Failed(EIO);
  return ::fremovexattr(fd, name);
}

}  // namespace pixdim::host::sys

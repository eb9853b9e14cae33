/*
 * Forwards each call straight to the host and hands back its result as it is: -1 with errno set on
 * failure, short reads and writes and EINTR left to the caller.
 */
#include "host/posix_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace pixdim::host::sys {

// `mode` counts only when `flags` may create a file, and the umask still narrows it.
int OpenAt(int directory, const char* name, int flags, mode_t mode) {
  return ::openat(directory, name, flags, mode);
}
ssize_t Read(int fd, void* buffer, std::size_t size) { return ::read(fd, buffer, size); }
// Leaves the descriptor's file offset alone, unlike Read.
ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset) {
  return ::pread(fd, buffer, size, offset);
}
ssize_t Write(int fd, const void* data, std::size_t size) { return ::write(fd, data, size); }
off_t Seek(int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); }
int Sync(int fd) { return ::fsync(fd); }
int Close(int fd) { return ::close(fd); }
// One directory serves both names, so a file cannot move to another; an existing `to` is replaced
// atomically.
int RenameAt(int directory, const char* from, const char* to) {
  return ::renameat(directory, from, directory, to);
}
// With flags 0 a directory is refused, not removed.
int UnlinkAt(int directory, const char* name) { return ::unlinkat(directory, name, 0); }
int Chmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }
int Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }
int Lock(int fd, int operation) { return ::flock(fd, operation); }
// Flags 0 create the attribute or replace its value.
int SetMark(int fd, const char* name, const void* value, std::size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}
int RemoveMark(int fd, const char* name) { return ::fremovexattr(fd, name); }

}  // namespace pixdim::host::sys

// The system calls of host_posix.cpp whose failure the run must survive,
// behind one seam: posix_calls.cpp makes them directly, and the test build
// links a variant that fails a chosen one (tests/support/faulty_posix_calls.cpp).
// Each returns what the system call returns, with errno set on failure.
#ifndef PIXDIM_HOST_POSIX_CALLS_H_
#define PIXDIM_HOST_POSIX_CALLS_H_

#include <sys/types.h>

#include <cstddef>

namespace pixdim::host::sys {

int OpenAt(int directory, const char* name, int flags, mode_t mode);
ssize_t Read(int fd, void* buffer, std::size_t size);
ssize_t ReadAt(int fd, void* buffer, std::size_t size, off_t offset);
ssize_t Write(int fd, const void* data, std::size_t size);
off_t Seek(int fd, off_t offset, int whence);
int Sync(int fd);
int Close(int fd);
int RenameAt(int directory, const char* from, const char* to);
int UnlinkAt(int directory, const char* name);
int Chmod(int fd, mode_t mode);
int Truncate(int fd, off_t size);
int Lock(int fd, int operation);
int SetMark(int fd, const char* name, const void* value, std::size_t size);
int RemoveMark(int fd, const char* name);

}  // namespace pixdim::host::sys

#endif  // PIXDIM_HOST_POSIX_CALLS_H_

// Byte sources for the tests of the picture decoders: one that records
// every read it is asked for, one that reads a file at an offset, and one
// that fails on a chosen call.
#ifndef PIXDIM_TESTS_SUPPORT_PICTURE_SOURCES_H_
#define PIXDIM_TESTS_SUPPORT_PICTURE_SOURCES_H_

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "probe/byte_source.h"

namespace pixdim::testing {

// Passes reads on to another source and keeps each one: where, how much was
// asked and how much came back. With `piece` set, gives at most that many
// bytes a call, as a read may.
class RecordingSource : public ByteSource {
 public:
  struct Call {
    std::uint64_t offset = 0;
    std::size_t asked = 0;
    std::size_t got = 0;
  };

  explicit RecordingSource(ByteSource& inner, std::size_t piece = 0)
      : inner_(inner), piece_(piece) {}

  host::Status ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                      std::size_t* got) override {
    const std::size_t asked = piece_ == 0 ? size : std::min(size, piece_);
    host::Status status = inner_.ReadAt(offset, buffer, asked, got);
    calls_.push_back({offset, size, status.ok() ? *got : 0});
    return status;
  }

  const std::vector<Call>& calls() const { return calls_; }
  // The furthest offset any call asked to read up to.
  std::uint64_t furthest_asked() const {
    std::uint64_t end = 0;
    for (const Call& c : calls_) end = std::max(end, c.offset + c.asked);
    return end;
  }

 private:
  ByteSource& inner_;
  std::size_t piece_;
  std::vector<Call> calls_;
};

// Fails the call numbered `failing` (from 1) and every call after it.
class FailingSource : public ByteSource {
 public:
  FailingSource(ByteSource& inner, unsigned failing) : inner_(inner), failing_(failing) {}

  host::Status ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                      std::size_t* got) override {
    *got = 0;
    if (++calls_ >= failing_) {
      return host::Status::Failure(host::ErrorKind::kOther, "PICTURE", "Input/output error");
    }
    return inner_.ReadAt(offset, buffer, size, got);
  }

 private:
  ByteSource& inner_;
  unsigned failing_;
  unsigned calls_ = 0;
};

// A file read with pread, as the host will read pictures.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileSource() override {
    if (fd_ >= 0) ::close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  bool opened() const { return fd_ >= 0; }

  host::Status ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                      std::size_t* got) override {
    *got = 0;
    ssize_t n = 0;
    do {
      n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return host::Status::Failure(host::ErrorKind::kOther, path_, std::strerror(errno));
    *got = static_cast<std::size_t>(n);
    return {};
  }

 private:
  std::string path_;
  int fd_;
};

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_PICTURE_SOURCES_H_

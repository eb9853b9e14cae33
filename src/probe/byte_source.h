// Where a probe reads a file's bytes, and the reader that keeps what it reads
// within bounds.
//
// A ByteSource reads at an offset (pread, ReadFile at an offset, memory);
// the reader on top of it hands a decoder blocks of at most kBlockSize bytes,
// never a byte at or past kReadLimit and never more than kReadLimit bytes in
// all, and counts what it asked for and got. Its buffers are its own: no
// read allocates, whatever a file's header says.
#ifndef PIXDIM_PROBE_BYTE_SOURCE_H_
#define PIXDIM_PROBE_BYTE_SOURCE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/host.h"
#include "host/status.h"

namespace pixdim {

inline constexpr std::size_t kBlockSize = 4096;
inline constexpr std::uint64_t kReadLimit = std::uint64_t{1} << 20;

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes at `offset` into `buffer`; *got is 0 only at
  // the end of the file (or past it).
  virtual host::Status ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                              std::size_t* got) = 0;
};

// The bytes of a file held in memory; they must outlive the source.
class MemorySource : public ByteSource {
 public:
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  host::Status ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                      std::size_t* got) override;

 private:
  std::string_view bytes_;
};

// The bytes of an open host file; the file stays the caller's.
class FileSource : public ByteSource {
 public:
  explicit FileSource(host::Handle file) : file_(file) {}
  host::Status ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                      std::size_t* got) override;

 private:
  host::Handle file_;
};

struct ReadCounts {
  unsigned blocks = 0;  // reads a decoder asked for, the first block included
  std::uint64_t bytes_asked = 0;
  std::uint64_t bytes_read = 0;
};

class BlockReader {
 public:
  explicit BlockReader(ByteSource& source) : source_(source) {}
  ~BlockReader();
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Reads the first block: up to `size` bytes (at most kBlockSize) from
  // offset 0. Once only.
  void ReadFirst(std::size_t size);
  // The bytes of the first block, as many as the file had.
  std::string_view first() const { return {first_.data(), first_size_}; }
  // True when the file ends within the first block (it held fewer bytes
  // than were asked for).
  bool first_holds_whole_file() const { return first_whole_; }

  // Reads up to `size` bytes (at most kBlockSize) at `offset`: fewer at the
  // end of the file, at kReadLimit or once kReadLimit bytes have been asked
  // for in all, and none after a failure. The bytes stay valid until the
  // next Read; first() is not touched.
  std::string_view Read(std::uint64_t offset, std::size_t size);

  const ReadCounts& counts() const { return counts_; }
  // Ok, or the first read that failed.
  const host::Status& failure() const { return failure_; }

 private:
  // Reads up to `size` bytes at `offset`, within the bounds, into `into`.
  std::size_t Fill(std::uint64_t offset, std::size_t size, char* into);

  ByteSource& source_;
  // Not cleared: only what a read filled is ever handed out (and under
  // AddressSanitizer the rest is marked unreadable).
  std::array<char, kBlockSize> first_;
  std::array<char, kBlockSize> more_;
  std::size_t first_size_ = 0;
  bool first_whole_ = false;
  ReadCounts counts_;
  host::Status failure_;
};

}  // namespace pixdim

#endif  // PIXDIM_PROBE_BYTE_SOURCE_H_

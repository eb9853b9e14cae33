/*
 * Gives decoders the bytes of a file, from memory or an open host file, within fixed bounds.
 * ReadFirst and Read both go through Fill, which clamps the request, repeats short reads, counts
 * them and keeps the first failure, after which the source is not asked again. Each has its own
 * buffer, so a view of the first block survives later reads.
 */
#include "probe/byte_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

// Under AddressSanitizer the part of a buffer that no read filled is marked
// unaddressable, so that a decoder that looks past the bytes it was given
// is caught where it does.
#if defined(__SANITIZE_ADDRESS__)
#define PIXDIM_MARK_UNREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PIXDIM_MARK_UNREAD 1
#endif
#endif
#ifdef PIXDIM_MARK_UNREAD
#include <sanitizer/asan_interface.h>
#endif

namespace pixdim {
namespace {

void MarkUnread(const char* from, std::size_t size) {
#ifdef PIXDIM_MARK_UNREAD
  ASAN_POISON_MEMORY_REGION(from, size);
#else
  (void)from;
  (void)size;
#endif
}

void MarkUsable(const char* from, std::size_t size) {
#ifdef PIXDIM_MARK_UNREAD
  ASAN_UNPOISON_MEMORY_REGION(from, size);
#else
  (void)from;
  (void)size;
#endif
}

}  // namespace

host::Status MemorySource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                                  std::size_t* got) {
  *got = 0;
  // At or past the end is success with nothing got; returning here also keeps the subtraction
  // below from wrapping.
  if (offset >= bytes_.size()) return {};
  *got = std::min<std::size_t>(size, bytes_.size() - static_cast<std::size_t>(offset));
  if (*got > 0) std::memcpy(buffer, bytes_.data() + offset, *got);
  return {};
}

host::Status FileSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                                std::size_t* got) {
  return host::ReadAt(file_, offset, buffer, size, got);
}

BlockReader::~BlockReader() {
  // The buffers live on the caller's stack, which must be usable again.
  MarkUsable(first_.data(), first_.size());
  MarkUsable(more_.data(), more_.size());
}

void BlockReader::ReadFirst(std::size_t size) {
  size = std::min(size, kBlockSize);
  first_size_ = Fill(0, size, first_.data());
  // A failed read comes up short too, and must not pass for the end of the file.
  first_whole_ = failure_.ok() && first_size_ < size;
}

std::string_view BlockReader::Read(std::uint64_t offset, std::size_t size) {
  return {more_.data(), Fill(offset, size, more_.data())};
}

std::size_t BlockReader::Fill(std::uint64_t offset, std::size_t size, char* into) {
  // An earlier fill may have marked the tail unread, and the source is about to write there.
  MarkUsable(into, kBlockSize);
  size = std::min(size, kBlockSize);
  if (!failure_.ok() || offset >= kReadLimit) size = 0;
  // With 1000 bytes of the total left, a request for 4096 becomes 1000. Past the limit the first
  // difference wraps, but size is already 0 and stays the minimum.
  size = static_cast<std::size_t>(
      std::min<std::uint64_t>({size, kReadLimit - offset, kReadLimit - counts_.bytes_asked}));
  std::size_t held = 0;
  if (size > 0) {
    ++counts_.blocks;
    counts_.bytes_asked += size;
    while (held < size) {
      std::size_t got = 0;
      host::Status read = source_.ReadAt(offset + held, into + held, size - held, &got);
      if (!read.ok()) {
        // Bytes got before the failure are still counted and returned.
        failure_ = std::move(read);
        break;
      }
      if (got == 0) break;
      held += std::min(got, size - held);
    }
    counts_.bytes_read += held;
  }
  MarkUnread(into + held, kBlockSize - held);
  return held;
}

}  // namespace pixdim

// Bytes tested eight at a time, so that the hot loops over a list's lines
// and names need not look at each byte.
//
// A test sets the high bit of each byte of a word that passes it. A byte
// right above one that passes may be flagged too (the borrow of the
// subtraction runs upwards), never one below it: so whether any byte
// passes is exact, and so is which one passes first, where the first byte
// is the lowest (FirstFlagged, on a little-endian host only).
#ifndef PIXDIM_TEXT_BYTE_SCAN_H_
#define PIXDIM_TEXT_BYTE_SCAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pixdim::scan {

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;
inline constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The eight bytes from `p`, which need not be aligned.
inline std::uint64_t WordAt(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The bytes below `limit`, which is at most 0x80.
constexpr std::uint64_t Below(std::uint64_t word, unsigned limit) {
  return (word - kEveryByte * limit) & ~word & kHighBits;
}

// The bytes equal to `c`.
constexpr std::uint64_t Equal(std::uint64_t word, unsigned char c) {
  return Below(word ^ (kEveryByte * c), 1);
}

// The index in its word of the first byte flagged, `flags` not 0.
inline std::size_t FirstFlagged(std::uint64_t flags) {
  return static_cast<std::size_t>(std::countr_zero(flags)) / 8;
}

}  // namespace pixdim::scan

#endif  // PIXDIM_TEXT_BYTE_SCAN_H_

#include "probe/picture_tag.h"

#include <cstddef>

namespace pixdim {
namespace {

// What a GIF header holds: signature, version, the logical screen's width,
// height and packed byte.
constexpr std::size_t kHeaderSize = 11;

}  // namespace

std::string FormatResolutionTag(unsigned width, unsigned height, unsigned colour_bits) {
  return FormatPictureTag(width, height, std::uint64_t{1} << colour_bits);
}

std::string FormatPictureTag(unsigned width, unsigned height, std::uint64_t colours) {
  constexpr std::uint64_t kKilo = 1024;
  constexpr std::uint64_t kMega = kKilo * kKilo;
  // Once for every image tagged, so made in place: "[", three numbers of at
  // most 20 digits each, two "x", a unit and "]".
  char text[72];
  std::size_t size = 0;
  auto number = [&](std::uint64_t value) {
    std::size_t count = value < 10 ? 1 : value < 100 ? 2 : value < 1000 ? 3 : 4;
    for (std::uint64_t rest = value / 10000; rest != 0; rest /= 10) ++count;
    // Two digits at a time, from the last.
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    std::size_t at = size + count;
    size = at;
    while (value >= 100) {
      const std::size_t pair = static_cast<std::size_t>(value % 100) * 2;
      value /= 100;
      text[--at] = kPairs[pair + 1];
      text[--at] = kPairs[pair];
    }
    if (value >= 10) {
      text[--at] = kPairs[value * 2 + 1];
      text[--at] = kPairs[value * 2];
    } else {
      text[--at] = static_cast<char>('0' + value);
    }
  };
  text[size++] = '[';
  number(width);
  text[size++] = 'x';
  number(height);
  text[size++] = 'x';
  if (colours <= 65536) {
    number(colours);
  } else if (colours % kMega == 0) {
    number(colours / kMega);
    text[size++] = 'M';
  } else {
    number(colours / kKilo + (colours % kKilo >= kKilo / 2 ? 1 : 0));
    text[size++] = 'K';
  }
  text[size++] = ']';
  return std::string(text, size);
}

std::optional<std::string> TagFromHeader(std::string_view header) {
  if (header.size() < kHeaderSize || header.substr(0, 3) != "GIF") return std::nullopt;
  auto byte = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(header[i]));
  };
  unsigned width = byte(6) | (byte(7) << 8);
  unsigned height = byte(8) | (byte(9) << 8);
  unsigned colour_bits = (byte(10) & 0x07U) + 1;
  return FormatResolutionTag(width, height, colour_bits);
}

}  // namespace pixdim

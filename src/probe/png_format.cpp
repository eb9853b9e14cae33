// PNG: the signature, then the IHDR chunk, which must come first: 33 bytes.
#include <array>

#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::string_view kSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::size_t kHeaderEnd = 33;  // signature, IHDR's length, type, 13 bytes, CRC

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (char byte : bytes) c = kCrcTable[(c ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

// The depths each colour type allows; 0 for a colour type there is not.
bool DepthAllowed(unsigned colour_type, unsigned depth) {
  switch (colour_type) {
    case 0:  // grey
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:  // palette
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:  // truecolour
    case 4:  // grey and alpha
    case 6:  // truecolour and alpha
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

class PngDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kPng; }
  std::size_t first_block_size() const override { return kHeaderEnd; }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    std::string_view b = reader.first();
    if (!Holds(b, 0, kSignature.substr(0, 4))) return Verdict::kNotThisFormat;
    // A signature whose line ends were changed on the way is a damaged PNG.
    if (!Holds(b, 0, kSignature) || b.size() < kHeaderEnd) return Verdict::kInvalid;
    if (Be32(b, 8) != 13 || !Holds(b, 12, "IHDR")) return Verdict::kInvalid;
    if (Crc32(b.substr(12, 17)) != Be32(b, 29)) return Verdict::kInvalid;
    const std::uint32_t width = Be32(b, 16);
    const std::uint32_t height = Be32(b, 20);
    const unsigned depth = Byte(b, 24);
    const unsigned colour_type = Byte(b, 25);
    if (width == 0 || height == 0 || width > 0x7FFFFFFFU || height > 0x7FFFFFFFU) {
      return Verdict::kInvalid;
    }
    // Compression and filter method 0 are the only ones; interlace 0 or 1.
    if (!DepthAllowed(colour_type, depth) || Byte(b, 26) != 0 || Byte(b, 27) != 0 ||
        Byte(b, 28) > 1) {
      return Verdict::kInvalid;
    }
    const bool truecolour = colour_type == 2 || colour_type == 6;
    *picture = {width, height, truecolour ? kTrueColour : std::uint32_t{1} << depth};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Png() {
  static const PngDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

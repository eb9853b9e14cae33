// BMP: "BM", the 14-byte file header, then an information header whose size
// tells its kind: BITMAPCOREHEADER (12 bytes, 16-bit sizes), the OS/2 2.x
// headers (16 or 64) and BITMAPINFOHEADER and its successors (40, 52, 56,
// 108, 124), with signed sizes, a negative height meaning top-down rows.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kLargestHeader = 124;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kAlphaBitfields = 6,
};

bool IsPowerOfTwoDepth(unsigned bits) { return bits == 1 || bits == 4 || bits == 8; }

// The compressions a Windows header may name, each with the depths it
// allows; JPEG and PNG inside a BMP and the CMYK forms are left to others.
bool CompressionAllowed(std::uint32_t compression, unsigned bits) {
  switch (compression) {
    case kRgb:
      return true;
    case kRle8:
      return bits == 8;
    case kRle4:
      return bits == 4;
    case kBitfields:
    case kAlphaBitfields:
      return bits == 16 || bits == 32;
    default:
      return false;
  }
}

std::uint32_t ColoursOf(unsigned bits) {
  if (bits <= 8) return std::uint32_t{1} << bits;
  return bits == 16 ? 65536U : kTrueColour;
}

class BmpDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kBmp; }
  std::size_t first_block_size() const override { return kFileHeader + kLargestHeader; }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    std::string_view b = reader.first();
    if (!Holds(b, 0, "BM")) return Verdict::kNotThisFormat;
    if (b.size() < kFileHeader + 4) return Verdict::kInvalid;
    const std::uint32_t header = Le32(b, kFileHeader);
    if (header != 12 && header != 16 && header != 40 && header != 52 && header != 56 &&
        header != 64 && header != 108 && header != 124) {
      return Verdict::kInvalid;
    }
    if (b.size() < kFileHeader + header) return Verdict::kInvalid;
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned planes = 0;
    unsigned bits = 0;
    if (header == 12) {
      width = Le16(b, 18);
      height = Le16(b, 20);
      planes = Le16(b, 22);
      bits = Le16(b, 24);
      if (!IsPowerOfTwoDepth(bits) && bits != 24) return Verdict::kInvalid;
    } else {
      width = static_cast<std::int32_t>(Le32(b, 18));
      height = static_cast<std::int32_t>(Le32(b, 22));
      planes = Le16(b, 26);
      bits = Le16(b, 28);
      if (header == 16 || header == 64) {
        // OS/2's own compressions are numbered apart; its depths are the
        // core header's.
        if (!IsPowerOfTwoDepth(bits) && bits != 24) return Verdict::kInvalid;
      } else {
        if (!IsPowerOfTwoDepth(bits) && bits != 2 && bits != 16 && bits != 24 && bits != 32) {
          return Verdict::kInvalid;
        }
        const std::uint32_t compression = Le32(b, 30);
        if (!CompressionAllowed(compression, bits)) return Verdict::kInvalid;
        // Run-length rows are always bottom-up.
        if (height < 0 && (compression == kRle8 || compression == kRle4)) {
          return Verdict::kInvalid;
        }
      }
    }
    if (height < 0) height = -height;
    if (planes != 1 || width <= 0 || height == 0 || height > 0x7FFFFFFF) return Verdict::kInvalid;
    *picture = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                ColoursOf(bits)};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Bmp() {
  static const BmpDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

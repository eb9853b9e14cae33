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

enum class Kind { kUnknown, kCore, kOs2, kWindows };

Kind KindOf(std::uint32_t header_size) {
  switch (header_size) {
    case 12:
      return Kind::kCore;
    case 16:
    case 64:
      return Kind::kOs2;
    case 40:
    case 52:
    case 56:
    case 108:
    case 124:
      return Kind::kWindows;
    default:
      return Kind::kUnknown;
  }
}

struct Fields {
  std::int64_t width = 0;
  std::int64_t height = 0;  // negative: top-down
  unsigned planes = 0;
  unsigned bits = 0;
  std::uint32_t compression = kRgb;  // of a Windows header
};

Fields ReadFields(std::string_view b, Kind kind) {
  Fields f;
  if (kind == Kind::kCore) {
    f.width = Le16(b, 18);
    f.height = Le16(b, 20);
    f.planes = Le16(b, 22);
    f.bits = Le16(b, 24);
    return f;
  }
  f.width = static_cast<std::int32_t>(Le32(b, 18));
  f.height = static_cast<std::int32_t>(Le32(b, 22));
  f.planes = Le16(b, 26);
  f.bits = Le16(b, 28);
  // OS/2's compressions are numbered apart from Windows' and change nothing
  // here.
  if (kind == Kind::kWindows) f.compression = Le32(b, 30);
  return f;
}

// The core and OS/2 headers know 1, 4, 8 and 24 bits; Windows adds 2
// (Windows CE), 16 and 32.
bool DepthAllowed(Kind kind, unsigned bits) {
  if (bits == 1 || bits == 4 || bits == 8 || bits == 24) return true;
  return kind == Kind::kWindows && (bits == 2 || bits == 16 || bits == 32);
}

// The compressions a Windows header may name, each with the depths it
// allows; run-length rows are always bottom-up. JPEG and PNG inside a BMP
// and the CMYK forms are left to others.
bool CompressionAllowed(const Fields& f) {
  switch (f.compression) {
    case kRgb:
      return true;
    case kRle8:
      return f.bits == 8 && f.height > 0;
    case kRle4:
      return f.bits == 4 && f.height > 0;
    case kBitfields:
    case kAlphaBitfields:
      return f.bits == 16 || f.bits == 32;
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
    // "BM" alone starts many a text: a BMP also has a header size it knows.
    if (!Holds(b, 0, "BM") || b.size() < kFileHeader + 4) return Verdict::kNotThisFormat;
    const std::uint32_t header = Le32(b, kFileHeader);
    const Kind kind = KindOf(header);
    if (kind == Kind::kUnknown) return Verdict::kNotThisFormat;
    if (b.size() < kFileHeader + header) return Verdict::kInvalid;
    Fields f = ReadFields(b, kind);
    if (!DepthAllowed(kind, f.bits) || !CompressionAllowed(f)) return Verdict::kInvalid;
    const std::int64_t height = f.height < 0 ? -f.height : f.height;
    if (f.planes != 1 || f.width <= 0 || height == 0 || height > 0x7FFFFFFF) {
      return Verdict::kInvalid;
    }
    *picture = {static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(height),
                ColoursOf(f.bits)};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Bmp() {
  static const BmpDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

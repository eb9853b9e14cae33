// PCX: ZSoft's 128-byte header: the manufacturer byte 0x0A, a version, run-
// length encoding 1, bits per pixel in each plane, the window's corners,
// the number of planes and the bytes of each plane's line.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kHeaderSize = 128;

bool VersionKnown(unsigned version) { return version == 0 || (version >= 2 && version <= 5); }

class PcxDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kPcx; }
  std::size_t first_block_size() const override { return kHeaderSize; }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    std::string_view b = reader.first();
    if (b.size() < 3 || Byte(b, 0) != 0x0A || !VersionKnown(Byte(b, 1)) || Byte(b, 2) != 1) {
      return Verdict::kNotThisFormat;
    }
    if (b.size() < kHeaderSize) return Verdict::kInvalid;
    const unsigned bits = Byte(b, 3);
    const std::uint32_t x_min = Le16(b, 4);
    const std::uint32_t y_min = Le16(b, 6);
    const std::uint32_t x_max = Le16(b, 8);
    const std::uint32_t y_max = Le16(b, 10);
    const unsigned planes = Byte(b, 65);
    const std::uint32_t line_bytes = Le16(b, 66);
    if (x_max < x_min || y_max < y_min) return Verdict::kInvalid;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return Verdict::kInvalid;
    if (planes < 1 || planes > 4) return Verdict::kInvalid;
    const std::uint32_t width = x_max - x_min + 1;
    const std::uint32_t height = y_max - y_min + 1;
    // Each plane's line holds the width's pixels at least.
    if (line_bytes < (std::uint64_t{width} * bits + 7) / 8) return Verdict::kInvalid;
    const unsigned depth = bits * planes;
    std::uint32_t colours = 0;
    if (depth <= 8) {
      colours = std::uint32_t{1} << depth;
    } else if (bits == 8 && planes >= 3) {
      colours = kTrueColour;  // RGB, and RGB with a fourth plane
    } else {
      return Verdict::kInvalid;
    }
    *picture = {width, height, colours};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Pcx() {
  static const PcxDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

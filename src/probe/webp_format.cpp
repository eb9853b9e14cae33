// WebP: a RIFF file of form WEBP whose first chunk is VP8 (lossy), VP8L
// (lossless) or VP8X (extended: the canvas of a still or animated picture,
// which the chunks after it fill). The size comes from that chunk alone.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kChunk = 12;  // after "RIFF", the size and "WEBP"
constexpr std::size_t kData = kChunk + 8;

class WebpDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kWebp; }
  std::size_t first_block_size() const override { return kData + 10; }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    std::string_view b = reader.first();
    if (!Holds(b, 0, "RIFF") || !Holds(b, 8, "WEBP")) return Verdict::kNotThisFormat;
    if (b.size() < kData) return Verdict::kInvalid;
    const std::uint64_t riff_end = std::uint64_t{8} + Le32(b, 4);
    const std::uint64_t chunk_size = Le32(b, kChunk + 4);
    if (kData + chunk_size > riff_end) return Verdict::kInvalid;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (Holds(b, kChunk, "VP8X")) {
      if (chunk_size < 10 || b.size() < kData + 10) return Verdict::kInvalid;
      width = Le24(b, kData + 4) + 1;
      height = Le24(b, kData + 7) + 1;
      if (std::uint64_t{width} * height > 0xFFFFFFFFU) return Verdict::kInvalid;
    } else if (Holds(b, kChunk, "VP8L")) {
      if (chunk_size < 5 || b.size() < kData + 5 || Byte(b, kData) != 0x2F) {
        return Verdict::kInvalid;
      }
      const std::uint32_t bits = Le32(b, kData + 1);
      if ((bits >> 29) != 0) return Verdict::kInvalid;  // the version, always 0
      width = (bits & 0x3FFF) + 1;
      height = ((bits >> 14) & 0x3FFF) + 1;
    } else if (Holds(b, kChunk, "VP8 ")) {
      if (chunk_size < 10 || b.size() < kData + 10) return Verdict::kInvalid;
      // A key frame (bit 0 clear), shown (bit 4), of a version up to 3,
      // whose first partition lies within the chunk, then the start code.
      const std::uint32_t tag = Le24(b, kData);
      if ((tag & 1) != 0 || ((tag >> 1) & 7) > 3 || ((tag >> 4) & 1) == 0 ||
          (tag >> 5) >= chunk_size || !Holds(b, kData + 3, "\x9D\x01\x2A")) {
        return Verdict::kInvalid;
      }
      // The two bits above each 14 are a scale for the display, not the
      // picture's size.
      width = Le16(b, kData + 6) & 0x3FFF;
      height = Le16(b, kData + 8) & 0x3FFF;
      if (width == 0 || height == 0) return Verdict::kInvalid;
    } else {
      return Verdict::kInvalid;
    }
    *picture = {width, height, kTrueColour};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Webp() {
  static const WebpDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

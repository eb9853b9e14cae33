// WebP: a RIFF file of form WEBP whose first chunk is VP8 (lossy), VP8L
// (lossless) or VP8X (extended: the canvas of a still or animated picture,
// which the chunks after it fill). The size comes from that chunk alone.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kChunk = 12;  // after "RIFF", the size and "WEBP"
constexpr std::size_t kData = kChunk + 8;

// The canvas: 24 bits each for width and height less one, and at most
// 2^32 - 1 pixels in all.
bool ReadExtended(std::string_view b, std::uint64_t chunk_size, Picture* p) {
  if (chunk_size < 10 || b.size() < kData + 10) return false;
  p->width = Le24(b, kData + 4) + 1;
  p->height = Le24(b, kData + 7) + 1;
  return std::uint64_t{p->width} * p->height <= 0xFFFFFFFFU;
}

// A signature byte, then 14 bits each for width and height less one, an
// alpha bit and a version that is always 0.
bool ReadLossless(std::string_view b, std::uint64_t chunk_size, Picture* p) {
  if (chunk_size < 5 || b.size() < kData + 5 || Byte(b, kData) != 0x2F) return false;
  const std::uint32_t bits = Le32(b, kData + 1);
  p->width = (bits & 0x3FFF) + 1;
  p->height = ((bits >> 14) & 0x3FFF) + 1;
  return (bits >> 29) == 0;
}

// A key frame (bit 0 clear), shown (bit 4), of a version up to 3, whose
// first partition lies within the chunk; the start code; 14 bits each for
// width and height, the two bits above them a scale for the display, not
// the picture's size.
bool ReadLossy(std::string_view b, std::uint64_t chunk_size, Picture* p) {
  if (chunk_size < 10 || b.size() < kData + 10) return false;
  const std::uint32_t tag = Le24(b, kData);
  if ((tag & 1) != 0 || ((tag >> 1) & 7) > 3 || ((tag >> 4) & 1) == 0 || (tag >> 5) >= chunk_size ||
      !Holds(b, kData + 3, "\x9D\x01\x2A")) {
    return false;
  }
  p->width = Le16(b, kData + 6) & 0x3FFF;
  p->height = Le16(b, kData + 8) & 0x3FFF;
  return p->width > 0 && p->height > 0;
}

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
    Picture p{0, 0, kTrueColour};
    bool read = false;
    if (Holds(b, kChunk, "VP8X")) {
      read = ReadExtended(b, chunk_size, &p);
    } else if (Holds(b, kChunk, "VP8L")) {
      read = ReadLossless(b, chunk_size, &p);
    } else if (Holds(b, kChunk, "VP8 ")) {
      read = ReadLossy(b, chunk_size, &p);
    }
    if (!read) return Verdict::kInvalid;
    *picture = p;
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Webp() {
  static const WebpDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

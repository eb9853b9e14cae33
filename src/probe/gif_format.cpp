// GIF: "GIF", a version, and the logical screen's width, height and the size
// of its global colour table, 11 bytes in all, read as the GIF probe reads
// them: nothing else is checked, so that both give the same tag.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kHeaderSize = 11;

class GifDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kGif; }
  std::size_t first_block_size() const override { return kHeaderSize; }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    std::string_view b = reader.first();
    if (!Holds(b, 0, "GIF")) return Verdict::kNotThisFormat;
    if (b.size() < kHeaderSize) return Verdict::kInvalid;
    // The size field alone, whether the table's flag is set or not.
    *picture = {Le16(b, 6), Le16(b, 8), std::uint32_t{1} << ((Byte(b, 10) & 0x07U) + 1)};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Gif() {
  static const GifDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

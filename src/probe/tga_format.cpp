// TGA: an 18-byte header and no signature. A file is taken for one only when
// its name ends in .TGA (in any case) and the header holds together: a known
// image type, colour-map fields that fit it, a depth the type allows, and a
// width and height above 0. Such a file is invalid when it ends before its
// image ID and colour map do.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kHeaderSize = 18;

bool MapEntryBitsKnown(unsigned bits) {
  return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

class TgaDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kTga; }
  std::size_t first_block_size() const override { return kBlockSize; }

  bool Considers(std::string_view name) const override {
    constexpr std::string_view kSuffix = ".tga";
    if (name.size() < kSuffix.size()) return false;
    std::string_view tail = name.substr(name.size() - kSuffix.size());
    for (std::size_t i = 0; i < kSuffix.size(); ++i) {
      char c = tail[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != kSuffix[i]) return false;
    }
    return true;
  }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    std::string_view b = reader.first();
    if (b.size() < kHeaderSize) return Verdict::kNotThisFormat;
    const unsigned id_length = Byte(b, 0);
    const unsigned map_type = Byte(b, 1);
    const unsigned image_type = Byte(b, 2);
    const std::uint32_t map_first = Le16(b, 3);
    const std::uint32_t map_length = Le16(b, 5);
    const unsigned map_bits = Byte(b, 7);
    const std::uint32_t width = Le16(b, 12);
    const std::uint32_t height = Le16(b, 14);
    const unsigned depth = Byte(b, 16);
    if (map_type > 1 || width == 0 || height == 0) return Verdict::kNotThisFormat;
    if (map_type == 1 ? map_length == 0 || !MapEntryBitsKnown(map_bits)
                      : map_first != 0 || map_length != 0) {
      return Verdict::kNotThisFormat;
    }
    std::uint32_t colours = 0;
    switch (image_type) {
      case 1:  // colour-mapped, and run-length encoded
      case 9:
        // Every entry of the map must be reachable by an index.
        if (map_type != 1 || (depth != 8 && depth != 16) ||
            map_first + map_length > (std::uint32_t{1} << depth)) {
          return Verdict::kNotThisFormat;
        }
        colours = map_length;
        break;
      case 2:  // truecolour
      case 10:
        if (depth != 15 && depth != 16 && depth != 24 && depth != 32) {
          return Verdict::kNotThisFormat;
        }
        colours = depth <= 16 ? 32768U : kTrueColour;
        break;
      case 3:  // grey, with 16 bits grey and alpha
      case 11:
        if (depth != 8 && depth != 16) return Verdict::kNotThisFormat;
        colours = 256;
        break;
      default:
        return Verdict::kNotThisFormat;
    }
    const std::uint64_t map_end =
        kHeaderSize + id_length + std::uint64_t{map_length} * ((map_bits + 7) / 8);
    if (map_end > b.size()) {
      if (reader.first_holds_whole_file()) return Verdict::kInvalid;
      if (reader.Read(map_end - 1, 1).empty()) return Verdict::kInvalid;
    }
    *picture = {width, height, colours};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Tga() {
  static const TgaDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

// JPEG: the markers from SOI to the first frame header (SOFn), each segment
// skipped by its length, reading on as far as the frame header lies but
// never past the reader's limit. Fill bytes (0xFF) before a marker are
// allowed, as the standard allows them.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr unsigned kSoi = 0xD8;
constexpr unsigned kEoi = 0xD9;
constexpr unsigned kSos = 0xDA;

// SOF0 to SOF15, but DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool IsFrameHeader(unsigned marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM and RST0 to RST7.
bool StandsAlone(unsigned marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

bool PrecisionAllowed(unsigned marker, unsigned precision) {
  if ((marker & 0x03) == 0x03) return precision >= 2 && precision <= 16;  // lossless
  if (marker == 0xC0) return precision == 8;                              // baseline
  return precision == 8 || precision == 12;
}

// The frame header after its marker: length, precision, height, width, the
// number of components and three bytes for each.
Verdict ReadFrame(ForwardWindow& in, std::uint64_t pos, unsigned marker, Picture* picture) {
  if (!in.Need(pos, 8)) return Verdict::kInvalid;
  std::string_view head = in.At(pos, 8);
  const std::uint32_t length = Be16(head, 0);
  const unsigned precision = Byte(head, 2);
  const std::uint32_t height = Be16(head, 3);
  const std::uint32_t width = Be16(head, 5);
  const unsigned components = Byte(head, 7);
  // A height of 0 would be given later by a DNL marker; nothing here reads
  // that far.
  if (length != 8 + 3 * components || width == 0 || height == 0 ||
      !PrecisionAllowed(marker, precision)) {
    return Verdict::kInvalid;
  }
  // One component is grey, three are YCbCr or RGB, four CMYK or YCCK; two
  // or more than four have no colour model a viewer shows.
  if (components != 1 && components != 3 && components != 4) return Verdict::kInvalid;
  if (!in.Need(pos, length)) return Verdict::kInvalid;
  std::string_view frame = in.At(pos, length);
  for (unsigned c = 0; c < components; ++c) {
    const unsigned sampling = Byte(frame, 8 + 3 * c + 1);
    const unsigned table = Byte(frame, 8 + 3 * c + 2);
    const unsigned h = sampling >> 4;
    const unsigned v = sampling & 0x0F;
    if (h < 1 || h > 4 || v < 1 || v > 4 || table > 3) return Verdict::kInvalid;
  }
  *picture = {width, height, components == 1 ? 256U : kTrueColour};
  return Verdict::kPicture;
}

class JpegDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kJpeg; }
  std::size_t first_block_size() const override { return kBlockSize; }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    if (!Holds(reader.first(), 0, "\xFF\xD8\xFF")) return Verdict::kNotThisFormat;
    ForwardWindow in(reader);
    // Each turn moves on by two bytes at least, and the window ends at the
    // reader's limit: the walk ends.
    std::uint64_t pos = 2;
    for (;;) {
      if (!in.Need(pos, 2) || Byte(in.At(pos, 1), 0) != 0xFF) return Verdict::kInvalid;
      ++pos;
      // Fill bytes, as many as there are, a block at a time.
      for (;;) {
        std::string_view held = in.From(pos);
        const std::size_t fill = held.find_first_not_of('\xFF');
        if (fill != std::string_view::npos) {
          pos += fill;
          break;
        }
        pos += held.size();
        if (!in.Need(pos, 1)) return Verdict::kInvalid;
      }
      const unsigned marker = Byte(in.At(pos, 1), 0);
      ++pos;
      if (IsFrameHeader(marker)) return ReadFrame(in, pos, marker, picture);
      if (StandsAlone(marker)) continue;
      // A stuffed 0, a second SOI, the end of the image or a scan before
      // any frame: not a JPEG a viewer can show.
      if (marker == 0x00 || marker == kSoi || marker == kEoi || marker == kSos) {
        return Verdict::kInvalid;
      }
      if (!in.Need(pos, 2)) return Verdict::kInvalid;
      const std::uint32_t length = Be16(in.At(pos, 2), 0);
      if (length < 2) return Verdict::kInvalid;
      pos += length;
    }
  }
};

}  // namespace

const PictureDecoder& Jpeg() {
  static const JpegDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

// IFF ILBM: "FORM", its size, "ILBM", then chunks, each an id, a big-endian
// length and the data, padded to an even length. BMHD gives the size and the
// number of planes; for six or eight planes the CAMG chunk says whether they
// are HAM or extra half-brite, and for direct colour DCOL gives the bits of
// each primary. The chunks are walked up to BODY, reading on where they lie
// past the first block.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kBmhdSize = 20;
constexpr std::uint32_t kHam = 0x800;
constexpr std::uint32_t kExtraHalfbrite = 0x80;

struct Header {
  bool seen = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned planes = 0;
};

// Planes of a palette picture; 24 and 32 are deep (RGB, RGB and alpha),
// and those between, direct colour as DCOL gives it.
bool IsPalette(unsigned planes) { return planes >= 1 && planes <= 8; }
bool IsDeep(unsigned planes) { return planes == 24 || planes == 32; }
bool IsDirect(unsigned planes) { return planes > 8 && planes < 24; }

std::uint32_t PaletteColours(unsigned planes, std::uint32_t viewport) {
  if ((viewport & kHam) != 0 && planes == 6) return 4096;
  if ((viewport & kHam) != 0 && planes == 8) return 262144;
  if ((viewport & kExtraHalfbrite) != 0 && planes == 6) return 64;
  return std::uint32_t{1} << planes;
}

class IlbmDecoder : public PictureDecoder {
 public:
  PictureFormat format() const override { return PictureFormat::kIlbm; }
  std::size_t first_block_size() const override { return kBlockSize; }

  Verdict Decode(BlockReader& reader, Picture* picture) const override {
    std::string_view b = reader.first();
    if (!Holds(b, 0, "FORM") || !Holds(b, 8, "ILBM")) return Verdict::kNotThisFormat;
    const std::uint64_t form_end = std::uint64_t{8} + Be32(b, 4);
    if (form_end < 12) return Verdict::kInvalid;
    ForwardWindow in(reader);
    Header header;
    std::uint32_t viewport = 0;
    bool viewport_seen = false;
    unsigned direct_bits = 0;
    bool direct_seen = false;
    // Each turn moves on by a chunk header at least, and the window ends at
    // the reader's limit: the walk ends.
    for (std::uint64_t pos = 12; pos + kChunkHeader <= form_end;) {
      if (!in.Need(pos, kChunkHeader)) return Verdict::kInvalid;
      std::string_view chunk = in.At(pos, kChunkHeader);
      const std::uint64_t length = Be32(chunk, 4);
      const std::uint64_t data = pos + kChunkHeader;
      if (length > form_end - data) return Verdict::kInvalid;
      if (Holds(chunk, 0, "BODY")) break;
      if (Holds(chunk, 0, "BMHD") && !header.seen) {
        if (length < kBmhdSize || !in.Need(data, kBmhdSize)) return Verdict::kInvalid;
        std::string_view bmhd = in.At(data, kBmhdSize);
        header = {true, Be16(bmhd, 0), Be16(bmhd, 2), Byte(bmhd, 8)};
        if (header.width == 0 || header.height == 0) return Verdict::kInvalid;
        if (!IsPalette(header.planes) && !IsDeep(header.planes) && !IsDirect(header.planes)) {
          return Verdict::kInvalid;
        }
      } else if (Holds(chunk, 0, "CAMG") && length >= 4) {
        if (!in.Need(data, 4)) return Verdict::kInvalid;
        viewport = Be32(in.At(data, 4), 0);
        viewport_seen = true;
      } else if (Holds(chunk, 0, "DCOL") && length >= 3) {
        if (!in.Need(data, 3)) return Verdict::kInvalid;
        std::string_view dcol = in.At(data, 3);
        direct_bits = Byte(dcol, 0) + Byte(dcol, 1) + Byte(dcol, 2);
        direct_seen = true;
      }
      // Once the header is known, read on only for what can change the
      // colours: CAMG for six or eight planes, DCOL for direct colour.
      if (header.seen) {
        const bool wants_viewport = header.planes == 6 || header.planes == 8;
        const bool wants_direct = IsDirect(header.planes);
        if ((!wants_viewport || viewport_seen) && (!wants_direct || direct_seen)) break;
      }
      pos = data + length + (length & 1);
    }
    if (!header.seen) return Verdict::kInvalid;
    std::uint32_t colours = 0;
    if (IsPalette(header.planes)) {
      colours = PaletteColours(header.planes, viewport);
    } else if (IsDeep(header.planes)) {
      colours = kTrueColour;
    } else {
      if (direct_bits != header.planes) return Verdict::kInvalid;
      colours = std::uint32_t{1} << header.planes;
    }
    *picture = {header.width, header.height, colours};
    return Verdict::kPicture;
  }
};

}  // namespace

const PictureDecoder& Ilbm() {
  static const IlbmDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

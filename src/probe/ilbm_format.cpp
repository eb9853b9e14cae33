// IFF ILBM: "FORM", its size, "ILBM", then chunks, each an id, a big-endian
// length and the data, padded to an even length. BMHD gives the size and the
// number of planes; for six or eight planes the CAMG chunk says whether they
// are HAM or extra half-brite, and for direct colour DCOL gives the bits of
// each primary. The chunks are walked up to BODY, reading on where they lie
// past the first block, and only as far as what can change the colours.
#include "probe/format_decoders.h"

namespace pixdim::decode {
namespace {

constexpr std::size_t kChunkHeader = 8;
constexpr std::size_t kBmhdSize = 20;
constexpr std::uint32_t kHam = 0x800;
constexpr std::uint32_t kExtraHalfbrite = 0x80;

constexpr std::uint32_t Id(const char (&name)[5]) {
  return (std::uint32_t{static_cast<unsigned char>(name[0])} << 24) |
         (std::uint32_t{static_cast<unsigned char>(name[1])} << 16) |
         (std::uint32_t{static_cast<unsigned char>(name[2])} << 8) |
         std::uint32_t{static_cast<unsigned char>(name[3])};
}

// Planes of a palette picture; 24 and 32 are deep (RGB, RGB and alpha),
// and those between, direct colour as DCOL gives it.
bool IsPalette(unsigned planes) { return planes >= 1 && planes <= 8; }
bool IsDeep(unsigned planes) { return planes == 24 || planes == 32; }
bool IsDirect(unsigned planes) { return planes > 8 && planes < 24; }

// What the chunks before BODY told.
struct Found {
  bool header = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned planes = 0;
  bool viewport_seen = false;
  std::uint32_t viewport = 0;
  bool direct_seen = false;
  unsigned direct_bits = 0;

  // True once no chunk after this one can change the picture.
  bool Complete() const {
    if (!header) return false;
    const bool wants_viewport = planes == 6 || planes == 8;
    return (!wants_viewport || viewport_seen) && (!IsDirect(planes) || direct_seen);
  }
};

// Takes what a chunk holds; false when it is cut short or inconsistent.
bool Take(ForwardWindow& in, std::uint32_t id, std::uint64_t data, std::uint64_t length,
          Found* found) {
  if (id == Id("BMHD") && !found->header) {
    if (length < kBmhdSize || !in.Need(data, kBmhdSize)) return false;
    std::string_view bmhd = in.At(data, kBmhdSize);
    found->header = true;
    found->width = Be16(bmhd, 0);
    found->height = Be16(bmhd, 2);
    found->planes = Byte(bmhd, 8);
    return found->width > 0 && found->height > 0 &&
           (IsPalette(found->planes) || IsDeep(found->planes) || IsDirect(found->planes));
  }
  if (id == Id("CAMG") && length >= 4) {
    if (!in.Need(data, 4)) return false;
    found->viewport = Be32(in.At(data, 4), 0);
    found->viewport_seen = true;
  } else if (id == Id("DCOL") && length >= 3) {
    if (!in.Need(data, 3)) return false;
    std::string_view dcol = in.At(data, 3);
    found->direct_bits = Byte(dcol, 0) + Byte(dcol, 1) + Byte(dcol, 2);
    found->direct_seen = true;
  }
  return true;
}

std::uint32_t PaletteColours(unsigned planes, std::uint32_t viewport) {
  if ((viewport & kHam) != 0 && planes == 6) return 4096;
  if ((viewport & kHam) != 0 && planes == 8) return 262144;
  if ((viewport & kExtraHalfbrite) != 0 && planes == 6) return 64;
  return std::uint32_t{1} << planes;
}

Verdict PictureOf(const Found& f, Picture* picture) {
  if (!f.header) return Verdict::kInvalid;
  std::uint32_t colours = 0;
  if (IsDeep(f.planes)) {
    colours = kTrueColour;
  } else if (IsDirect(f.planes)) {
    if (f.direct_bits != f.planes) return Verdict::kInvalid;
    colours = std::uint32_t{1} << f.planes;
  } else {
    colours = PaletteColours(f.planes, f.viewport);
  }
  *picture = {f.width, f.height, colours};
  return Verdict::kPicture;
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
    Found found;
    // Each turn moves on by a chunk header at least, and the window ends at
    // the reader's limit: the walk ends.
    for (std::uint64_t pos = 12; pos + kChunkHeader <= form_end && !found.Complete();) {
      if (!in.Need(pos, kChunkHeader)) return Verdict::kInvalid;
      std::string_view chunk = in.At(pos, kChunkHeader);
      const std::uint32_t id = Be32(chunk, 0);
      const std::uint64_t length = Be32(chunk, 4);
      const std::uint64_t data = pos + kChunkHeader;
      if (length > form_end - data) return Verdict::kInvalid;
      if (id == Id("BODY")) break;
      if (!Take(in, id, data, length, &found)) return Verdict::kInvalid;
      pos = data + length + (length & 1);
    }
    return PictureOf(found, picture);
  }
};

}  // namespace

const PictureDecoder& Ilbm() {
  static const IlbmDecoder decoder;
  return decoder;
}

}  // namespace pixdim::decode

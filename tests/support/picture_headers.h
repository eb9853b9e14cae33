// Picture headers made field by field, for the tests and fuzz targets of the
// picture formats: every number is written as the format stores it, and each
// builder gives a small file of its format that a viewer would take (its
// pixel data a few filler bytes).
#ifndef PIXDIM_TESTS_SUPPORT_PICTURE_HEADERS_H_
#define PIXDIM_TESTS_SUPPORT_PICTURE_HEADERS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pixdim::testing::pictures {

// Only the low 16 bits are kept, so 65541 is written as 5. GIF, BMP, PCX, TGA and RIFF store
// numbers this way round; PNG, JPEG and IFF use the Be functions.
inline std::string Le16(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// 0x12345678 becomes 78 56 34 12: the low half goes first, and each half is itself low byte first.
inline std::string Le32(std::uint32_t v) { return Le16(v & 0xFFFF) + Le16(v >> 16); }
inline std::string Be16(std::uint32_t v) {
  return {static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
inline std::string Be32(std::uint32_t v) { return Be16(v >> 16) + Be16(v & 0xFFFF); }
inline std::string Bytes(std::initializer_list<unsigned> bytes) {
  std::string s;
  for (unsigned b : bytes) s += static_cast<char>(b);
  return s;
}

// Gives the 13 bytes of signature and logical screen only, with no colour table. `packed` is
// written as it is, so the caller sets the table flag and size bits: 0xF7 announces 256 colours.
inline std::string Gif(std::uint32_t w, std::uint32_t h, unsigned packed,
                       std::string_view version = "89a") {
  return "GIF" + std::string(version) + Le16(w) + Le16(h) + Bytes({packed, 0, 0});
}

// Computed bit by bit, apart from the decoder's table.
inline std::uint32_t Crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (char byte : bytes) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
    // would flip the upper 24 bits too.
    c ^= static_cast<unsigned char>(byte);
    for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// The length counts the data alone, while the checksum covers type and data but not the length.
// IHDR's 13 bytes give a chunk of 25.
inline std::string PngChunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  return Be32(static_cast<std::uint32_t>(data.size())) + body + Be32(Crc32(body));
}

inline const std::string kPngSignature("\x89PNG\r\n\x1A\n", 8);

// The order of the parameters is not that of the file: interlace comes first among the defaults
// but is written last, after compression and filter. Values are not checked, so headers that break
// the format's rules can be made.
inline std::string Png(std::uint32_t w, std::uint32_t h, unsigned depth, unsigned colour_type,
                       unsigned interlace = 0, unsigned compression = 0, unsigned filter = 0) {
  return kPngSignature +
         PngChunk("IHDR",
                  Be32(w) + Be32(h) + Bytes({depth, colour_type, compression, filter, interlace})) +
         PngChunk("IDAT", "x");
}

// The length includes its own two bytes but not the marker, so 65 bytes of payload are written as
// 67. A payload may be at most 65533 bytes to fit.
inline std::string Segment(unsigned marker, std::string_view payload) {
  return Bytes({0xFF, marker}) + Be16(static_cast<std::uint32_t>(payload.size() + 2)) +
         std::string(payload);
}

// A frame header with `components` components, each sampled 1x1 from table 0.
inline std::string Sof(unsigned marker, unsigned precision, std::uint32_t h, std::uint32_t w,
                       unsigned components, unsigned sampling = 0x11) {
  // JPEG stores the height before the width, and the parameters follow that order, unlike the
  // other builders here. Three components make 15 bytes of payload: six fixed, then three for
  // each, with ids from 1.
  std::string payload = Bytes({precision}) + Be16(h) + Be16(w) + Bytes({components});
  for (unsigned c = 0; c < components; ++c) payload += Bytes({c + 1, sampling, 0});
  return Segment(marker, payload);
}

inline const std::string kSoi = Bytes({0xFF, 0xD8});
// The explicit length of 14 is needed because the text holds zero bytes; without it the string
// would end after "JFIF".
inline const std::string kApp0 = Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
inline const std::string kDqt = Segment(0xDB, std::string(65, '\1'));
inline const std::string kDht = Segment(0xC4, std::string(30, '\0'));
inline const std::string kSos = Segment(0xDA, Bytes({1, 1, 0, 0, 0x3F, 0}));

// `frame` is a complete segment, as Sof returns, marker and length included. It may also be
// several segments in a row, to put others ahead of the frame header.
inline std::string Jpeg(std::string_view frame) {
  return kSoi + kApp0 + kDqt + std::string(frame) + kDht + kSos + "\x12\x34" + "\xFF\xD9";
}

// A file header, then an information header of `size` bytes in the Windows
// layout (or the core layout for 12), then a little pixel data.
inline std::string Bmp(std::uint32_t size, std::int32_t w, std::int32_t h, unsigned bits,
                       std::uint32_t compression = 0, unsigned planes = 1) {
  std::string info = Le32(size);
  // The core layout has 16-bit sizes and no compression field: 4 + 4 x 2 = 12 bytes.
  if (size == 12) {
    info += Le16(static_cast<std::uint32_t>(w)) + Le16(static_cast<std::uint32_t>(h)) +
            Le16(planes) + Le16(bits);
  } else {
    info += Le32(static_cast<std::uint32_t>(w)) + Le32(static_cast<std::uint32_t>(h)) +
            Le16(planes) + Le16(bits) + Le32(compression);
    // The fields above take 20 bytes. A size of 40 adds 20 zeros; a size below 20 cuts fields off,
    // while the header still states the size asked for.
    info.resize(size, '\0');
  }
  // For a 40-byte information header the file size is 14 + 40 + 64 = 118 and the pixel offset is
  // 54.
  return "BM" + Le32(static_cast<std::uint32_t>(14 + info.size() + 64)) + Le32(0) +
         Le32(static_cast<std::uint32_t>(14 + info.size())) + info + std::string(64, 'p');
}

// The maxima are inclusive, so a picture 320 wide starting at 0 has an x_max of 319.
inline std::string Pcx(unsigned bits, unsigned planes, std::uint32_t x_min, std::uint32_t y_min,
                       std::uint32_t x_max, std::uint32_t y_max, std::uint32_t line_bytes,
                       unsigned version = 5) {
  std::string header = Bytes({0x0A, version, 1, bits}) + Le16(x_min) + Le16(y_min) + Le16(x_max) +
                       Le16(y_max) + Le16(72) + Le16(72);
  // Padding to 65 puts the plane count at its fixed offset, past the 16-colour palette; the second
  // resize completes the 128-byte header.
  header.resize(65, '\0');
  header += Bytes({planes}) + Le16(line_bytes) + Le16(1);
  header.resize(128, '\0');
  return header + std::string(32, 'p');
}

inline std::string IffChunk(std::string_view id, std::string_view data) {
  std::string chunk =
      std::string(id) + Be32(static_cast<std::uint32_t>(data.size())) + std::string(data);
  // Chunks start on even offsets, and the padding byte is not counted in the length: 5 bytes of
  // data are stated as 5 and take 14 with the header.
  if (data.size() % 2 != 0) chunk += '\0';
  return chunk;
}

inline std::string Form(std::string_view chunks, std::string_view type = "ILBM") {
  // The size covers the four bytes of the type and the chunks, not the eight bytes before it.
  return "FORM" + Be32(static_cast<std::uint32_t>(4 + chunks.size())) + std::string(type) +
         std::string(chunks);
}

inline std::string Bmhd(std::uint32_t w, std::uint32_t h, unsigned planes) {
  // The size is written twice, first for the raster and at the end for the page, which makes the
  // 20 bytes of this chunk.
  return IffChunk("BMHD", Be16(w) + Be16(h) + Be16(0) + Be16(0) + Bytes({planes, 0, 1, 0}) +
                              Be16(0) + Bytes({10, 11}) + Be16(w) + Be16(h));
}

inline std::string Camg(std::uint32_t mode) { return IffChunk("CAMG", Be32(mode)); }
// 48 bytes are 16 entries of three bytes, whatever number of planes Bmhd was given.
inline const std::string kCmap = IffChunk("CMAP", std::string(48, 'c'));
inline const std::string kBody = IffChunk("BODY", std::string(100, 'b'));

inline std::string Tga(unsigned map_type, unsigned image_type, std::uint32_t map_first,
                       std::uint32_t map_length, unsigned map_bits, std::uint32_t w,
                       std::uint32_t h, unsigned depth, std::string_view id = "") {
  std::string header = Bytes({static_cast<unsigned>(id.size()), map_type, image_type}) +
                       Le16(map_first) + Le16(map_length) + Bytes({map_bits}) + Le16(0) + Le16(0) +
                       Le16(w) + Le16(h) + Bytes({depth, 0}) + std::string(id);
  // Entries take whole bytes: 15 bits need two, and 256 entries of 24 bits need 768. The map is
  // written only for map_type 1, though its fields are stored in any case.
  const std::size_t map_bytes = std::size_t{map_length} * ((map_bits + 7) / 8);
  return header + std::string(map_type == 1 ? map_bytes : 0, 'm') + std::string(64, 'p');
}

inline std::string Riff(std::string_view chunks) {
  return "RIFF" + Le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WEBP" +
         std::string(chunks);
}
inline std::string RiffChunk(std::string_view id, std::string_view data) {
  std::string chunk =
      std::string(id) + Le32(static_cast<std::uint32_t>(data.size())) + std::string(data);
  // The same even padding as in IFF; here only the length's byte order differs.
  if (data.size() % 2 != 0) chunk += '\0';
  return chunk;
}
inline std::string Le24(std::uint32_t v) { return Le16(v & 0xFFFF) + Bytes({(v >> 16) & 0xFF}); }

inline std::string Vp8x(std::uint32_t w, std::uint32_t h) {
  // The canvas is stored as each side less one in 24 bits, so 1 is written as 0 and a side of 0
  // would wrap to the largest value.
  return RiffChunk("VP8X", Bytes({0x10, 0, 0, 0}) + Le24(w - 1) + Le24(h - 1));
}
inline std::string Vp8l(std::uint32_t w, std::uint32_t h, unsigned version = 0) {
  // Each side less one takes 14 bits, with the version in the top three: 100 by 50 gives 99 + 49 x
  // 16384 = 802915. A width above 16384 would spill into the height's bits.
  const std::uint32_t bits = (w - 1) | ((h - 1) << 14) | (version << 29);
  return RiffChunk("VP8L", "\x2F" + Le32(bits) + std::string(20, 'l'));
}
// A key frame shown, version 0, its first partition 100 bytes.
inline std::string Vp8(std::uint32_t w, std::uint32_t h, std::uint32_t tag = 0x10 | (100 << 5)) {
  // Unlike the other two WebP forms, the sides are stored as they are, not less one. They follow
  // the three-byte tag and the key frame's start code.
  return RiffChunk("VP8 ", Le24(tag) + "\x9D\x01\x2A" + Le16(w) + Le16(h) + std::string(200, 'v'));
}

}  // namespace pixdim::testing::pictures

#endif  // PIXDIM_TESTS_SUPPORT_PICTURE_HEADERS_H_

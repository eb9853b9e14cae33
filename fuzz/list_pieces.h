// The pieces the lossless fuzz targets make their lists of, from their
// input: entries in this layout and in others, continuation lines,
// headings, rules and art, PCBoard "| " lines, TAB-indented lines, long
// words, NUL and Ctrl-Z, raw bytes; and the images the entries may name.
//
// Input: a switches byte (bit 0: /s, bit 1: /t, bit 2: -j8; bits 3-5 the
// layout, bits 6-7 its column: see fuzz_lossless.cpp), an images byte (bits 0-4: which of the five
// images exist, bit 5: their names on disk in lower case), then pieces of
// the list: an opcode byte, a length byte and that many bytes (see
// AppendPiece).
#ifndef PIXDIM_FUZZ_LIST_PIECES_H_
#define PIXDIM_FUZZ_LIST_PIECES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

#include "support/lossless.h"

namespace fuzz {

inline constexpr std::size_t kImages = 5;

struct Image {
  std::string_view name;
  std::string_view tag;  // empty: not a GIF
  std::string_view bytes;
};

// Their headers give the tags: width and height little endian, 2^(n + 1)
// colours from the low bits of byte 10.
inline constexpr std::string_view kGif640 = {"GIF89a\x80\x02\xe0\x01\xf7\0\0", 13};
inline constexpr std::string_view kGif1 = {"GIF89a\x01\0\x01\0\0\0\0", 13};
inline constexpr std::string_view kGifWide = {"GIF87a\xff\xff\xff\xff\x07\0\0", 13};
inline constexpr std::string_view kGif320 = {"GIF89a\x40\x01\xc8\0\x03\0\0", 13};
inline const Image kImageFiles[kImages] = {
    {"SUNSET.GIF", "[640x480x256]", kGif640},    {"b.gif", "[1x1x2]", kGif1},
    {"Moon.Gif", "[65535x65535x256]", kGifWide}, {"ARC.ZIP", "", "PK\x03\x04 not a GIF"},
    {"LONGNAME.GIF", "[320x200x16]", kGif320},
};

// Names the list gives, in other cases too, and names of nothing.
inline constexpr std::string_view kNames[] = {
    "SUNSET.GIF", "sunset.gif", "B.GIF", "moon.gif", "MOON.GIF", "ARC.ZIP", "LONGNAME.GIF",
    "LOST.GIF",   "Windows",    "*****", "Tag.Gif",  "b.gif",    "A.GIF",   "x",
};

// What description bytes are made of, when they are not taken raw: words,
// blanks, brackets and digits (tags, [TNG], ESC [), and now and then a byte
// the reader treats apart.
inline constexpr std::string_view kTextBytes = {"  ab cd\tef [1x]gh ij0k lm9 no\x1b[TNG]]\x1a\0Z",
                                                39};

// Description bytes from the input: raw, or (with the length byte's top bit)
// mapped onto kTextBytes.
inline std::string TextFrom(std::string_view bytes, bool mapped) {
  if (!mapped) return std::string(bytes);
  std::string text;
  for (char c : bytes) text += kTextBytes[static_cast<unsigned char>(c) % kTextBytes.size()];
  return text;
}

// One piece of the list; `d` is the description column. All but the raw
// pieces end with CR LF.
inline void AppendPiece(unsigned op, const std::string& text, std::size_t d, std::string& list) {
  const std::string name(kNames[(op >> 4) % std::size(kNames)]);
  auto padded = [](std::string s, std::size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
  };
  // Cut to its columns where the description starts before column 35.
  const std::string area =
      d > 15 ? padded("123456  01-02-93", d - 15).substr(0, d - 15) : std::string();
  switch (op % 14) {
    case 0:  // an entry in the layout
      list += padded(name, std::min<std::size_t>(14, d - 1)) + area + text;
      break;
    case 1:  // FILES.BBS: the description from column 14
      list += padded(name, 13) + text;
      break;
    case 2:  // PCBoard: from column 32
      list += padded(name, 31) + text;
      break;
    case 3:  // a continuation line
      list += std::string(d - 1, ' ') + text;
      break;
    case 4:  // tagged by an earlier run
      list += padded(name, 14) + area + "[640x480x256] " + text;
      break;
    case 5:  // a heading, a rule or art: anything
      list += text;
      break;
    case 6:  // a PCBoard continuation line
      list += std::string(31, ' ') + "| " + text;
      break;
    case 7:
      list += "\t" + text;
      break;
    case 8:
      break;  // an empty line
    case 9:   // Ctrl-Z, and whatever follows it
      list += "\x1a" + text;
      return;
    case 10:  // a long word in a description
      list += padded(name, 14) + area + std::string(40 + text.size(), 'w') + text;
      break;
    case 11:  // an entry whose description starts one column early or late
      list += padded(name, 14) + area.substr(0, area.size() - 1) + "X" + text;
      break;
    case 12:  // the tagline of an earlier run
      list += std::string(pixdim::testing::kLosslessMarker) + " 1.2 " + text;
      break;
    default:  // raw bytes, no line end of their own
      list += text;
      return;
  }
  list += "\r\n";
}

// The list the pieces of an input make, after its switches and images
// bytes; `d` is the description column.
inline std::string ListOfPieces(const std::uint8_t* data, std::size_t size, std::size_t d) {
  std::string list;
  for (std::size_t at = 2; at + 1 < size;) {
    const unsigned op = data[at];
    const unsigned length = data[at + 1];
    at += 2;
    const std::size_t n = std::min<std::size_t>(length & 0x7F, size - at);
    const std::string_view bytes(reinterpret_cast<const char*>(data + at), n);
    at += n;
    AppendPiece(op, TextFrom(bytes, (length & 0x80) != 0), d, list);
  }
  return list;
}

// The image of that name, matched without regard to ASCII case, among those
// the images byte says exist; null for none.
inline const Image* ImageNamed(unsigned images, std::string_view name) {
  for (std::size_t i = 0; i < kImages; ++i) {
    if ((images & (1U << i)) == 0) continue;
    std::string_view image = kImageFiles[i].name;
    bool same = image.size() == name.size();
    for (std::size_t c = 0; same && c < name.size(); ++c) {
      same = (image[c] | 0x20) == (name[c] | 0x20);
    }
    if (same) return &kImageFiles[i];
  }
  return nullptr;
}

// Its tag; "" for none, or for an image that is no GIF.
inline std::string TagOfImage(unsigned images, std::string_view name) {
  const Image* image = ImageNamed(images, name);
  return image == nullptr ? std::string() : std::string(image->tag);
}

}  // namespace fuzz

#endif  // PIXDIM_FUZZ_LIST_PIECES_H_

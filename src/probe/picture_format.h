// The picture formats a probe can recognise, what it reads of a file to do
// so, and the interface each format implements.
//
// A format is told by the file's own bytes: each decoder is handed the first
// block of the file (at most kBlockSize bytes from offset 0) and, where its
// format needs more, reads on through a BlockReader, at offsets of its own
// choosing but never past kReadLimit. A decoder answers that the bytes are
// not of its format, that they start like it but are cut short or
// inconsistent (invalid), or gives the picture's width, height and colours.
// Decoders hold no state and allocate nothing.
#ifndef PIXDIM_PROBE_PICTURE_FORMAT_H_
#define PIXDIM_PROBE_PICTURE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "probe/byte_source.h"

namespace pixdim {

// In the order in which a detector tries them: those with a signature
// first, the strongest first; TGA, which has none, last.
enum class PictureFormat : std::uint8_t { kGif, kPng, kJpeg, kBmp, kPcx, kIlbm, kWebp, kTga };
inline constexpr std::size_t kPictureFormatCount = 8;

// "GIF", "PNG", "JPEG", "BMP", "PCX", "ILBM", "WebP", "TGA".
std::string_view FormatName(PictureFormat format);
// The format whose FormatName is `name`, in any case; nothing for any other
// name.
std::optional<PictureFormat> FormatNamed(std::string_view name);

class FormatSet {
 public:
  constexpr FormatSet() = default;
  constexpr FormatSet(std::initializer_list<PictureFormat> formats) {
    for (PictureFormat f : formats) bits_ = static_cast<std::uint16_t>(bits_ | Bit(f));
  }
  static constexpr FormatSet All() {
    FormatSet all;
    all.bits_ = static_cast<std::uint16_t>((1U << kPictureFormatCount) - 1);
    return all;
  }
  constexpr bool Has(PictureFormat f) const { return (bits_ & Bit(f)) != 0; }
  constexpr FormatSet With(PictureFormat f) const {
    FormatSet more = *this;
    more.bits_ = static_cast<std::uint16_t>(bits_ | Bit(f));
    return more;
  }
  constexpr FormatSet Without(PictureFormat f) const {
    FormatSet fewer = *this;
    fewer.bits_ = static_cast<std::uint16_t>(bits_ & ~Bit(f));
    return fewer;
  }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const FormatSet&) const = default;

 private:
  static constexpr std::uint16_t Bit(PictureFormat f) {
    return static_cast<std::uint16_t>(1U << static_cast<unsigned>(f));
  }
  std::uint16_t bits_ = 0;
};

// What a viewer shows of a picture: its first image's size (a GIF's logical
// screen, a WebP's canvas) and the number of colours it can show at once.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t colours = 0;

  bool operator==(const Picture&) const = default;
};

// At most this many colours: 2^24, "16M".
inline constexpr std::uint32_t kTrueColour = std::uint32_t{1} << 24;

enum class Verdict {
  kNotThisFormat,  // the bytes do not start like this format
  kInvalid,        // they do, but are cut short or inconsistent
  kPicture,
};

class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;

  virtual PictureFormat format() const = 0;
  // How many bytes from offset 0 it needs to tell its format (at most
  // kBlockSize); the first block a detector reads is the largest of these.
  virtual std::size_t first_block_size() const = 0;
  // False when a file of this name cannot be of this format: for a format
  // with no signature, which is tried only where the name says so.
  virtual bool Considers(std::string_view name) const {
    (void)name;
    return true;
  }
  // Reads the picture from the reader's first block and, where the format
  // needs it, from blocks read on. Sets *picture only for kPicture, and then
  // to a width and height above 0 (GIF alone keeps the 0 its header may
  // hold).
  virtual Verdict Decode(BlockReader& reader, Picture* picture) const = 0;
};

// The decoder of each format; they live as long as the program.
const PictureDecoder& DecoderOf(PictureFormat format);

}  // namespace pixdim

#endif  // PIXDIM_PROBE_PICTURE_FORMAT_H_

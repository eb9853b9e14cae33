// What the decoders of picture_format.h share: the decoder of each format,
// the byte orders of their headers, and a window that walks forward through
// a file.
#ifndef PIXDIM_PROBE_FORMAT_DECODERS_H_
#define PIXDIM_PROBE_FORMAT_DECODERS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "probe/byte_source.h"
#include "probe/picture_format.h"

namespace pixdim::decode {

const PictureDecoder& Gif();
const PictureDecoder& Png();
const PictureDecoder& Jpeg();
const PictureDecoder& Bmp();
const PictureDecoder& Pcx();
const PictureDecoder& Ilbm();
const PictureDecoder& Webp();
const PictureDecoder& Tga();

// Fields at fixed offsets of bytes the caller knows to be there.
inline unsigned Byte(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]);
}
inline std::uint32_t Le16(std::string_view b, std::size_t at) {
  return Byte(b, at) | (Byte(b, at + 1) << 8);
}
inline std::uint32_t Le24(std::string_view b, std::size_t at) {
  return Le16(b, at) | (Byte(b, at + 2) << 16);
}
inline std::uint32_t Le32(std::string_view b, std::size_t at) {
  return Le16(b, at) | (Le16(b, at + 2) << 16);
}
inline std::uint32_t Be16(std::string_view b, std::size_t at) {
  return (Byte(b, at) << 8) | Byte(b, at + 1);
}
inline std::uint32_t Be32(std::string_view b, std::size_t at) {
  return (Be16(b, at) << 16) | Be16(b, at + 2);
}
// True when `b` holds `what` at `at`.
inline bool Holds(std::string_view b, std::size_t at, std::string_view what) {
  return b.size() >= at && b.size() - at >= what.size() && b.substr(at, what.size()) == what;
}

// The bytes at hand of a walk forward through a file: the first block, then
// blocks read on at the offsets the walk reaches.
class ForwardWindow {
 public:
  explicit ForwardWindow(BlockReader& reader)
      : reader_(reader), bytes_(reader.first()), ends_(reader.first_holds_whole_file()) {}

  // True when the `n` bytes (at most kBlockSize) at `pos` are at hand; when
  // they are not, a block is read at `pos`, unless the file is known to end
  // before them. Views taken before are no longer valid then.
  bool Need(std::uint64_t pos, std::size_t n);
  // The bytes at `pos`, once Need(pos, n) has said they are at hand.
  std::string_view At(std::uint64_t pos, std::size_t n) const {
    return bytes_.substr(static_cast<std::size_t>(pos - base_), n);
  }
  // All the bytes at hand from `pos` on, once Need(pos, 1) has said so.
  std::string_view From(std::uint64_t pos) const {
    return bytes_.substr(static_cast<std::size_t>(pos - base_));
  }

 private:
  BlockReader& reader_;
  std::uint64_t base_ = 0;  // the offset of bytes_ in the file
  std::string_view bytes_;
  bool ends_;  // nothing can be read past bytes_
};

}  // namespace pixdim::decode

#endif  // PIXDIM_PROBE_FORMAT_DECODERS_H_

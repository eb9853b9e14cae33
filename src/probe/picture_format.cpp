/*
 * Ties each format to its name and its decoder, and gives decoders a one-block window for reading
 * on through a file. The window reads again only when the bytes asked for are not in hand and may
 * still exist.
 */
#include "probe/picture_format.h"

#include <array>

#include "probe/format_decoders.h"
#include "text/text.h"

namespace pixdim {
namespace {

// Indexed by the enum's value, so the order must match PictureFormat: kPcx is 4 and gives "PCX".
constexpr std::array<std::string_view, kPictureFormatCount> kNames = {"GIF", "PNG",  "JPEG", "BMP",
                                                                      "PCX", "ILBM", "WebP", "TGA"};

}  // namespace

std::string_view FormatName(PictureFormat format) {
  return kNames[static_cast<std::size_t>(format)];
}

std::optional<PictureFormat> FormatNamed(std::string_view name) {
  const std::string lower = LowerAscii(name);
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (LowerAscii(kNames[i]) == lower) return static_cast<PictureFormat>(i);
  }
  return std::nullopt;
}

const PictureDecoder& DecoderOf(PictureFormat format) {
  switch (format) {
    case PictureFormat::kGif:
      return decode::Gif();
    case PictureFormat::kPng:
      return decode::Png();
    case PictureFormat::kJpeg:
      return decode::Jpeg();
    case PictureFormat::kBmp:
      return decode::Bmp();
    case PictureFormat::kPcx:
      return decode::Pcx();
    case PictureFormat::kIlbm:
      return decode::Ilbm();
    case PictureFormat::kWebp:
      return decode::Webp();
    case PictureFormat::kTga:
      return decode::Tga();
  }
  return decode::Gif();
}

namespace decode {

bool ForwardWindow::Need(std::uint64_t pos, std::size_t n) {
  if (n > kBlockSize) return false;
  const std::uint64_t end = base_ + bytes_.size();
  // Testing pos <= end first keeps end - pos from wrapping below zero.
  if (pos >= base_ && pos <= end && n <= end - pos) return true;
  // After a last block of 100 bytes at base 0, 4 bytes at 98 would end at 102: refused without
  // another read.
  if (ends_ && pos >= base_ && pos + n > end) return false;
  bytes_ = reader_.Read(pos, kBlockSize);
  base_ = pos;
  // A short block: the end of the file, the limit, or a failure; nothing
  // lies beyond it either way.
  ends_ = bytes_.size() < kBlockSize;
  return n <= bytes_.size();
}

}  // namespace decode
}  // namespace pixdim

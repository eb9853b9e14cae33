/*
 * Makes the resolution tag of a GIF from its first 11 bytes. ProbeGif checks the name, opens the
 * image, gathers the header and closes the image again, then leaves the decision to TagFromHeader,
 * which decodes the fields and has the tag formatted. The formatting functions work on plain
 * numbers and touch no file.
 */
#include "probe/gif_probe.h"

#include <algorithm>
#include <utility>

#include "text/text.h"

namespace pixdim {
namespace {

constexpr std::size_t kHeaderSize = 11;

bool ReachesOutside(std::string_view name) {
  return name == "." || name == ".." ||
         std::ranges::any_of(name, [](char c) { return c == '/' || c == '\\' || c == ':'; });
}

}  // namespace

// The shift needs colour_bits below 64; TagFromHeader passes 1 to 8, giving 2 to 256 colours.
std::string FormatResolutionTag(unsigned width, unsigned height, unsigned colour_bits) {
  return FormatPictureTag(width, height, std::uint64_t{1} << colour_bits);
}

std::string FormatPictureTag(unsigned width, unsigned height, std::uint64_t colours) {
  constexpr std::uint64_t kKilo = 1024;
  constexpr std::uint64_t kMega = kKilo * kKilo;
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a chain of
  // +. Most tags fit the string's own small buffer.
  std::string tag = "[";
  tag += DecimalText(width);
  tag += 'x';
  tag += DecimalText(height);
  tag += 'x';
  if (colours <= 65536) {
    tag += DecimalText(static_cast<long long>(colours));
  } else if (colours % kMega == 0) {
    tag += DecimalText(static_cast<long long>(colours / kMega));
    tag += 'M';
  } else {
    // Half a K or more rounds up: 100000 is 97 K and 672 over, so it becomes "98K".
    const std::uint64_t kilos = colours / kKilo + (colours % kKilo >= kKilo / 2 ? 1 : 0);
    tag += DecimalText(static_cast<long long>(kilos));
    tag += 'K';
  }
  tag += ']';
  return tag;
}

std::optional<std::string> TagFromHeader(std::string_view header) {
  if (header.size() < kHeaderSize || header.substr(0, 3) != "GIF") return std::nullopt;
  auto byte = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(header[i]));
  };
  // The sizes are little-endian: bytes 0x40 0x01 give 320. The low three bits of byte 10 hold the
  // colour bits less one, so 0xF7 gives 8 bits, or 256 colours.
  unsigned width = byte(6) | (byte(7) << 8);
  unsigned height = byte(8) | (byte(9) << 8);
  unsigned colour_bits = (byte(10) & 0x07U) + 1;
  return FormatResolutionTag(width, height, colour_bits);
}

ProbeResult ProbeGif(const host::ImageFolder& folder, std::string_view name) {
  if (ReachesOutside(name)) {
    return ProbeResult{ProbeOutcome::NotOpened,
                       {},
                       host::Status::Failure(host::ErrorKind::kNotFound, std::string(name),
                                             "reaches outside the image directory")};
  }
  host::Handle image = host::kNoHandle;
  host::Status opened = folder.Open(name, &image);
  if (!opened.ok()) return ProbeResult{ProbeOutcome::NotOpened, {}, std::move(opened)};
  char header[kHeaderSize];
  std::size_t held = 0;
  bool read_failed = false;
  // A read may give fewer bytes than asked for, so reading goes on until the header is full or the
  // file ends.
  while (held < kHeaderSize) {
    std::size_t got = 0;
    if (!host::Read(image, header + held, kHeaderSize - held, &got).ok()) {
      read_failed = true;
      break;
    }
    if (got == 0) break;
    held += got;
  }
  // Nothing was written to the image, so a failing close loses nothing.
  (void)host::Close(image);
  // A failed read counts as NotGif, not NotOpened, since the image did open; a file that ended
  // early is turned down by the size check in TagFromHeader.
  std::optional<std::string> tag =
      read_failed ? std::nullopt : TagFromHeader(std::string_view(header, held));
  if (!tag) return ProbeResult{ProbeOutcome::NotGif, {}, {}};
  return ProbeResult{ProbeOutcome::IsGif, *tag, {}};
}

}  // namespace pixdim

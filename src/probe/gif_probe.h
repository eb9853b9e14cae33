// Reads an image's resolution from the first 11 bytes of its GIF header.
#ifndef PIXDIM_PROBE_GIF_PROBE_H_
#define PIXDIM_PROBE_GIF_PROBE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace pixdim {

enum class ProbeOutcome { NotOpened, NotGif, IsGif };

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::NotOpened;
  std::string tag;          // "[WxHxC]" when the outcome is IsGif
  host::Status not_opened;  // why, when the outcome is NotOpened
};

// "[" width "x" height "x" 2^colour_bits "]", in decimal.
std::string FormatResolutionTag(unsigned width, unsigned height, unsigned colour_bits);

// "[" width "x" height "x" colours "]": the colours in decimal up to 65536,
// above that in M when they are a whole number of 2^20 (16777216 is "16M"),
// else in K, rounded to the nearest 1024 (262144 is "256K"). For the colours
// of a GIF the same as FormatResolutionTag.
std::string FormatPictureTag(unsigned width, unsigned height, std::uint64_t colours);

// The tag for the first bytes of a file, or nothing when they are not the
// start of a GIF: fewer than 11 bytes, or no "GIF" signature. The bytes are
// raw; the version and the colour table flag are not looked at.
std::optional<std::string> TagFromHeader(std::string_view header);

// Probes the image `name` in `folder`: NotOpened when it cannot be opened,
// NotGif when its first bytes are not a GIF header. Names that would reach
// outside the folder are not opened at all (kNotFound). A kBusy failure to
// open (no free handle) may not recur another time. The image is only read, and is
// closed before this returns. Prints nothing.
ProbeResult ProbeGif(const host::ImageFolder& folder, std::string_view name);

}  // namespace pixdim

#endif  // PIXDIM_PROBE_GIF_PROBE_H_

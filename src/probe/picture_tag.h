// The resolution tag a picture gets: "[640x480x256]".
#ifndef PIXDIM_PROBE_PICTURE_TAG_H_
#define PIXDIM_PROBE_PICTURE_TAG_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pixdim {

// "[" width "x" height "x" 2^colour_bits "]", in decimal.
std::string FormatResolutionTag(unsigned width, unsigned height, unsigned colour_bits);

// "[" width "x" height "x" colours "]": the colours in decimal up to 65536,
// above that in M when they are a whole number of 2^20 (16777216 is "16M"),
// else in K, rounded to the nearest 1024 (262144 is "256K"). For the colours
// of a GIF the same as FormatResolutionTag.
std::string FormatPictureTag(unsigned width, unsigned height, std::uint64_t colours);

// The tag for the first bytes of a file, or nothing when they are not the
// start of a GIF: fewer than 11 bytes, or no "GIF" signature. The bytes are
// raw; the version and the colour table flag are not looked at. The plain
// statement of what a GIF's tag is, which the GIF decoder is held to.
std::optional<std::string> TagFromHeader(std::string_view header);

}  // namespace pixdim

#endif  // PIXDIM_PROBE_PICTURE_TAG_H_

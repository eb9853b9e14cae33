// Tells which of the formats asked for a file is, from its own bytes, and
// reads its picture's size and colours.
#ifndef PIXDIM_PROBE_PICTURE_DETECTOR_H_
#define PIXDIM_PROBE_PICTURE_DETECTOR_H_

#include <string_view>

#include "host/status.h"
#include "probe/byte_source.h"
#include "probe/picture_format.h"

namespace pixdim {

enum class Detected {
  kNoFormat,    // no format asked for starts like these bytes
  kInvalid,     // `format` does, but its header is cut short or inconsistent
  kPicture,     // `format`, with `picture`
  kReadFailed,  // a read failed: `failure`
};

struct Detection {
  Detected outcome = Detected::kNoFormat;
  PictureFormat format = PictureFormat::kGif;  // for kInvalid and kPicture
  Picture picture;                             // for kPicture
  host::Status failure;                        // for kReadFailed
  ReadCounts reads;                            // what was read, whatever the outcome
};

// Reads the first block once, as large as the largest that the formats
// tried need, then gives it to their decoders in PictureFormat's order; the
// first that does not say kNotThisFormat decides. `name` is the file's name,
// which only tells whether a format without a signature (TGA) is tried.
// Allocates nothing unless a read fails.
Detection DetectPicture(ByteSource& source, FormatSet formats, std::string_view name);

}  // namespace pixdim

#endif  // PIXDIM_PROBE_PICTURE_DETECTOR_H_

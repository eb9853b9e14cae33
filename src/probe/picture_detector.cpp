/*
 * Gathers the decoders worth trying, reads one first block large enough for all of them, and lets
 * them judge it in turn until one claims the bytes. They share one reader, whose failure ends the
 * loop and overrides the verdict.
 */
#include "probe/picture_detector.h"

#include <algorithm>
#include <array>

namespace pixdim {

Detection DetectPicture(ByteSource& source, FormatSet formats, std::string_view name) {
  std::array<const PictureDecoder*, kPictureFormatCount> tried{};
  std::size_t count = 0;
  std::size_t first_block = 0;
  // Until the last format asked for: GIF alone is the first.
  FormatSet left = formats;
  for (std::size_t i = 0; i < kPictureFormatCount && !left.empty(); ++i) {
    const auto format = static_cast<PictureFormat>(i);
    if (!left.Has(format)) continue;
    left = left.Without(format);
    const PictureDecoder& decoder = DecoderOf(format);
    if (!decoder.Considers(name)) continue;
    tried[count++] = &decoder;
    first_block = std::max(first_block, decoder.first_block_size());
  }
  Detection detection;
  // Nothing has been read from the source at this point, and the outcome stays kNoFormat.
  if (count == 0) return detection;
  BlockReader reader(source);
  reader.ReadFirst(first_block);
  for (std::size_t i = 0; i < count && reader.failure().ok(); ++i) {
    Picture picture;
    const Verdict verdict = tried[i]->Decode(reader, &picture);
    if (verdict == Verdict::kNotThisFormat) continue;
    detection.format = tried[i]->format();
    if (verdict == Verdict::kPicture) {
      detection.outcome = Detected::kPicture;
      detection.picture = picture;
    } else {
      detection.outcome = Detected::kInvalid;
    }
    break;
  }
  // A decoder whose read failed sees a short or empty block and may have answered kInvalid, so the
  // failure must replace that verdict.
  if (!reader.failure().ok()) {
    detection.outcome = Detected::kReadFailed;
    detection.picture = {};
    detection.failure = reader.failure();
  }
  detection.reads = reader.counts();
  return detection;
}

}  // namespace pixdim

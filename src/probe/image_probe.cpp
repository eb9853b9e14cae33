/*
 * Probes one image of a folder for its format and tag. Expect, Approach and Settle pass a lookup
 * made ahead of time to the folder, and ProbeExpected opens the image with it; Probe does the same
 * with an empty one. The open file is then handed to the picture detector, and the result also
 * tells whether the image is one of the run's own files and, when timing is on, how long the work
 * took.
 */
#include "probe/image_probe.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "probe/byte_source.h"
#include "probe/picture_detector.h"
#include "probe/picture_tag.h"
#include "text/byte_scan.h"

namespace pixdim {
namespace {

// Tests eight bytes at a time. For a name of 11 bytes the loop covers 0 to 7 and the last word 3
// to 10; a name shorter than 8 has no full word to load and is tested byte by byte.
bool ReachesOutside(std::string_view name) {
  if (name == "." || name == "..") return true;
  auto separators = [](std::uint64_t word) {
    return scan::Equal(word, '/') | scan::Equal(word, '\\') | scan::Equal(word, ':');
  };
  std::size_t at = 0;
  for (; name.size() - at >= 8; at += 8) {
    if (separators(scan::WordAt(name.data() + at)) != 0) return true;
  }
  // The rest, in the word that ends the name: bytes tested twice do no harm.
  if (at < name.size() && name.size() >= 8) {
    return separators(scan::WordAt(name.data() + name.size() - 8)) != 0;
  }
  for (; at < name.size(); ++at) {
    if (name[at] == '/' || name[at] == '\\' || name[at] == ':') return true;
  }
  return false;
}

}  // namespace

ProbeResult FolderProbe::Probe(std::string_view name) const { return ProbeExpected(name, {}); }

// A name that reaches outside is looked up for nothing, and harmlessly.
FolderProbe::Ahead FolderProbe::Expect(std::string_view name) const { return folder_.Expect(name); }

void FolderProbe::Approach(const Ahead& ahead) const { folder_.Approach(ahead); }

void FolderProbe::Settle(std::string_view name, Ahead& ahead) const { folder_.Settle(name, ahead); }

ProbeResult FolderProbe::ProbeExpected(std::string_view name, const Ahead& ahead) const {
  // Checked here whatever was looked up ahead, so such a name is never opened.
  if (ReachesOutside(name)) {
    return ProbeResult{ProbeOutcome::kNotOpened,
                       {},
                       host::Status::Failure(host::ErrorKind::kNotFound, std::string(name),
                                             "reaches outside the image directory")};
  }
  using Clock = std::chrono::steady_clock;
  // The clock is read only when timing is on; otherwise the time reported is zero.
  const Clock::time_point start = timed_ ? Clock::now() : Clock::time_point{};
  auto since_start = [&] { return timed_ ? Clock::now() - start : Clock::duration{}; };
  host::Handle image = host::kNoHandle;
  host::FileInfo info;
  // The file's identity is asked for only when there are own files to compare; with none, the
  // search below never looks at info.
  host::Status opened =
      folder_.OpenExpected(name, ahead, &image, own_files_.empty() ? nullptr : &info);
  if (!opened.ok()) {
    ProbeResult result{ProbeOutcome::kNotOpened, {}, std::move(opened)};
    result.io_time = since_start();
    return result;
  }
  const bool own = std::ranges::any_of(
      own_files_, [&](const host::FileInfo& file) { return file.SameFile(info); });
  FileSource source(image);
  const Detection found = DetectPicture(source, formats_, name);
  // Taken before the close, so it covers opening, reading and detection but not closing.
  const std::chrono::nanoseconds io_time = since_start();
  // Nothing was written to the image, so a failing close loses nothing.
  (void)host::Close(image);
  // A header cut short, or a read that failed, is no picture to tag.
  if (found.outcome != Detected::kPicture) {
    ProbeResult result{ProbeOutcome::kNotPicture,           {}, {}, found.format,
                       found.outcome == Detected::kInvalid, own};
    result.io_time = io_time;
    return result;
  }
  const Picture& p = found.picture;
  ProbeResult result{ProbeOutcome::kPicture,
                     FormatPictureTag(p.width, p.height, p.colours),
                     {},
                     found.format,
                     false,
                     own};
  result.io_time = io_time;
  return result;
}

}  // namespace pixdim

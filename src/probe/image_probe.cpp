#include "probe/image_probe.h"

#include <algorithm>
#include <utility>

#include "probe/byte_source.h"
#include "probe/picture_detector.h"
#include "probe/picture_tag.h"

namespace pixdim {
namespace {

bool ReachesOutside(std::string_view name) {
  return name == "." || name == ".." ||
         std::ranges::any_of(name, [](char c) { return c == '/' || c == '\\' || c == ':'; });
}

}  // namespace

ProbeResult FolderProbe::Probe(std::string_view name) const {
  if (ReachesOutside(name)) {
    return ProbeResult{ProbeOutcome::kNotOpened,
                       {},
                       host::Status::Failure(host::ErrorKind::kNotFound, std::string(name),
                                             "reaches outside the image directory")};
  }
  host::Handle image = host::kNoHandle;
  host::FileInfo info;
  host::Status opened = folder_.Open(name, &image, own_files_.empty() ? nullptr : &info);
  if (!opened.ok()) return ProbeResult{ProbeOutcome::kNotOpened, {}, std::move(opened)};
  const bool own = std::ranges::any_of(
      own_files_, [&](const host::FileInfo& file) { return file.SameFile(info); });
  FileSource source(image);
  const Detection found = DetectPicture(source, formats_, name);
  // Nothing was written to the image, so a failing close loses nothing.
  (void)host::Close(image);
  // A header cut short, or a read that failed, is no picture to tag.
  if (found.outcome != Detected::kPicture) {
    return ProbeResult{ProbeOutcome::kNotPicture,           {}, {}, found.format,
                       found.outcome == Detected::kInvalid, own};
  }
  const Picture& p = found.picture;
  return ProbeResult{ProbeOutcome::kPicture,
                     FormatPictureTag(p.width, p.height, p.colours),
                     {},
                     found.format,
                     false,
                     own};
}

}  // namespace pixdim

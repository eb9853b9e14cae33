// What a probe finds of an image an entry names, and the interface every way
// of probing implements.
//
// The run probes through an ImageProbe: the rewrite asks for each entry it
// may tag, and the prober's workers ask ahead of it, from several threads at
// once. FolderProbe is the one the run uses: it opens the image in the image
// directory and hands its bytes to the decoders of the formats it was given
// (picture_format.h), which say what to read and how to parse it: GIF alone
// unless the run asks for more. A probe only reports; the rewrite decides
// what is printed.
#ifndef PIXDIM_PROBE_IMAGE_PROBE_H_
#define PIXDIM_PROBE_IMAGE_PROBE_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host.h"
#include "probe/picture_format.h"

namespace pixdim {

enum class ProbeOutcome {
  kNotOpened,  // missing, or it cannot be opened
  // Opened, but none of the formats probed for, cut short or inconsistent;
  // or a read failed (the entry is left as it is either way, and the next
  // run reads it again).
  kNotPicture,
  kPicture,  // a picture: `tag` holds its resolution tag
};

struct ProbeResult {
  ProbeOutcome outcome = ProbeOutcome::kNotOpened;
  std::string tag;                             // "[WxHxC]" for kPicture
  host::Status not_opened;                     // why, for kNotOpened
  PictureFormat format = PictureFormat::kGif;  // for kPicture, and kNotPicture when `invalid`
  // kNotPicture: the bytes start like `format`, but its header is cut short
  // or inconsistent.
  bool invalid = false;
  // The file opened is one of the run's own (by device and inode): what it
  // holds depends on when it is read, so only a probe in its turn counts.
  bool own_file = false;
  // Time spent in the calls that may wait on the storage (the open and the
  // reads), which the prober sizes its workers by.
  std::chrono::nanoseconds io_time{0};
};

// Whether a result found ahead of its turn must be probed again in it: no
// free handle was left (kBusy), or the file is one of the run's own, which
// holds what the run has written of it so far.
inline bool ProbeAgainInTurn(const ProbeResult& result) {
  return result.own_file || (result.outcome == ProbeOutcome::kNotOpened &&
                             result.not_opened.kind() == host::ErrorKind::kBusy);
}

class ImageProbe {
 public:
  virtual ~ImageProbe() = default;
  // Probes the image `name`. May be called from several threads at once; a
  // kBusy failure to open (no free handle) may not recur another time.
  // Prints nothing.
  virtual ProbeResult Probe(std::string_view name) const = 0;

  // A probe the caller will ask for soon, begun where the probe can (the
  // lookup of its name), so that the memory it reads is on its way
  // meanwhile: Expect, later Approach, then ProbeExpected, which gives what
  // Probe gives. Settle, between the last two, finishes the lookup, so that
  // the lookups of many probes wait for memory together rather than each
  // between two opens. Only a hint, which a probe may ignore.
  using Ahead = host::ImageFolder::Ahead;
  virtual Ahead Expect(std::string_view /*name*/) const { return {}; }
  virtual void Approach(const Ahead& /*ahead*/) const {}
  virtual void Settle(std::string_view /*name*/, Ahead& /*ahead*/) const {}
  virtual ProbeResult ProbeExpected(std::string_view name, const Ahead& /*ahead*/) const {
    return Probe(name);
  }
};

// The images of a folder, told by their own bytes. Names that would reach
// outside the folder are not opened at all (kNotFound). Each image is opened
// once, checked to be a regular file, read as far as its format needs and
// closed before Probe returns; nothing is written to it. The first read is
// of the largest first block the formats need (GIF alone: 11 bytes; all of
// them: 4 KiB); only a JPEG whose frame header lies past it, a TGA whose
// colour map does and an ILBM whose CAMG does read on, never past 1 MiB.
class FolderProbe : public ImageProbe {
 public:
  explicit FolderProbe(const host::ImageFolder& folder,
                       FormatSet formats = FormatSet{PictureFormat::kGif})
      : folder_(folder), formats_(formats) {}
  ProbeResult Probe(std::string_view name) const override;
  Ahead Expect(std::string_view name) const override;
  void Approach(const Ahead& ahead) const override;
  void Settle(std::string_view name, Ahead& ahead) const override;
  ProbeResult ProbeExpected(std::string_view name, const Ahead& ahead) const override;
  // The files the run reads and writes: an image found to be one of them,
  // once it is opened, is probed with `own_file` set. Before any probe.
  void SetOwnFiles(std::vector<host::FileInfo> files) { own_files_ = std::move(files); }
  // Whether io_time is measured: only a prober that sizes its workers by it
  // needs it (not one job, nor a fixed count).
  void set_timed(bool timed) { timed_ = timed; }

 private:
  const host::ImageFolder& folder_;
  FormatSet formats_;
  std::vector<host::FileInfo> own_files_;
  bool timed_ = true;
};

// A probe made of a function, for a rewrite driven in memory. The function
// must be safe to call from several threads at once when there are workers.
class ProbeFunction : public ImageProbe {
 public:
  explicit ProbeFunction(std::function<ProbeResult(std::string_view name)> probe)
      : probe_(std::move(probe)) {}
  ProbeResult Probe(std::string_view name) const override { return probe_(name); }

 private:
  std::function<ProbeResult(std::string_view name)> probe_;
};

}  // namespace pixdim

#endif  // PIXDIM_PROBE_IMAGE_PROBE_H_

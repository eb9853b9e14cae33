// The source's lines as the rewrite takes them, each with its parts, and the
// images of the lines ahead already being probed.
//
// The rewrite reads a line, and probes the image it names if its parts say
// so; the probes are independent of everything else the rewrite does. With
// more than one job, the lines ahead (a bounded window) are read and parsed
// at once and their images probed by workers, and the rewrite takes each
// line and its result in order. What the run writes and prints is the same
// as with one job: lines are read by the same calls in the same order,
// results are taken in list order, and the images a probe ahead could find
// other than in its turn (the run's own files, when the images lie beside
// the list) are probed only in their turn. With one job, no thread is
// started: the lines are read a short batch at a time and their images
// probed one after the other before the rewrite takes the first, so that
// the opens and reads run together and the rewrite's own work does too
// (each then finds more of its code and data still in the processor's
// caches than when the two alternate line by line).
#ifndef PIXDIM_REWRITE_LOOKAHEAD_H_
#define PIXDIM_REWRITE_LOOKAHEAD_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "probe/image_probe.h"
#include "probe/prober.h"
#include "rewrite/list_layout.h"
#include "rewrite/list_line.h"
#include "text/textfile.h"

namespace pixdim {

class LookAhead {
 public:
  // True for names that must be probed only in their turn.
  using InTurn = std::function<bool(std::string_view name)>;

  // `jobs`: images probed at once at most; 0 for the default: a few while
  // the images open quickly, many once opens are seen to wait. `layout` and
  // `probe` must outlive the look-ahead.
  LookAhead(TextFile& source, const ListLayout& layout, const ImageProbe& probe, unsigned jobs,
            InTurn in_turn, Prober::Kind prober = Prober::ForRuns());
  ~LookAhead();
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // As the source's AtEndOfText.
  bool AtEndOfText();
  // The next line and its parts, as the source's ReadTextLine and ParseLine
  // give them.
  void ReadLine(ListLine& line);
  // The probe of the image that `line` names: the line read last, whose
  // parts say it is probed. Valid until the next ReadLine or Probe.
  const ProbeResult& Probe(const ListLine& line);

 private:
  enum class Ahead { kNone, kQueued, kInTurn };
  struct Held {
    ListLine line;
    Ahead probe = Ahead::kNone;
  };

  // Reads the next line into `line`: kQueued when its image may be probed
  // ahead of its turn.
  Ahead ReadAhead(ListLine& line);
  // Reads lines ahead while the window has room, and hands their probes to
  // the workers.
  void Fill();
  // Drops the result of the line read last, if the rewrite did not take it.
  void DropUntaken();

  TextFile& source_;
  const ListLayout& layout_;
  const ImageProbe& probe_;
  InTurn in_turn_;
  std::unique_ptr<Prober> prober_;  // null with one job
  std::vector<Held> window_;        // a ring of window_size_, made as it fills
  std::size_t window_size_ = 0;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  Ahead current_ = Ahead::kNone;  // the probe of the line read last
  // With one job: a batch of lines read at once, their images probed one
  // after the other before the rewrite takes the first.
  struct Batched {
    ListLine line;
    Ahead probe = Ahead::kNone;
    ImageProbe::Ahead lookup;
    ProbeResult result;
  };
  void FillBatch();
  std::vector<Batched> batch_;
  std::size_t batch_count_ = 0;
  std::size_t batch_at_ = 0;
  ProbeResult* batch_result_ = nullptr;  // the line read last's, if probed
  ProbeResult taken_;                    // the last probe not found in a batch
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LOOKAHEAD_H_

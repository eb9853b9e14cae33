// The backup's lines as the rewrite takes them, with the images of the
// lines ahead already being probed.
//
// The rewrite reads a line, and probes the image it names if it names one;
// the probes are independent of everything else the rewrite does. With more
// than one job, the lines ahead (a bounded window) are read at once and
// their images probed by workers, and the rewrite takes each line and its
// result in order. What the run writes and prints is the same as with one
// job: lines are read by the same calls in the same order, results are
// taken in list order, and the images a probe ahead could find other than
// in its turn (the run's own files, when the images lie beside the list) are
// probed only in their turn. With one job, nothing is read ahead and no
// thread is started.
#ifndef PIXDIM_REWRITE_LOOKAHEAD_H_
#define PIXDIM_REWRITE_LOOKAHEAD_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "probe/image_probe.h"
#include "probe/prober.h"
#include "text/textfile.h"

namespace pixdim {

class LookAhead {
 public:
  // For a line, the name the rewrite will probe for it (a view into the
  // line), or empty.
  using NameOf = std::function<std::string_view(std::string_view line)>;
  // True for names that must be probed only in their turn.
  using InTurn = std::function<bool(std::string_view name)>;

  // `jobs`: images probed at once at most; 0 for the default: a few while
  // the images open quickly, many once opens are seen to wait.
  LookAhead(TextFile& backup, const ImageProbe& probe, unsigned jobs, NameOf name_of,
            InTurn in_turn);
  ~LookAhead();
  LookAhead(const LookAhead&) = delete;
  LookAhead& operator=(const LookAhead&) = delete;

  // As the backup's AtEndOfText and ReadTextLine.
  bool AtEndOfText();
  void ReadTextLine(std::string& line);
  // The probe of `name`, the image of the line read last.
  ProbeResult Probe(std::string_view name);

 private:
  enum class Ahead { kNone, kQueued, kInTurn };
  struct Line {
    std::string text;
    Ahead probe = Ahead::kNone;
    // Where its name stands in `text`, found once when it was read.
    std::size_t name_at = 0;
    std::size_t name_size = 0;
  };

  // Reads lines ahead while the window has room, and hands their probes to
  // the workers.
  void Fill();
  // Drops the result of the line read last, if the rewrite did not take it.
  void Settle();

  TextFile& backup_;
  const ImageProbe& probe_;
  NameOf name_of_;
  InTurn in_turn_;
  std::unique_ptr<Prober> prober_;  // null with one job
  std::vector<Line> window_;        // a ring
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::size_t bytes_ = 0;
  Ahead current_ = Ahead::kNone;   // the probe of the line read last
  std::string_view current_name_;  // its name, in the rewrite's line
};

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_LOOKAHEAD_H_

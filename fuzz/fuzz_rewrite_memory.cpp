// The rewrite driven in memory, as the unit tests drive it: the list's lines
// from the input's bytes, the probes from a function, the new list and the
// console kept in strings; no file is opened, so many more lists are tried
// a second than through the whole run. Properties:
//   - with eight jobs, the new list, the console, the counts and the names
//     probed are those of one job, and each probe is one entry's;
//   - the words of the list are kept as tests/support/lossless.h says;
//   - a second rewrite of the new list writes the same bytes and prints the
//     same lines.
// A list whose lines hold an LF (which a run refuses) is held to the first
// property only.
//
// Input: as fuzz_lossless's (list_pieces.h), its layouts too but auto.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "list_pieces.h"
#include "probe/image_probe.h"
#include "rewrite/list_layout.h"
#include "rewrite/rewrite.h"
#include "support/lossless.h"
#include "text/console.h"
#include "text/textfile.h"

namespace {

// The lines written, each ended by CR LF as a file would hold them.
class BytesSink : public pixdim::LineSink {
 public:
  void SourceLine(std::string_view) override {}
  void WrittenLine(std::string_view line) override {
    bytes += line;
    bytes += "\r\n";
  }
  std::string bytes;
};

struct Rewritten {
  std::string list;
  std::string console;
  pixdim::RewriteCounts counts;
  std::map<std::string, int> probed;  // how often each name was probed
};

bool SameCounts(const pixdim::RewriteCounts& a, const pixdim::RewriteCounts& b) {
  return a.tagged == b.tagged && a.already_tagged == b.already_tagged &&
         a.not_picture == b.not_picture && a.not_opened == b.not_opened && a.layout == b.layout &&
         a.carried_lines == b.carried_lines;
}

Rewritten Rewrite(const std::string& list, unsigned images, pixdim::LayoutName layout,
                  std::size_t column, bool tagline, unsigned jobs) {
  Rewritten r;
  std::mutex probed;
  const pixdim::ProbeFunction probe([&](std::string_view name) {
    {
      std::lock_guard<std::mutex> hold(probed);
      ++r.probed[std::string(name)];
    }
    pixdim::ProbeResult result;  // not opened
    if (const fuzz::Image* image = fuzz::ImageNamed(images, name)) {
      result.outcome =
          image->tag.empty() ? pixdim::ProbeOutcome::kNotPicture : pixdim::ProbeOutcome::kPicture;
      result.tag = image->tag;
    }
    return result;
  });
  pixdim::RunSettings settings;
  settings.layout = layout;
  settings.column = column;
  settings.add_tagline = tagline;
  settings.jobs = jobs;
  pixdim::TextFile source(list, "FILES.LBK");
  BytesSink sink;
  pixdim::TextFile written(&sink, "FILES.LST");
  std::string err;
  {
    pixdim::Console console(&r.console, &err);
    const pixdim::ListImages list_images{
        probe, [](std::string_view name) { return "GIFS/" + std::string(name); }, {}};
    const bool failed = pixdim::RewriteList(pixdim::MakeLayout(settings), settings, source, written,
                                            list_images, console, nullptr, &r.counts)
                            .failed();
    fuzz::Check(!failed, "a rewrite in memory never fails");
  }
  fuzz::Check(err.empty(), "the rewrite says nothing on standard error");
  r.list = sink.bytes;
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned switches = data[0];
  const unsigned images = data[1];
  // The layout as fuzz_lossless picks it, but for auto, which is the run's.
  const unsigned which = (switches >> 3) & 0x07;
  const bool spitfire = (switches & 0x01) != 0;
  const bool tagline = (switches & 0x02) == 0;
  constexpr std::size_t kColumns[] = {14, 24, 40, 60};
  std::size_t d = spitfire ? 34 : 35;
  std::size_t column = 0;
  pixdim::LayoutName layout =
      spitfire ? pixdim::LayoutName::kSpitFire : pixdim::LayoutName::kStandard;
  pixdim::testing::LosslessShape shape = pixdim::testing::ColumnShape(d);
  switch (which) {
    case 1:
      layout = pixdim::LayoutName::kPcBoard;
      d = 34;
      shape = pixdim::testing::PcBoardShape();
      break;
    case 2:
    case 3:
      layout = which == 2 ? pixdim::LayoutName::kFilesBbs : pixdim::LayoutName::kWildcat;
      d = 35;
      shape = pixdim::testing::IndentedShape();
      break;
    case 4:
      layout = pixdim::LayoutName::kStandard;
      column = kColumns[switches >> 6];
      d = column;
      shape = pixdim::testing::ColumnShape(column, column);
      break;
    default:
      break;
  }
  const std::string list = fuzz::ListOfPieces(data, size, d);

  const Rewritten serial = Rewrite(list, images, layout, column, tagline, 1);
  const Rewritten parallel = Rewrite(list, images, layout, column, tagline, 8);
  fuzz::Check(parallel.list == serial.list, "eight jobs write what one job writes");
  fuzz::Check(parallel.console == serial.console, "eight jobs print what one job prints");
  fuzz::Check(SameCounts(parallel.counts, serial.counts), "eight jobs count what one job counts");
  fuzz::Check(parallel.probed == serial.probed, "eight jobs probe what one job probes");
  std::size_t probes = 0;
  for (const auto& [name, times] : serial.probed) probes += static_cast<std::size_t>(times);
  const pixdim::RewriteCounts& c = serial.counts;
  fuzz::Check(probes == c.tagged + c.not_picture + c.not_opened + c.layout,
              "each probe is of one untagged entry, and counted once");

  const std::vector<std::string> lines = fuzz::ModelLines(list);
  const bool lf = std::ranges::any_of(
      lines, [](const std::string& line) { return line.find('\n') != std::string::npos; });
  if (lf) return 0;
  auto tag_of = [&](std::string_view name) { return fuzz::TagOfImage(images, name); };
  const std::string damage =
      pixdim::testing::WordDamage(lines, fuzz::ModelLines(serial.list), shape, tagline, tag_of);
  if (!damage.empty()) {
    std::fprintf(stderr, "%s\nlist: \"%s\"\n", damage.c_str(), fuzz::Escaped(list, 600).c_str());
    fuzz::Check(false, "the words of the list are kept");
  }
  const Rewritten again = Rewrite(serial.list, images, layout, column, tagline, 1);
  fuzz::Check(again.list == serial.list, "a second rewrite writes the same bytes");
  fuzz::Check(again.console == serial.console, "a second rewrite prints the same lines");
  return 0;
}

// The picture detector on hostile headers of every format. It must ask only
// for blocks of at most 4 KiB, never for a byte at or past 1 MiB nor for
// more than 1 MiB in all, take its answer from the bytes it read alone,
// allocate nothing, and answer consistently: a picture of a format asked
// for, at least 1 by 1 (GIF keeps the 0 its header may hold), with the GIF
// probe's tag for every GIF.
//
// Input: five control bytes, then the file.
//   0: bits 0-1 the name (PICTURE, PIC.TGA, pic.tga, P.TgA); bit 2 reads
//      give at most (byte 2 & 0x3F) + 1 bytes a call; bit 3 the read call
//      numbered (byte 2 >> 6) + 1 and those after it fail; bit 4 a gap is
//      put in the file at byte 4 times 16, so that segments and chunks
//      reach past the first block and the limit: byte 3 times 61 bytes up
//      to 250, else (byte 3 - 250) times 262147 (the larger gaps cost time
//      and are needed seldom). The gap is of 0xFF when bit 5 is set, else
//      of 0.
//   1: the formats asked for, one bit each in PictureFormat's order; 0 for
//      all.
#include <sanitizer/allocator_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "probe/byte_source.h"
#include "probe/picture_detector.h"
#include "probe/picture_format.h"
#include "probe/picture_tag.h"
#include "support/picture_sources.h"

namespace {

constexpr std::size_t kControl = 5;

std::size_t GapSize(unsigned control) {
  return control <= 250 ? control * std::size_t{61} : (control - 250) * std::size_t{262147};
}

thread_local bool t_counting = false;
thread_local unsigned t_allocations = 0;

void CountAllocation(const volatile void*, std::size_t) {
  if (t_counting) ++t_allocations;
}
void IgnoreFree(const volatile void*) {}

// The test's own sources keep their records outside the count.
class Uncounted : public pixdim::ByteSource {
 public:
  explicit Uncounted(pixdim::ByteSource& inner) : inner_(inner) {}
  pixdim::host::Status ReadAt(std::uint64_t offset, void* buffer, std::size_t size,
                              std::size_t* got) override {
    const bool counting = t_counting;
    t_counting = false;
    pixdim::host::Status status = inner_.ReadAt(offset, buffer, size, got);
    t_counting = counting;
    return status;
  }

 private:
  pixdim::ByteSource& inner_;
};

struct Controls {
  std::string_view name;
  pixdim::FormatSet formats;
  std::size_t piece = 0;  // 0: whole reads
  unsigned failing = 0;   // 0: no read fails
};

struct Run {
  pixdim::Detection detection;
  std::vector<pixdim::testing::RecordingSource::Call> calls;
  unsigned allocations = 0;
};

Run Detect(std::string_view file, const Controls& c, pixdim::FormatSet formats) {
  pixdim::MemorySource memory(file);
  pixdim::testing::FailingSource failing(memory, c.failing == 0 ? ~0U : c.failing);
  pixdim::testing::RecordingSource source(failing, c.piece);
  Uncounted uncounted(source);
  Run run;
  t_allocations = 0;
  t_counting = true;
  run.detection = pixdim::DetectPicture(uncounted, formats, c.name);
  t_counting = false;
  run.allocations = t_allocations;
  run.calls = source.calls();
  return run;
}

// Byte by byte over up to a megabyte: not worth the fuzzer's coverage.
__attribute__((no_sanitize("coverage"))) void Invert(char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(~bytes[i]);
}

bool EndsInTga(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& ch : tail) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  return tail == ".tga";
}

bool SameAnswer(const pixdim::Detection& a, const pixdim::Detection& b) {
  return a.outcome == b.outcome && a.format == b.format && a.picture == b.picture;
}

std::string Tag(const pixdim::Picture& p) {
  return pixdim::FormatPictureTag(p.width, p.height, p.colours);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pixdim::Detected;
  using pixdim::PictureFormat;
  if (size < kControl) return 0;
  static constexpr std::string_view kNames[] = {"PICTURE", "PIC.TGA", "pic.tga", "P.TgA"};
  Controls c;
  c.name = kNames[data[0] & 0x03];
  if ((data[0] & 0x04) != 0) c.piece = (data[2] & 0x3F) + 1U;
  if ((data[0] & 0x08) != 0) c.failing = (data[2] >> 6) + 1U;
  c.formats = pixdim::FormatSet::All();
  if (data[1] != 0) {
    c.formats = {};
    for (std::size_t i = 0; i < pixdim::kPictureFormatCount; ++i) {
      if ((data[1] >> i) & 1) c.formats = c.formats.With(static_cast<PictureFormat>(i));
    }
  }
  std::string file(reinterpret_cast<const char*>(data + kControl), size - kControl);
  if ((data[0] & 0x10) != 0) {
    const std::size_t at = std::min<std::size_t>(file.size(), std::size_t{data[4]} * 16);
    file.insert(at, GapSize(data[3]), (data[0] & 0x20) != 0 ? '\xFF' : '\0');
  }

  const Run run = Detect(file, c, c.formats);
  const pixdim::Detection& d = run.detection;

  // What was asked for.
  for (const auto& call : run.calls) {
    fuzz::Check(call.asked > 0 && call.asked <= pixdim::kBlockSize,
                "each read asks for 1 to 4096 bytes");
    fuzz::Check(call.offset + call.asked <= pixdim::kReadLimit,
                "no read asks for a byte at or past 1 MiB");
    fuzz::Check(call.got <= call.asked, "no read gives more than it was asked for");
  }
  fuzz::Check(d.reads.bytes_asked <= pixdim::kReadLimit, "at most 1 MiB is asked for in all");
  fuzz::Check(d.reads.bytes_read <= d.reads.bytes_asked, "no more is read than asked");
  fuzz::Check(d.reads.blocks <= 1 + 2 * pixdim::kReadLimit / pixdim::kBlockSize,
              "the blocks read are bounded");

  // What was answered.
  const bool failed = !run.calls.empty() && c.failing != 0 && run.calls.size() >= c.failing;
  fuzz::Check(d.outcome != Detected::kReadFailed || c.failing != 0,
              "a read fails only where it was made to");
  fuzz::Check(!failed || d.outcome == Detected::kReadFailed, "a failed read is reported");
  fuzz::Check(failed || run.allocations == 0, "detection allocates nothing");
  if (d.outcome == Detected::kInvalid || d.outcome == Detected::kPicture) {
    fuzz::Check(c.formats.Has(d.format), "only a format asked for is found");
    fuzz::Check(d.format != PictureFormat::kTga || EndsInTga(c.name),
                "TGA only where the name ends in .TGA");
  }
  if (d.outcome == Detected::kPicture) {
    fuzz::Check(d.format == PictureFormat::kGif || (d.picture.width > 0 && d.picture.height > 0),
                "a picture is at least 1 by 1");
    fuzz::Check(d.picture.colours >= 2 && d.picture.colours <= pixdim::kTrueColour,
                "a picture shows 2 to 16M colours");
  } else {
    fuzz::Check(d.picture == pixdim::Picture{}, "no picture without a picture");
  }
  if (c.formats.Has(PictureFormat::kGif) && !failed) {
    const std::optional<std::string> tag = pixdim::TagFromHeader(file);
    if (tag) {
      fuzz::Check(d.outcome == Detected::kPicture && d.format == PictureFormat::kGif &&
                      Tag(d.picture) == *tag,
                  "a GIF gets the GIF probe's tag");
    } else if (file.starts_with("GIF")) {
      fuzz::Check(d.outcome == Detected::kInvalid && d.format == PictureFormat::kGif,
                  "a GIF header cut short is an invalid GIF");
    } else {
      fuzz::Check(d.format != PictureFormat::kGif || d.outcome == Detected::kNoFormat,
                  "only a file that starts with GIF is a GIF");
    }
  }

  // The answer comes from the bytes read alone: with every other byte
  // changed, the same reads give the same answer.
  std::vector<std::pair<std::size_t, std::size_t>> read;  // [from, to)
  for (const auto& call : run.calls) {
    if (call.got > 0) read.emplace_back(call.offset, call.offset + call.got);
  }
  std::sort(read.begin(), read.end());
  std::string changed = file;
  auto change = [&](std::size_t from, std::size_t to) { Invert(changed.data() + from, to - from); };
  std::size_t unread_from = 0;
  for (const auto& [from, to] : read) {
    if (from > unread_from) change(unread_from, from);
    unread_from = std::max(unread_from, to);
  }
  change(std::min(unread_from, changed.size()), changed.size());
  const Run again = Detect(changed, c, c.formats);
  fuzz::Check(SameAnswer(again.detection, d), "the answer depends on the bytes read alone");
  fuzz::Check(again.calls.size() == run.calls.size() &&
                  std::equal(again.calls.begin(), again.calls.end(), run.calls.begin(),
                             [](const auto& a, const auto& b) {
                               return a.offset == b.offset && a.asked == b.asked && a.got == b.got;
                             }),
              "the reads depend on the bytes read alone");

  // A format found is found alone too: a decoder does not depend on the
  // others asked for.
  if (!failed && (d.outcome == Detected::kPicture || d.outcome == Detected::kInvalid)) {
    const Run alone = Detect(file, c, pixdim::FormatSet{d.format});
    fuzz::Check(SameAnswer(alone.detection, d), "a format found is found alone");
  }
  return 0;
}

// The rewrite as a property, on lists made of every kind of line a file area
// holds: entries in this layout and in others, continuation lines,
// headings, rules and art, PCBoard "| " lines, TAB-indented lines, long
// words, NUL and Ctrl-Z, and raw bytes. The whole run, as from the command
// line, on a fresh directory; then the same run on its output, with the
// same images. Properties:
//   - the words of the list are kept as tests/support/lossless.h says: none
//     joined, split, dropped or moved, only tags inserted;
//   - the second run writes the same bytes and prints the same lines.
// A list whose lines, as read, hold an LF (LF line ends, or lone LFs among
// CR LF ones) is refused and left as it was; every other list is taken.
//
// Every layout is tried: the switches byte's bits 3-5 pick it (0, 6, 7: the
// standard one, or SpitFire's with /s; 1 pcboard, 2 files-bbs, 3 wildcat,
// 4 --column with bits 6-7 picking 14, 24, 40 or 60, 5 auto, whose choice
// -v tells and which may refuse the list), and the words are checked in the
// terms of the layout run (tests/support/lossless.h), the second run with
// the same options.
//
// Input: a switches byte (bit 0: /s, bit 1: /t, bit 2: -j8; bits 3-7 the
// layout), an images byte (bits 0-4: which of the five
// images exist, bit 5: their names on disk in lower case), then pieces of
// the list: an opcode byte, a length byte and that many bytes (see
// AppendPiece).
#include <sanitizer/common_interface_defs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run.h"
#include "fuzz_support.h"
#include "list_pieces.h"
#include "support/lossless.h"

namespace {

using fuzz::AppendPiece;
using fuzz::kImageFiles;
using fuzz::kImages;
using fuzz::TextFrom;

std::string g_base;
std::string g_stdout_path;
std::string g_stderr_path;
int g_stdout = -1;
int g_stderr = -1;
unsigned long g_counter = 0;

std::string FreshDirectory() {
  for (;;) {
    std::string path =
        g_base + "/pixdimll" + std::to_string(::getpid()) + "n" + std::to_string(g_counter++);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    fuzz::Check(errno == EEXIST, "the fuzz target can make its scratch directory");
  }
}

void CatchIn(const std::string& path, int fd) {
  std::FILE* caught = std::fopen(path.c_str(), "w");
  fuzz::Check(caught != nullptr, "the fuzz target can catch an output");
  ::dup2(::fileno(caught), fd);
  std::fclose(caught);
}

struct Ran {
  int status = 0;
  std::string output;
  std::string error_output;
  std::string list;
};

Ran RunIn(const std::string& directory, std::vector<std::string> arguments) {
  Ran ran;
  arguments.insert(arguments.begin(), "pixdim");
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::fflush(stderr);
  CatchIn(g_stdout_path, STDOUT_FILENO);
  CatchIn(g_stderr_path, STDERR_FILENO);
  ran.status = pixdim::Run(static_cast<int>(arguments.size()), argv.data());
  ::dup2(g_stderr, STDERR_FILENO);
  ::dup2(g_stdout, STDOUT_FILENO);
  fuzz::Check(fuzz::ReadFile(g_stdout_path, &ran.output), "the caught output can be read");
  fuzz::Check(fuzz::ReadFile(g_stderr_path, &ran.error_output), "the caught errors can be read");
  fuzz::Check(fuzz::ReadFile(directory + "/FILES.LST", &ran.list), "the list is still there");
  return ran;
}

bool HoldsLf(const std::vector<std::string>& lines) {
  return std::ranges::any_of(
      lines, [](const std::string& line) { return line.find('\n') != std::string::npos; });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = fuzz::ScratchBase();
  g_stderr_path = g_base + "/pixdim-lossless-stderr-" + std::to_string(::getpid());
  g_stdout_path = g_base + "/pixdim-lossless-stdout-" + std::to_string(::getpid());
  g_stderr = ::dup(STDERR_FILENO);
  // The sanitizers take the descriptor as a pointer-sized value.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::intptr_t>(g_stderr)));
  fuzz::SilenceStdout();
  g_stdout = ::dup(STDOUT_FILENO);
  std::atexit([] {
    ::unlink(g_stderr_path.c_str());
    ::unlink(g_stdout_path.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned switches = data[0];
  const unsigned images = data[1];
  const unsigned layout = (switches >> 3) & 0x07;
  const bool spitfire = (switches & 0x01) != 0 && (layout == 0 || layout > 5);
  const bool no_tagline = (switches & 0x02) != 0;
  constexpr std::size_t kColumns[] = {14, 24, 40, 60};
  const std::size_t column = kColumns[switches >> 6];
  std::size_t d = spitfire ? 34 : 35;
  if (layout == 1) d = 34;
  if (layout == 4) d = column;
  std::string list;
  for (std::size_t at = 2; at + 1 < size;) {
    const unsigned op = data[at];
    const unsigned length = data[at + 1];
    at += 2;
    const std::size_t n = std::min<std::size_t>(length & 0x7F, size - at);
    const std::string_view bytes(reinterpret_cast<const char*>(data + at), n);
    at += n;
    AppendPiece(op, TextFrom(bytes, (length & 0x80) != 0), d, list);
  }

  const std::string directory = FreshDirectory();
  fuzz::WriteFile(directory + "/FILES.LST", list);
  fuzz::Check(::mkdir((directory + "/GIFS").c_str(), 0700) == 0, "the image directory is made");
  for (std::size_t i = 0; i < kImages; ++i) {
    if ((images & (1U << i)) == 0) continue;
    std::string name(kImageFiles[i].name);
    if ((images & 0x20) != 0) {
      for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    fuzz::WriteFile(directory + "/GIFS/" + name, kImageFiles[i].bytes);
  }
  auto tag_of = [&](std::string_view name) -> std::string {
    for (std::size_t i = 0; i < kImages; ++i) {
      if ((images & (1U << i)) == 0) continue;
      std::string_view image = kImageFiles[i].name;
      bool same = image.size() == name.size();
      for (std::size_t c = 0; same && c < name.size(); ++c) {
        same = (image[c] | 0x20) == (name[c] | 0x20);
      }
      if (same) return std::string(kImageFiles[i].tag);
    }
    return "";
  };

  std::vector<std::string> arguments = {"-j1", directory + "/FILES.LST", directory + "/GIFS"};
  if ((switches & 0x04) != 0) arguments[0] = "-j8";
  if (spitfire) arguments.emplace_back("/s");
  if (no_tagline) arguments.emplace_back("/t");
  const char* const kLayouts[] = {"", "pcboard", "files-bbs", "wildcat", "", "auto"};
  if (layout >= 1 && layout <= 5 && layout != 4) {
    arguments.insert(arguments.end(), {"--layout", kLayouts[layout]});
  }
  if (layout == 4) arguments.insert(arguments.end(), {"--column", std::to_string(column)});
  if (layout == 5) arguments.emplace_back("-v");

  const std::vector<std::string> lines = fuzz::ModelLines(list);
  const Ran first = RunIn(directory, arguments);
  bool refused = HoldsLf(lines);
  if (refused) {
    fuzz::Check(first.status == 1, "a list whose lines hold an LF is refused");
    fuzz::Check(first.list == list, "a refused list is unchanged");
  } else if (layout == 5 && first.status == 1) {
    fuzz::Check(first.error_output.find("no layout explains half") != std::string::npos,
                "auto refuses a list only when no layout explains it");
    fuzz::Check(first.list == list, "a refused list is unchanged");
    refused = true;
  } else {
    fuzz::Check(first.status == 0, "a list whose lines hold no LF is taken");
    fuzz::Check(first.error_output.empty(), "a run that succeeds says nothing on standard error");
  }
  if (!refused) {
    pixdim::testing::LosslessShape shape = pixdim::testing::ColumnShape(d);
    std::string chosen;  // with auto: the layout -v names
    if (layout == 5) {
      const std::size_t at = first.output.find(": layout ");
      const std::size_t end = first.output.find(" (", at);
      fuzz::Check(at != std::string::npos && end != std::string::npos, "-v names the layout");
      chosen = first.output.substr(at + 9, end - at - 9);
    }
    if (layout == 1 || chosen == "pcboard") {
      shape = pixdim::testing::PcBoardShape();
    } else if (layout == 2 || layout == 3 || chosen == "files-bbs" || chosen == "wildcat") {
      shape = pixdim::testing::IndentedShape();
    } else if (layout == 4) {
      shape = pixdim::testing::ColumnShape(column, column);
    } else if (chosen == "standard") {
      shape = pixdim::testing::ColumnShape(35);
    } else if (chosen.starts_with("standard, column ")) {
      const std::size_t n = std::stoul(chosen.substr(17));
      shape = pixdim::testing::ColumnShape(n, n);
    }
    const std::string damage = pixdim::testing::WordDamage(lines, fuzz::ModelLines(first.list),
                                                           shape, !no_tagline, tag_of);
    if (!damage.empty()) {
      std::fprintf(stderr, "%s\nlist: \"%s\"\n", damage.c_str(), fuzz::Escaped(list, 600).c_str());
      fuzz::Check(false, "the words of the list are kept");
    }
    const Ran second = RunIn(directory, arguments);
    fuzz::Check(second.status == 0, "the second run succeeds");
    if (second.list != first.list) {
      std::size_t at = 0;
      while (at < first.list.size() && at < second.list.size() &&
             first.list[at] == second.list[at]) {
        ++at;
      }
      const std::size_t from = at < 120 ? 0 : at - 120;
      std::fprintf(stderr, "list: \"%s\"\nfirst run:  \"%s\"\nsecond run: \"%s\"\n",
                   fuzz::Escaped(list, 600).c_str(),
                   fuzz::Escaped(std::string_view(first.list).substr(from), 300).c_str(),
                   fuzz::Escaped(std::string_view(second.list).substr(from), 300).c_str());
      fuzz::Check(false, "a second run writes the same bytes");
    }
    if (layout != 5) {
      fuzz::Check(second.output == first.output, "a second run prints the same lines");
    } else {
      // The per-image lines, between the layout's line and the summary, and
      // the layout chosen; the counts differ.
      auto per_image = [](const std::string& out) {
        const std::size_t from = out.find('\n') + 1;
        const std::size_t to = out.rfind('\n', out.size() >= 2 ? out.size() - 2 : 0);
        return to == std::string::npos || to < from ? std::string() : out.substr(from, to - from);
      };
      fuzz::Check(per_image(second.output) == per_image(first.output),
                  "a second run prints the same lines");
      if (second.output.find(": layout " + chosen + " (") == std::string::npos) {
        std::fprintf(stderr, "list: \"%s\"\nfirst run: \"%s\"\nsecond run: \"%s\"\n",
                     fuzz::Escaped(list, 600).c_str(), fuzz::Escaped(first.output, 300).c_str(),
                     fuzz::Escaped(second.output, 300).c_str());
        fuzz::Check(false, "a second run picks the same layout");
      }
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}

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
// Input: a switches byte (bit 0: /s, bit 1: /t, bit 2: -j8; the other bits
// are kept for more layouts), an images byte (bits 0-4: which of the five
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
#include "support/lossless.h"

namespace {

constexpr std::size_t kImages = 5;

struct Image {
  std::string_view name;
  std::string_view tag;  // empty: not a GIF
  std::string_view bytes;
};

// Their headers give the tags: width and height little endian, 2^(n + 1)
// colours from the low bits of byte 10.
constexpr std::string_view kGif640 = {"GIF89a\x80\x02\xe0\x01\xf7\0\0", 13};
constexpr std::string_view kGif1 = {"GIF89a\x01\0\x01\0\0\0\0", 13};
constexpr std::string_view kGifWide = {"GIF87a\xff\xff\xff\xff\x07\0\0", 13};
constexpr std::string_view kGif320 = {"GIF89a\x40\x01\xc8\0\x03\0\0", 13};
const Image kImageFiles[kImages] = {
    {"SUNSET.GIF", "[640x480x256]", kGif640},    {"b.gif", "[1x1x2]", kGif1},
    {"Moon.Gif", "[65535x65535x256]", kGifWide}, {"ARC.ZIP", "", "PK\x03\x04 not a GIF"},
    {"LONGNAME.GIF", "[320x200x16]", kGif320},
};

// Names the list gives, in other cases too, and names of nothing.
constexpr std::string_view kNames[] = {
    "SUNSET.GIF", "sunset.gif", "B.GIF", "moon.gif", "MOON.GIF", "ARC.ZIP", "LONGNAME.GIF",
    "LOST.GIF",   "Windows",    "*****", "Tag.Gif",  "b.gif",    "A.GIF",   "x",
};

// What description bytes are made of, when they are not taken raw: words,
// blanks, brackets and digits (tags, [TNG], ESC [), and now and then a byte
// the reader treats apart.
constexpr std::string_view kTextBytes = {"  ab cd\tef [1x]gh ij0k lm9 no\x1b[TNG]]\x1a\0Z", 39};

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

// Description bytes from the input: raw, or (with the length byte's top bit)
// mapped onto kTextBytes.
std::string TextFrom(std::string_view bytes, bool mapped) {
  if (!mapped) return std::string(bytes);
  std::string text;
  for (char c : bytes) text += kTextBytes[static_cast<unsigned char>(c) % kTextBytes.size()];
  return text;
}

// One piece of the list; `d` is the description column. All but the raw
// pieces end with CR LF.
void AppendPiece(unsigned op, const std::string& text, std::size_t d, std::string& list) {
  const std::string name(kNames[(op >> 4) % std::size(kNames)]);
  auto padded = [](std::string s, std::size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
  };
  const std::string area = padded("123456  01-02-93", d - 15);
  switch (op % 14) {
    case 0:  // an entry in the layout
      list += padded(name, 14) + area + text;
      break;
    case 1:  // FILES.BBS: the description from column 14
      list += padded(name, 13) + text;
      break;
    case 2:  // PCBoard: from column 32
      list += padded(name, 31) + text;
      break;
    case 3:  // a continuation line
      list += std::string(d - 1, ' ') + text;
      break;
    case 4:  // tagged by an earlier run
      list += padded(name, 14) + area + "[640x480x256] " + text;
      break;
    case 5:  // a heading, a rule or art: anything
      list += text;
      break;
    case 6:  // a PCBoard continuation line
      list += std::string(31, ' ') + "| " + text;
      break;
    case 7:
      list += "\t" + text;
      break;
    case 8:
      break;  // an empty line
    case 9:   // Ctrl-Z, and whatever follows it
      list += "\x1a" + text;
      return;
    case 10:  // a long word in a description
      list += padded(name, 14) + area + std::string(40 + text.size(), 'w') + text;
      break;
    case 11:  // an entry whose description starts one column early or late
      list += padded(name, 14) + area.substr(0, area.size() - 1) + "X" + text;
      break;
    case 12:  // the tagline of an earlier run
      list += std::string(pixdim::testing::kLosslessMarker) + " 1.2 " + text;
      break;
    default:  // raw bytes, no line end of their own
      list += text;
      return;
  }
  list += "\r\n";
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
  const bool spitfire = (switches & 0x01) != 0;
  const bool no_tagline = (switches & 0x02) != 0;
  const std::size_t d = spitfire ? 34 : 35;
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

  const std::vector<std::string> lines = fuzz::ModelLines(list);
  const Ran first = RunIn(directory, arguments);
  const bool refused = HoldsLf(lines);
  if (refused) {
    fuzz::Check(first.status == 1, "a list whose lines hold an LF is refused");
    fuzz::Check(first.list == list, "a refused list is unchanged");
  } else {
    fuzz::Check(first.status == 0, "a list whose lines hold no LF is taken");
    fuzz::Check(first.error_output.empty(), "a run that succeeds says nothing on standard error");
  }
  if (!refused) {
    const std::string damage =
        pixdim::testing::WordDamage(lines, fuzz::ModelLines(first.list), d, !no_tagline, tag_of);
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
    fuzz::Check(second.output == first.output, "a second run prints the same lines");
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}

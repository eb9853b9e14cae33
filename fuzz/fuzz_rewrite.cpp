// The whole run, as from the command line, on a fresh directory made from the
// input: a list and a few images. Checks what must hold whatever the list
// holds: the backup is the list's lines, the new list is lines ended by CR LF
// with the tagline last, no description byte is lost, and nothing is left
// behind.
//
// Input: a flags byte, then for each image a name byte, a kind byte and the
// kind's bytes; the rest is the list.
//   bit 0: /s   bit 1: /t   bit 2: the switches in upper case
//   bit 3: the images lie beside the list, not in a directory of their own
//   bit 4: "\" instead of "/" in the paths given
//   bit 5: the image directory given with a separator at its end
//   bits 6-7: the number of images, 0 to 3
//
// Set PIXDIM_FUZZ_STRICT=1 to check as well that the new list, read back by
// the same rules, is lines each ended by CR LF with the tagline as the last
// line of its own and no other line starting with the tagline marker, so that
// the next run sees what this one wrote. Hostile lists break that through the
// line layouts themselves: a last line that ends in an ordinary LF, an LF CR
// pair parted by a tag or a padded field, a line whose trimmed description
// completes the tagline marker. The seeds last_line_lf, lf_cr_tag and
// marker_completed show one each.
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
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view kMarker = "GIF resolutions added by PIXDIM ver";
constexpr std::string_view kTagline =
    "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers";
// In upper case, as the tool upper-cases its command line: the listing of
// the scratch directories' parent is kept from the first run on, so a run
// directory made later is found only by its exact name, and so is every name
// below it.
constexpr std::string_view kListFile = "FILES.LST";
// The list's name cut after its first dot, then LBK.
constexpr std::string_view kBackupFile = "FILES.LBK";
constexpr std::string_view kImageDirectory = "GIFS";

// Names the lists of the corpus refer to, in various cases.
constexpr std::string_view kImageNames[] = {
    "A.GIF", "b.gif", "SUNSET.GIF", "x", "LONGNAME.GIF", "two word.gif", "Tag.Gif", "noext",
};

std::string g_base;
std::string g_stderr_path;
int g_stderr = -1;
unsigned long g_counter = 0;
bool g_strict = false;

// The bytes of the input, taken from the front.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  bool Byte(unsigned* out) {
    if (rest_.empty()) return false;
    *out = static_cast<unsigned char>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool Bytes(std::size_t n, std::string* out) {
    if (rest_.size() < n) return false;
    out->assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

struct Image {
  std::string name;
  bool directory = false;
  std::string bytes;
};

// False when the input ran out before the image was complete.
bool TakeImage(Input& input, Image* image) {
  unsigned name = 0;
  unsigned kind = 0;
  if (!input.Byte(&name) || !input.Byte(&kind)) return false;
  image->name = kImageNames[name % std::size(kImageNames)];
  std::string bytes;
  switch (kind % 5) {
    case 0:  // eleven raw bytes
      if (!input.Bytes(11, &bytes)) return false;
      image->bytes = bytes;
      return true;
    case 1:  // "GIF", any version, the screen descriptor
      if (!input.Bytes(8, &bytes)) return false;
      image->bytes = "GIF" + bytes;
      return true;
    case 2:
      if (!input.Bytes(5, &bytes)) return false;
      image->bytes = "GIF89a" + bytes;
      return true;
    case 3: {  // too short to hold a header
      unsigned length = 0;
      if (!input.Byte(&length) || !input.Bytes(length % 11, &bytes)) return false;
      image->bytes = bytes;
      return true;
    }
    default:
      image->directory = true;
      return true;
  }
}

std::string Separators(std::string path, bool backslash) {
  if (backslash) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsSubsequence(std::string_view needle, std::string_view haystack) {
  std::size_t at = 0;
  for (char c : haystack) {
    if (at < needle.size() && needle[at] == c) ++at;
  }
  return at == needle.size();
}

std::size_t CountCrLf(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\r' && text[i + 1] == '\n') ++count;
  }
  return count;
}

std::set<std::string> Entries(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A fresh directory per input, as the listings of the directories a run has
// looked into are kept for the whole process. Its name has no dot (the
// backup's name is cut at the first one) and no lower-case letter, and is
// never used again.
std::string FreshDirectory() {
  for (;;) {
    std::string path =
        g_base + "/PIXDIMFZ" + std::to_string(::getpid()) + "N" + std::to_string(g_counter++);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    fuzz::Check(errno == EEXIST, "the fuzz target can make its scratch directory");
  }
}

// Runs the tool with standard error caught in a file; the sanitizers report
// to the real one all the same.
int RunCaught(std::vector<std::string> arguments, std::string* error_output) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::FILE* caught = std::fopen(g_stderr_path.c_str(), "w");
  fuzz::Check(caught != nullptr, "the fuzz target can catch standard error");
  std::fflush(stderr);
  ::dup2(::fileno(caught), STDERR_FILENO);
  std::fclose(caught);
  int status = pixdim::Run(static_cast<int>(arguments.size()), argv.data());
  ::dup2(g_stderr, STDERR_FILENO);
  fuzz::Check(fuzz::ReadFile(g_stderr_path, error_output), "the caught standard error can be read");
  return status;
}

void CheckNewList(const std::string& list, const std::vector<std::string>& lines,
                  std::size_t column, bool tagline) {
  fuzz::Check(list.find('\0') == std::string::npos, "the new list holds no NUL");
  fuzz::Check(list.find('\x1a') == std::string::npos, "the new list holds no 0x1A");
  fuzz::Check(list.empty() || list.ends_with("\r\n"), "the new list ends in CR LF");

  std::string kept_text;
  std::size_t kept = 0;
  for (const std::string& line : lines) {
    if (line.starts_with(kMarker)) continue;
    ++kept;
    for (std::size_t i = column - 1; i < line.size(); ++i) {
      if (!IsBlank(line[i])) kept_text += line[i];
    }
  }
  if (!IsSubsequence(kept_text, list)) {
    std::fprintf(stderr, "description bytes: \"%s\"\nnew list: \"%s\"\n",
                 fuzz::Escaped(kept_text, 400).c_str(), fuzz::Escaped(list, 400).c_str());
    fuzz::Check(false, "every non-blank description byte is in the new list, in order");
  }
  fuzz::Check(CountCrLf(list) >= kept + (tagline ? 1 : 0),
              "every line kept, and the tagline, is written with its CR LF");

  if (tagline) {
    std::string last = std::string(kTagline) + "\r\n";
    fuzz::Check(list.ends_with(last), "the new list ends with the tagline");
    std::string_view before(list.data(), list.size() - last.size());
    fuzz::Check(before.empty() || before.ends_with("\r\n"), "the tagline is a line of its own");
  }

  if (!g_strict) return;
  std::vector<std::string> read_back = fuzz::ModelLines(list);
  if (fuzz::JoinCrLf(read_back) != list) {
    std::fprintf(stderr, "new list: \"%s\"\n", fuzz::Escaped(list, 400).c_str());
    fuzz::Check(false, "the new list reads back as lines each ended by CR LF");
  }
  fuzz::Check(!tagline || (!read_back.empty() && read_back.back() == kTagline),
              "the new list read back ends with the tagline as a line of its own");
  for (std::size_t i = 0; i < read_back.size(); ++i) {
    bool appended = tagline && i + 1 == read_back.size();
    if (!appended && read_back[i].starts_with(kMarker)) {
      std::fprintf(stderr, "line %zu: \"%s\"\n", i + 1, fuzz::Escaped(read_back[i]).c_str());
      fuzz::Check(false, "no line but the appended tagline starts with the tagline marker");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = fuzz::ScratchBase();
  g_stderr_path = g_base + "/pixdim-fuzz-stderr-" + std::to_string(::getpid());
  g_stderr = ::dup(STDERR_FILENO);
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(g_stderr)));
  const char* strict = std::getenv("PIXDIM_FUZZ_STRICT");
  g_strict = strict != nullptr && std::string_view(strict) == "1";
  fuzz::SilenceStdout();
  std::atexit([] { ::unlink(g_stderr_path.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  unsigned flags = 0;
  if (!input.Byte(&flags)) return 0;
  bool spitfire = flags & 0x01;
  bool no_tagline = flags & 0x02;
  bool beside = flags & 0x08;
  bool backslash = flags & 0x10;
  std::vector<Image> images;
  for (unsigned n = flags >> 6; n > 0; --n) {
    Image image;
    if (!TakeImage(input, &image)) return 0;
    bool taken = std::any_of(images.begin(), images.end(),
                             [&](const Image& other) { return other.name == image.name; });
    if (!taken) images.push_back(std::move(image));
  }
  const std::string list_bytes(input.rest());

  const std::string directory = FreshDirectory();
  const std::string list_path = directory + "/" + std::string(kListFile);
  const std::string backup_path = directory + "/" + std::string(kBackupFile);
  const std::string image_directory =
      beside ? directory : directory + "/" + std::string(kImageDirectory);
  fuzz::WriteFile(list_path, list_bytes);
  std::set<std::string> expected_entries{std::string(kListFile)};
  if (!beside) {
    fuzz::Check(::mkdir(image_directory.c_str(), 0700) == 0,
                "the fuzz target can make the image directory");
    expected_entries.insert(std::string(kImageDirectory));
  }
  for (const Image& image : images) {
    std::string path = image_directory + "/" + image.name;
    if (image.directory) {
      fuzz::Check(::mkdir(path.c_str(), 0700) == 0, "the fuzz target can make a directory");
    } else {
      fuzz::WriteFile(path, image.bytes);
    }
    if (beside) expected_entries.insert(image.name);
  }

  std::vector<std::string> arguments{"pixdim", Separators(list_path, backslash),
                                     Separators(image_directory, backslash)};
  if (flags & 0x20) arguments[2] += backslash ? "\\" : "/";
  if (spitfire) arguments.push_back(flags & 0x04 ? "/S" : "/s");
  if (no_tagline) arguments.push_back(flags & 0x04 ? "/T" : "/t");

  const int descriptors = fuzz::LowestFreeDescriptor();
  std::string error_output;
  const int status = RunCaught(arguments, &error_output);
  fuzz::Check(fuzz::LowestFreeDescriptor() == descriptors, "the run releases every file it opened");

  std::string list_after;
  fuzz::Check(fuzz::ReadFile(list_path, &list_after), "the list is still there");
  std::string_view text(list_bytes);
  text = text.substr(0, text.find('\x1a'));
  const bool unix_line_ends =
      text.find('\r') == std::string_view::npos && text.find('\n') != std::string_view::npos;
  if (unix_line_ends) {
    // Refused: it would read as one single line.
    fuzz::Check(status == 1, "a list with LF line ends only is refused with status 1");
    fuzz::Check(list_after == list_bytes, "a refused list is unchanged");
    fuzz::Check(error_output.starts_with("pixdim: ") && error_output.ends_with("\n") &&
                    std::count(error_output.begin(), error_output.end(), '\n') == 1,
                "a refusal is one line on standard error");
  } else {
    fuzz::Check(status == 0, "the run ends with status 0");
    fuzz::Check(error_output.empty(), "a run that succeeds says nothing on standard error");
    expected_entries.insert(std::string(kBackupFile));
    std::vector<std::string> lines = fuzz::ModelLines(list_bytes);
    std::string backup;
    fuzz::Check(fuzz::ReadFile(backup_path, &backup), "the backup exists");
    if (backup != fuzz::JoinCrLf(lines)) {
      std::fprintf(stderr, "backup: \"%s\"\nexpected: \"%s\"\n", fuzz::Escaped(backup, 400).c_str(),
                   fuzz::Escaped(fuzz::JoinCrLf(lines), 400).c_str());
      fuzz::Check(false, "the backup holds the list's lines, each ended by CR LF");
    }
    CheckNewList(list_after, lines, spitfire ? 34 : 35, !no_tagline);
  }
  fuzz::Check(Entries(directory) == expected_entries,
              "the run leaves the backup beside the list and nothing else");
  for (const Image& image : images) {
    if (image.directory) continue;
    std::string bytes;
    fuzz::Check(fuzz::ReadFile(image_directory + "/" + image.name, &bytes) && bytes == image.bytes,
                "images are only read");
  }

  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return 0;
}

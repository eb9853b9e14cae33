// The whole run, as from the command line, on a fresh directory made from the
// input: a list and a few images. Checks what must hold whatever the list
// holds: the backup is the list byte for byte, the new list is lines ended by CR LF
// with the tagline last, no byte but blanks is lost, text lines are written
// as read, and nothing is left behind. A plain model of the rewrite,
// written from its rules, then gives the new list and the console output
// byte for byte. A dry run first must change nothing, end as the real run
// does, print the model's console output, and then a diff that applies to
// the list's lines and gives the lines the model writes.
//
// The input's layout is in rewrite_input.h. Each input is run with one job
// and then, on the same files laid out afresh, with eight: the second runs
// (dry and real) must give the first's status, outputs and files byte for
// byte.
//
// Set PIXDIM_FUZZ_STRICT=1 to check as well that the new list, read back by
// the same rules, is lines each ended by CR LF with the tagline as the last
// line of its own and no other line starting with the tagline marker, so that
// the next run sees what this one wrote. Hostile lists used to break that
// with an ordinary LF inside a line (the seeds lf_before_blanks and
// lf_cr_and_short show some); such lists are refused now, a lone LF being no
// line end. A last line that ends in an LF (the seed last_line_lf) is taken:
// that LF is its line end.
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
#include "rewrite_input.h"

namespace {

constexpr std::string_view kMarker = "GIF resolutions added by PIXDIM ver";
constexpr std::string_view kTagline =
    "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers";
// Beside the list: its file name cut after its first dot, then LBK.
constexpr std::string_view kBackupFile = "FILES.LBK";
constexpr std::size_t kConsoleWidth = 80;  // standard output is a file

using fuzz::kImageDirectory;
using fuzz::kListFile;

std::string g_base;
std::string g_stderr_path;
std::string g_stdout_path;
int g_stderr = -1;
int g_stdout = -1;
unsigned long g_counter = 0;
bool g_strict = false;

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

// A fresh directory per input, in lower case: the command line reaches it
// upper-cased, so every run matches it without regard to case.
std::string FreshDirectory() {
  for (;;) {
    std::string path =
        g_base + "/pixdimfz" + std::to_string(::getpid()) + "n" + std::to_string(g_counter++);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    fuzz::Check(errno == EEXIST, "the fuzz target can make its scratch directory");
  }
}

// Points `fd` at a fresh, empty file.
void CatchIn(const std::string& path, int fd) {
  std::FILE* caught = std::fopen(path.c_str(), "w");
  fuzz::Check(caught != nullptr, "the fuzz target can catch an output");
  ::dup2(::fileno(caught), fd);
  std::fclose(caught);
}

// Runs the tool with standard output and error caught in files; the
// sanitizers report to the real standard error all the same.
int RunCaught(std::vector<std::string> arguments, std::string* output, std::string* error_output) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::fflush(stderr);
  CatchIn(g_stdout_path, STDOUT_FILENO);
  CatchIn(g_stderr_path, STDERR_FILENO);
  int status = pixdim::Run(static_cast<int>(arguments.size()), argv.data());
  ::dup2(g_stderr, STDERR_FILENO);
  ::dup2(g_stdout, STDOUT_FILENO);
  fuzz::Check(fuzz::ReadFile(g_stdout_path, output), "the caught standard output can be read");
  fuzz::Check(fuzz::ReadFile(g_stderr_path, error_output), "the caught standard error can be read");
  return status;
}

// The model of the rewrite: each rule as it is stated, in the plainest code,
// with none of the tool's shortcuts. Left out of the coverage that guides the
// fuzzer, like the model of the line reader.
#define PIXDIM_MODEL __attribute__((no_sanitize("coverage")))

// What opening an image name in the image directory finds.
struct Probe {
  enum Outcome { kNotOpened, kNotGif, kGif } outcome = kNotOpened;
  std::string tag;
};

PIXDIM_MODEL std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The tag from a file's first bytes: "GIF", then width and height (little
// endian) at bytes 6 to 9, and 2^(n + 1) colours from the low bits of byte 10.
PIXDIM_MODEL Probe ProbeBytes(std::string_view bytes) {
  Probe probe;
  probe.outcome = Probe::kNotGif;
  if (bytes.size() < 11 || !bytes.starts_with("GIF")) return probe;
  auto at = [&](std::size_t i) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[i]));
  };
  probe.outcome = Probe::kGif;
  probe.tag = "[" + std::to_string(at(6) + 256 * at(7)) + "x" +
              std::to_string(at(8) + 256 * at(9)) + "x" + std::to_string(2U << (at(10) % 8)) + "]";
  return probe;
}

// The regular files and directories of the image directory, by name.
struct Folder {
  struct File {
    std::string name;
    bool directory = false;
    std::string bytes;
  };
  std::vector<File> files;

  // The entry a name stands for: the one of that exact name, else the first
  // in byte order that differs from it only in ASCII case; null when none.
  PIXDIM_MODEL const File* Find(std::string_view name) const {
    const File* found = nullptr;
    for (const File& file : files) {
      if (file.name == name) return &file;
      if (FoldCase(file.name) == FoldCase(name) && (found == nullptr || file.name < found->name)) {
        found = &file;
      }
    }
    return found;
  }

  // The name the messages show: the entry's as found on disk, else the name
  // as given.
  PIXDIM_MODEL std::string OnDisk(std::string_view name) const {
    const File* file = Find(name);
    return file != nullptr ? file->name : std::string(name);
  }

  // A name matches a file without regard to ASCII case; names that could
  // reach outside the directory are never opened.
  PIXDIM_MODEL Probe Open(std::string_view name) const {
    bool outside =
        name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos;
    if (outside) return Probe{};
    for (const File& file : files) {
      if (FoldCase(file.name) != FoldCase(name)) continue;
      return file.directory ? Probe{} : ProbeBytes(file.bytes);
    }
    return Probe{};
  }
};

// The console on a file: control bytes are shown as \xHH, and a backslash
// before an "x" as \x5C; a piece, as shown, that does not fit the rest of
// the line starts a new one, unless the line is still empty.
struct ModelConsole {
  std::string out;
  long long column = 0;

  PIXDIM_MODEL void Put(std::string_view text, bool line_end) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c < 0x20 || c == 0x7F || (c == '\\' && i + 1 < text.size() && text[i + 1] == 'x')) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", c);
        shown += escape;
      } else {
        shown += static_cast<char>(c);
      }
    }
    if (column != 0 &&
        static_cast<long long>(shown.size()) > static_cast<long long>(kConsoleWidth) - column) {
      EndLine();
    }
    out += shown;
    column += static_cast<long long>(shown.size());
    if (line_end) EndLine();
  }
  PIXDIM_MODEL void EndLine() {
    out += '\n';
    column = 0;
  }
};

// A description as the rewrite takes it: no spaces before it (a TAB stays),
// no spaces or TABs after it.
PIXDIM_MODEL std::string Trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::string();
  std::size_t last = text.find_last_not_of(" \t");
  if (last == std::string_view::npos || last < first) return std::string();
  return std::string(text.substr(first, last - first + 1));
}

// Columns `first` to `first + count - 1` (1-based) of a line, cut at its end.
PIXDIM_MODEL std::string Columns(const std::string& line, std::size_t first, std::size_t count) {
  if (first > line.size()) return std::string();
  return line.substr(first - 1, count);
}

PIXDIM_MODEL std::string Field(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

// The words of a text: its runs of bytes other than space and TAB.
PIXDIM_MODEL std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (!IsBlank(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// What the rewrite makes of a line, from its columns alone.
struct Kind {
  enum Of { kDropped, kEntry, kContinuation, kText } of = kText;
  std::string name;
  bool tagged = false;   // "[" and a digit from column D on, not after an ESC
  bool rebuilt = false;  // column D - 1 blank or past the end
};

// The first "[" at or after `from` with a digit after it and no ESC before it.
PIXDIM_MODEL std::size_t FirstTag(const std::string& text, std::size_t from) {
  for (std::size_t i = from; i + 1 < text.size(); ++i) {
    bool digit = text[i + 1] >= '0' && text[i + 1] <= '9';
    if (text[i] == '[' && digit && (i == 0 || text[i - 1] != '\x1b')) return i;
  }
  return std::string::npos;
}

PIXDIM_MODEL Kind Classify(const std::string& line, std::size_t d) {
  Kind kind;
  if (line.starts_with(kMarker)) {
    kind.of = Kind::kDropped;
    return kind;
  }
  std::vector<std::string> name_words = Words(Columns(line, 1, 12));
  bool blank_13_14 = Words(Columns(line, 13, 2)).empty();
  if (name_words.size() == 1 && blank_13_14) {
    kind.of = Kind::kEntry;
    kind.name = name_words[0];
    kind.tagged = FirstTag(line, d - 1) != std::string::npos;
    kind.rebuilt = line.size() < d - 1 || IsBlank(line[d - 2]);
    return kind;
  }
  if (name_words.empty() && line.size() >= d &&
      Columns(line, 1, d - 1) == std::string(d - 1, ' ')) {
    kind.of = Kind::kContinuation;
  }
  return kind;
}

// A break of a description longer than `limit` at the last space or TAB at
// or before it that leaves text on the line (beyond its first `kept`
// characters); the text after the blank is carried, the blank dropped, and
// the line keeps no blank at its end.
PIXDIM_MODEL void Wrap(std::string& description, std::size_t limit, std::string& carried,
                       std::size_t kept = 0) {
  if (description.size() <= limit) return;
  for (std::size_t i = std::min(limit, description.size()); i >= 1; --i) {
    if (!IsBlank(description[i - 1])) continue;
    std::string head = description.substr(0, i - 1);
    if (head.size() <= kept || Words(head.substr(kept)).empty()) return;
    carried = description.substr(i);
    description = head.substr(0, head.find_last_not_of(" \t") + 1);
    return;
  }
}

// The tag word a description begins with, and the blanks after it.
PIXDIM_MODEL std::size_t TagWord(const std::string& description) {
  std::vector<std::string> words = Words(description);
  if (words.empty() || description.size() < 2 || description[0] != '[' || description[1] < '0' ||
      description[1] > '9' || !words[0].ends_with(']')) {
    return 0;
  }
  std::size_t end = words[0].size();
  while (end < description.size() && IsBlank(description[end])) ++end;
  return end;
}

struct Rewritten {
  std::string list;
  std::string console;
};

// The new list for the backup's lines, and what the console shows.
PIXDIM_MODEL Rewritten ModelRewrite(const std::vector<std::string>& lines, std::size_t column,
                                    bool tagline, const Folder& folder,
                                    const std::string& image_directory) {
  const std::size_t d = column;
  Rewritten result;
  ModelConsole console;
  std::string carried;
  auto put = [&](const std::string& line) { result.list += line + "\r\n"; };
  // Carried text no line takes: lines of their own, each broken as a
  // continuation line is.
  auto carried_lines = [&] {
    std::string rest = Trim(carried);
    carried.clear();
    while (!rest.empty()) {
      std::string piece = rest;
      std::string after;
      Wrap(piece, d + 9, after);
      put(std::string(d - 1, ' ') + piece);
      rest = Trim(after);
    }
  };
  // The image as a shell takes it: the directory as found, "/", the name as
  // found.
  auto report = [&](std::string_view name, const std::string& message) {
    const std::string shown = folder.OnDisk(name);
    console.Put(image_directory.empty() ? shown : image_directory + "/" + shown, false);
    console.Put(message, true);
  };
  for (const std::string& line : lines) {
    const Kind kind = Classify(line, d);
    if (kind.of == Kind::kDropped) continue;
    if (kind.of != Kind::kContinuation && !carried.empty()) carried_lines();
    if (kind.of == Kind::kText) {
      put(line);
      continue;
    }
    if (kind.of == Kind::kContinuation) {
      std::string description = Trim(carried + " " + Columns(line, d, std::string::npos));
      carried.clear();
      if (description.empty()) {
        put(line);
        continue;
      }
      Wrap(description, d + 9, carried);
      put(std::string(d - 1, ' ') + description);
      continue;
    }
    std::string description = Trim(Columns(line, d, std::string::npos));
    auto rebuilt = [&](const std::string& tag) {
      std::string written = Field(kind.name, 14) + Field(Columns(line, 15, d - 15), 20);
      if (!tag.empty()) written += description.empty() ? tag : tag + " ";
      put(written + description);
    };
    if (kind.tagged) {
      if (!kind.rebuilt) {
        put(line);
        continue;
      }
      // Not broken off its tag word, nor before its first tag.
      Wrap(description, d + 9, carried,
           std::max(TagWord(description), FirstTag(description, 0) + 1));
      rebuilt("");
      continue;
    }
    Probe probe = folder.Open(kind.name);
    switch (probe.outcome) {
      case Probe::kNotOpened:
        report(kind.name, " is not a valid file name.");
        put(line);
        break;
      case Probe::kNotGif:
        report(kind.name, " is not a valid GIF.");
        put(line);
        break;
      case Probe::kGif:
        if (!kind.rebuilt) {
          report(kind.name, " is not tagged: its description does not start in column " +
                                std::to_string(d) + ".");
          put(line);
          break;
        }
        Wrap(description, d + 8 - probe.tag.size(), carried);
        rebuilt(probe.tag);
        break;
    }
  }
  if (!carried.empty()) carried_lines();
  if (tagline) put(std::string(kTagline));
  result.console = console.out;
  return result;
}

// Where two texts first differ, for failure reports.
void ReportDifference(const char* what, const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  std::size_t from = at < 80 ? 0 : at - 80;
  std::fprintf(stderr, "%s differs at byte %zu:\n  got  \"%s\"\n  want \"%s\"\n", what, at,
               fuzz::Escaped(std::string_view(got).substr(from), 240).c_str(),
               fuzz::Escaped(std::string_view(want).substr(from), 240).c_str());
}

void CheckNewList(const std::string& list, const std::vector<std::string>& lines,
                  std::size_t column, bool tagline) {
  fuzz::Check(list.find('\0') == std::string::npos, "the new list holds no NUL");
  fuzz::Check(list.find('\x1a') == std::string::npos, "the new list holds no 0x1A");
  fuzz::Check(list.empty() || list.ends_with("\r\n"), "the new list ends in CR LF");

  // Only blanks are ever moved or dropped, on any line: every other byte of
  // the lines kept is in the new list, in order.
  std::string kept_text;
  std::size_t kept = 0;
  for (const std::string& line : lines) {
    if (line.starts_with(kMarker)) continue;
    ++kept;
    for (char c : line) {
      if (!IsBlank(c)) kept_text += c;
    }
  }
  if (!IsSubsequence(kept_text, list)) {
    std::fprintf(stderr, "bytes kept: \"%s\"\nnew list: \"%s\"\n",
                 fuzz::Escaped(kept_text, 400).c_str(), fuzz::Escaped(list, 400).c_str());
    fuzz::Check(false, "every non-blank byte of the lines kept is in the new list, in order");
  }
  // Lines that are neither entries nor continuation lines are written as
  // read, in order.
  const std::string from_line_end = "\r\n" + list;
  std::size_t at = 0;
  for (const std::string& line : lines) {
    if (Classify(line, column).of != Kind::kText) continue;
    std::size_t found = from_line_end.find("\r\n" + line + "\r\n", at);
    if (found == std::string::npos) {
      std::fprintf(stderr, "text line: \"%s\"\n", fuzz::Escaped(line).c_str());
      fuzz::Check(false, "every text line is in the new list as read, in order");
    }
    at = found + line.size() + 2;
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

// What a run left: its status, outputs and the files of its directory.
struct Left {
  int status = 0;
  std::string output;
  std::string error_output;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes ("/" for a directory)
};

Left RunIn(const std::string& directory, const std::vector<std::string>& arguments) {
  Left left;
  const int descriptors = fuzz::LowestFreeDescriptor();
  left.status = RunCaught(arguments, &left.output, &left.error_output);
  fuzz::Check(fuzz::LowestFreeDescriptor() == descriptors, "the run releases every file it opened");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    names.push_back(entry.path().string());
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string bytes = "/";
    if (!std::filesystem::is_directory(name)) {
      fuzz::Check(fuzz::ReadFile(name, &bytes), "the run's files can be read");
    }
    left.files.emplace_back(name, std::move(bytes));
  }
  return left;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_base = fuzz::ScratchBase();
  g_stderr_path = g_base + "/pixdim-fuzz-stderr-" + std::to_string(::getpid());
  g_stderr = ::dup(STDERR_FILENO);
  // The sanitizers take the descriptor as a pointer-sized value.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
      static_cast<std::intptr_t>(g_stderr)));
  const char* strict = std::getenv("PIXDIM_FUZZ_STRICT");
  g_strict = strict != nullptr && std::string_view(strict) == "1";
  g_stdout_path = g_base + "/pixdim-fuzz-stdout-" + std::to_string(::getpid());
  fuzz::SilenceStdout();
  g_stdout = ::dup(STDOUT_FILENO);
  std::atexit([] {
    ::unlink(g_stderr_path.c_str());
    ::unlink(g_stdout_path.c_str());
  });
  return 0;
}

// A dry run's standard output parted into the per-image lines and the diff:
// each hunk (the first after the --- and +++ lines) is written whole, as
// soon as it is complete, between two per-image lines. Its header's counts
// say where it ends. False when a line is neither.
bool Unweave(std::string_view output, std::string* console, std::string* diff) {
  auto next_line = [&](std::size_t at) {
    const std::size_t end = output.find('\n', at);
    return end == std::string_view::npos ? output.substr(at) : output.substr(at, end - at + 1);
  };
  for (std::size_t at = 0; at < output.size();) {
    std::string_view line = next_line(at);
    if (diff->empty() && line.starts_with("--- ")) {
      *diff += line;
      at += line.size();
      line = next_line(at);
      if (!line.starts_with("+++ ")) return false;
      *diff += line;
      at += line.size();
      continue;
    }
    if (!line.starts_with("@@ -")) {
      *console += line;
      at += line.size();
      continue;
    }
    if (diff->empty()) return false;
    unsigned long old_start = 0;
    unsigned long old_count = 1;
    unsigned long new_start = 0;
    unsigned long new_count = 1;
    const std::string head(line);
    if (std::sscanf(head.c_str(), "@@ -%lu,%lu +%lu", &old_start, &old_count, &new_start) != 3) {
      old_count = 1;
      if (std::sscanf(head.c_str(), "@@ -%lu +%lu", &old_start, &new_start) != 2) return false;
    }
    const std::size_t plus = head.find(" +");
    const std::size_t comma = head.find(',', plus);
    const std::size_t close = head.find(" @@", plus);
    if (comma != std::string::npos && comma < close) {
      new_count = std::strtoul(head.c_str() + comma + 1, nullptr, 10);
    }
    *diff += line;
    at += line.size();
    while (old_count > 0 || new_count > 0) {
      if (at >= output.size()) return false;
      line = next_line(at);
      const char op = line.empty() ? '\0' : line[0];
      if (op == ' ' && old_count > 0 && new_count > 0) {
        --old_count;
        --new_count;
      } else if (op == '-' && old_count > 0) {
        --old_count;
      } else if (op == '+' && new_count > 0) {
        --new_count;
      } else {
        return false;
      }
      *diff += line;
      at += line.size();
    }
  }
  return true;
}

// A dry run's standard output: the model's console output for the folder
// as it was before the run (no backup in it yet), and among it the diff. When the
// list's lines hold no CR or LF, the lines written are those of the model's
// new list, and the diff must give them; otherwise it must still apply.
void CheckDryRun(const std::string& output, const std::vector<std::string>& lines,
                 std::size_t column, bool tagline, Folder folder, const std::string& shown,
                 bool beside) {
  if (beside) {
    std::erase_if(folder.files, [](const Folder::File& file) { return file.name == kBackupFile; });
  }
  Rewritten model = ModelRewrite(lines, column, tagline, folder, shown);
  std::string console;
  std::string diff;
  fuzz::Check(Unweave(output, &console, &diff),
              "a dry run prints per-image lines and whole hunks of its diff");
  if (console != model.console) {
    ReportDifference("the dry run's per-image lines", console, model.console);
    fuzz::Check(false, "a dry run prints the per-image lines of a real run");
  }
  std::string old_text;
  bool plain = true;
  for (const std::string& line : lines) {
    old_text += line + "\n";
    plain = plain && line.find_first_of("\r\n") == std::string::npos;
  }
  std::string applied;
  if (diff.empty()) {
    applied = old_text;
  } else {
    fuzz::Check(diff.starts_with("--- "), "a dry run's diff starts with its --- line");
    fuzz::Check(fuzz::ApplyUnifiedDiff(old_text, diff, &applied),
                "a dry run's diff applies to the list's lines");
  }
  if (!plain) return;
  std::string new_text;
  for (std::size_t at = 0; at < model.list.size();) {
    std::size_t end = model.list.find("\r\n", at);
    fuzz::Check(end != std::string::npos, "the model's lines end in CR LF");
    new_text += model.list.substr(at, end - at) + "\n";
    at = end + 2;
  }
  if (applied != new_text) {
    ReportDifference("the dry run's diff applied", applied, new_text);
    fuzz::Check(false, "a dry run's diff gives the lines a real run writes");
  }
  fuzz::Check(diff.empty() == (old_text == new_text), "a dry run prints a diff only for a change");
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::RewriteInput input;
  if (!fuzz::DecodeRewriteInput(data, size, &input)) return 0;
  const bool spitfire = input.spitfire;
  const bool no_tagline = input.no_tagline;
  const bool beside = input.beside;
  const std::vector<fuzz::RewriteImage>& images = input.images;
  const std::string& list_bytes = input.list;

  const std::string directory = FreshDirectory();
  const std::string list_path = directory + "/" + std::string(kListFile);
  const std::string backup_path = directory + "/" + std::string(kBackupFile);
  const std::string image_directory = fuzz::ImageDirectoryIn(input, directory);
  fuzz::Check(fuzz::LayOut(input, directory), "the fuzz target can lay out its files");
  std::set<std::string> expected_entries{std::string(kListFile)};
  if (!beside) expected_entries.insert(std::string(kImageDirectory));
  for (const fuzz::RewriteImage& image : images) {
    if (beside) expected_entries.insert(image.name);
  }

  std::vector<std::string> arguments = fuzz::RewriteArguments(input, list_path, image_directory);
  arguments.insert(arguments.begin(), {"pixdim", "-j1"});

  const int descriptors = fuzz::LowestFreeDescriptor();
  std::vector<std::string> dry_arguments = arguments;
  dry_arguments.insert(dry_arguments.begin() + 1, "-n");
  std::string dry_output;
  std::string dry_error;
  const int dry_status = RunCaught(dry_arguments, &dry_output, &dry_error);
  std::string list_after_dry_run;
  fuzz::Check(fuzz::ReadFile(list_path, &list_after_dry_run) && list_after_dry_run == list_bytes,
              "a dry run leaves the list as it was");
  fuzz::Check(Entries(directory) == expected_entries, "a dry run creates nothing");
  fuzz::Check(fuzz::LowestFreeDescriptor() == descriptors,
              "a dry run releases every file it opened");

  const Left serial = RunIn(directory, arguments);
  const int status = serial.status;
  const std::string& output = serial.output;
  const std::string& error_output = serial.error_output;
  fuzz::Check(dry_status == status, "a dry run ends with the real run's status");
  fuzz::Check(dry_error == error_output, "a dry run says on standard error what the real run says");
  std::string list_after;
  fuzz::Check(fuzz::ReadFile(list_path, &list_after), "the list is still there");
  // A lone LF ends no line: a list that has one anywhere but at the end of
  // its last line reads with lines run together, a line holding the LF.
  const std::vector<std::string> lines = fuzz::ModelLines(list_bytes);
  const bool lone_lf = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find('\n') != std::string::npos;
  });
  if (lone_lf) {
    fuzz::Check(status == 1, "a list with a lone LF inside a line is refused with status 1");
    fuzz::Check(list_after == list_bytes, "a refused list is unchanged");
    fuzz::Check(error_output.starts_with("pixdim: " + list_path + ": ") &&
                    error_output.ends_with("; " + list_path + " is unchanged\n") &&
                    std::count(error_output.begin(), error_output.end(), '\n') == 1,
                "a refusal is one line on standard error, saying the list is unchanged");
  } else {
    fuzz::Check(status == 0, "the run ends with status 0");
    fuzz::Check(error_output.empty(), "a run that succeeds says nothing on standard error");
    expected_entries.insert(std::string(kBackupFile));
    std::string backup;
    fuzz::Check(fuzz::ReadFile(backup_path, &backup), "the backup exists");
    if (backup != list_bytes) {
      ReportDifference("the backup", backup, list_bytes);
      fuzz::Check(false, "the backup is the list, byte for byte");
    }
    CheckNewList(list_after, lines, spitfire ? 34 : 35, !no_tagline);

    // The image directory as the messages show it: as found on disk, whatever
    // the case and separators of the word given (the scratch base is reached
    // through no link).
    const std::string& shown = image_directory;
    Folder folder;
    for (const fuzz::RewriteImage& image : images)
      folder.files.push_back({image.name, image.directory, image.bytes});
    if (beside) {
      // The list is still in place while the rewrite reads the backup.
      folder.files.push_back({std::string(kListFile), false, list_bytes});
      folder.files.push_back({std::string(kBackupFile), false, backup});
    }
    Rewritten model = ModelRewrite(lines, spitfire ? 34 : 35, !no_tagline, folder, shown);
    if (list_after != model.list) {
      ReportDifference("the new list", list_after, model.list);
      fuzz::Check(false, "the new list is the model's");
    }
    if (output != model.console) {
      ReportDifference("standard output", output, model.console);
      fuzz::Check(false, "standard output is the model's");
    }
    CheckDryRun(dry_output, lines, spitfire ? 34 : 35, !no_tagline, folder, shown, beside);
  }
  fuzz::Check(Entries(directory) == expected_entries,
              "the run leaves the backup beside the list and nothing else");
  for (const fuzz::RewriteImage& image : images) {
    if (image.directory) continue;
    std::string bytes;
    fuzz::Check(fuzz::ReadFile(image_directory + "/" + image.name, &bytes) && bytes == image.bytes,
                "images are only read");
  }

  // The same files afresh, the same run with workers probing ahead.
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  fuzz::Check(::mkdir(directory.c_str(), 0700) == 0 && fuzz::LayOut(input, directory),
              "the fuzz target can lay out its files again");
  arguments[1] = "-j8";
  dry_arguments[2] = "-j8";
  std::string parallel_dry_output;
  std::string parallel_dry_error;
  fuzz::Check(RunCaught(dry_arguments, &parallel_dry_output, &parallel_dry_error) == dry_status,
              "a dry run with -j8 ends with the status of -j1");
  fuzz::Check(parallel_dry_output == dry_output && parallel_dry_error == dry_error,
              "a dry run with -j8 prints and reports what -j1 does");
  const Left parallel = RunIn(directory, arguments);
  fuzz::Check(parallel.status == serial.status, "-j8 ends with the status of -j1");
  if (parallel.output != serial.output) {
    ReportDifference("standard output with -j8", parallel.output, serial.output);
    fuzz::Check(false, "-j8 prints what -j1 prints");
  }
  fuzz::Check(parallel.error_output == serial.error_output, "-j8 reports what -j1 reports");
  fuzz::Check(parallel.files.size() == serial.files.size(), "-j8 leaves the files -j1 leaves");
  for (std::size_t i = 0; i < serial.files.size(); ++i) {
    if (parallel.files[i] != serial.files[i]) {
      ReportDifference(serial.files[i].first.c_str(), parallel.files[i].second,
                       serial.files[i].second);
      fuzz::Check(false, "-j8 leaves the files -j1 leaves, byte for byte");
    }
  }
  std::filesystem::remove_all(directory, ignored);
  return 0;
}

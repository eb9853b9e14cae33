// The line reader on arbitrary bytes: the lines read must be the lines of the
// plain model; written back they must end in CR LF and read back the same.
//
// Input: one control byte, then the file's bytes. When its top three bits
// are set, about 256 KiB of ordinary bytes go first, so that the interesting
// bytes meet the boundaries of large reads (the low four bits move the
// boundary; bit 4 ends the padding with a line end). Only one input in eight
// pays for that.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "text/textfile.h"

namespace {

constexpr std::size_t kBoundary = std::size_t{256} * 1024;

std::string g_input_path;
std::string g_output_path;

std::vector<std::string> ReadLines(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  fuzz::Check(fd >= 0, "an existing file opens for reading");
  pixdim::TextFile file(fd, path, pixdim::TextFile::Direction::kRead);
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    bool at_end = file.AtEndOfText();
    fuzz::Check(file.AtEndOfText() == at_end, "asking for the end twice gives one answer");
    if (at_end) break;
    file.ReadTextLine(line);
    lines.push_back(line);
  }
  fuzz::Check(file.AtEndOfText(), "the end of the text stays the end");
  fuzz::Check(file.status().ok(), "reading a regular file does not fail");
  fuzz::Check(file.ReleaseFile().ok(), "releasing a file read does not fail");
  return lines;
}

void ReportLines(const char* what, const std::vector<std::string>& got,
                 const std::vector<std::string>& want) {
  std::fprintf(stderr, "%s: read %zu lines, expected %zu\n", what, got.size(), want.size());
  for (std::size_t i = 0; i < got.size() || i < want.size(); ++i) {
    std::string g = i < got.size() ? fuzz::Escaped(got[i]) : "(none)";
    std::string w = i < want.size() ? fuzz::Escaped(want[i]) : "(none)";
    if (g != w) {
      std::fprintf(stderr, "first difference at line %zu:\n  read     \"%s\"\n  expected \"%s\"\n",
                   i + 1, g.c_str(), w.c_str());
      return;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string base = fuzz::ScratchBase() + "/pixdim-fuzz-lines-" + std::to_string(::getpid());
  g_input_path = base + "-in";
  g_output_path = base + "-out";
  std::atexit([] {
    ::unlink(g_input_path.c_str());
    ::unlink(g_output_path.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  unsigned control = data[0];
  std::string bytes;
  if ((control & 0xE0) == 0xE0) {
    std::size_t padding = kBoundary - (control & 0x0F);
    if (control & 0x10) {
      bytes.assign(padding - 2, 'p');
      bytes += "\r\n";
    } else {
      bytes.assign(padding, 'p');
    }
  }
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  fuzz::WriteFile(g_input_path, bytes);

  std::vector<std::string> expected = fuzz::ModelLines(bytes);
  std::vector<std::string> lines = ReadLines(g_input_path);
  if (lines != expected) {
    ReportLines("reading", lines, expected);
    fuzz::Check(false, "the lines read are the lines of the model");
  }

  {
    int fd = ::open(g_output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    fuzz::Check(fd >= 0, "a scratch file opens for writing");
    pixdim::TextFile out(fd, g_output_path, pixdim::TextFile::Direction::kWrite);
    for (const std::string& line : lines) out.WriteTextLine(line);
    fuzz::Check(out.ReleaseFile().ok(), "releasing a file written does not fail");
  }
  std::string written;
  fuzz::Check(fuzz::ReadFile(g_output_path, &written), "the written file can be read");
  fuzz::Check(written == fuzz::JoinCrLf(lines),
              "the file written holds each line followed by CR LF, and nothing else");

  // No line read ends in an LF: a CR after it would have been ordinary, and
  // the last line loses it. So the lines written read back as the same lines.
  for (const std::string& line : lines) {
    fuzz::Check(!line.ends_with('\n'), "no line read ends in an LF");
  }
  std::vector<std::string> again = ReadLines(g_output_path);
  if (again != lines) {
    ReportLines("reading back", again, lines);
    fuzz::Check(false, "lines written read back as the same lines");
  }
  return 0;
}

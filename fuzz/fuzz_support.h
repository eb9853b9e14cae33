// What the fuzz targets share: a failed property ends the process (libFuzzer
// then keeps the input), a plain model of how a text file's bytes are read as
// lines, and small file helpers.
#ifndef PIXDIM_FUZZ_FUZZ_SUPPORT_H_
#define PIXDIM_FUZZ_FUZZ_SUPPORT_H_

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/line_model.h"

namespace fuzz {

inline void Check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

// Shows a text with its control bytes escaped, for failure reports.
inline std::string Escaped(std::string_view text, std::size_t limit = 200) {
  std::string out;
  for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (text.size() > limit) out += "...";
  return out;
}

using pixdim::testing::JoinCrLf;
using pixdim::testing::ModelLines;

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  Check(out.good(), "the fuzz target can write its scratch file");
}

inline bool ReadFile(const std::string& path, std::string* bytes) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  bytes->clear();
  char buffer[64 * 1024];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes->append(buffer, got);
  bool ok = std::ferror(in) == 0;
  std::fclose(in);
  return ok;
}

// Where scratch files go: memory-backed when the host has it, as the tool
// flushes every file it writes to the disk.
inline std::string ScratchBase() {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
  return "/tmp";
}

// The console goes to standard output; the fuzzer's own report is on
// standard error and stays readable.
inline void SilenceStdout() {
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    ::close(null);
  }
}

// The lowest descriptor number not in use; a run that releases every file it
// opened leaves it unchanged.
inline int LowestFreeDescriptor() {
  int fd = ::dup(STDERR_FILENO);
  Check(fd >= 0, "the fuzz target can duplicate a descriptor");
  ::close(fd);
  return fd;
}

}  // namespace fuzz

#endif  // PIXDIM_FUZZ_FUZZ_SUPPORT_H_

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

// Applies a unified diff to `text` (lines ended by LF) strictly: hunks in
// order, each where its header says, its context and removed lines as in the
// text, its counts as the header says. False when it does not apply so.
inline bool ApplyUnifiedDiff(std::string_view text, std::string_view diff, std::string* out) {
  auto split = [](std::string_view t) {
    std::vector<std::string_view> lines;
    while (!t.empty()) {
      std::size_t lf = t.find('\n');
      lines.push_back(t.substr(0, lf));
      t.remove_prefix(lf == std::string_view::npos ? t.size() : lf + 1);
    }
    return lines;
  };
  const std::vector<std::string_view> old_lines = split(text);
  const std::vector<std::string_view> lines = split(diff);
  if (lines.size() < 3 || !lines[0].starts_with("--- ") || !lines[1].starts_with("+++ ")) {
    return false;
  }
  std::string result;
  std::size_t next_old = 0;
  std::size_t new_lines = 0;
  auto number = [](std::string_view t, std::size_t* value) {
    if (t.empty() || t.size() > 18) return false;
    *value = 0;
    for (char c : t) {
      if (c < '0' || c > '9') return false;
      *value = *value * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  auto range = [&](std::string_view t, std::size_t* start, std::size_t* count) {
    std::size_t comma = t.find(',');
    *count = 1;
    return number(t.substr(0, comma), start) &&
           (comma == std::string_view::npos || number(t.substr(comma + 1), count));
  };
  for (std::size_t i = 2; i < lines.size();) {
    std::string_view h = lines[i++];
    if (!h.starts_with("@@ -") || !h.ends_with(" @@")) return false;
    h = h.substr(4, h.size() - 7);
    std::size_t plus = h.find(" +");
    std::size_t os = 0, oc = 0, ns = 0, nc = 0;
    if (plus == std::string_view::npos || !range(h.substr(0, plus), &os, &oc) ||
        !range(h.substr(plus + 2), &ns, &nc)) {
      return false;
    }
    std::size_t first = oc == 0 ? os : os - 1;
    if (os == 0 && oc != 0) return false;
    if (first < next_old || first > old_lines.size()) return false;
    for (; next_old < first; ++next_old, ++new_lines)
      result += std::string(old_lines[next_old]) + "\n";
    if (new_lines != (nc == 0 ? ns : ns - 1)) return false;
    std::size_t so = 0, sn = 0;
    while (i < lines.size() && (so < oc || sn < nc)) {
      std::string_view l = lines[i++];
      if (l.empty() || (l[0] != ' ' && l[0] != '-' && l[0] != '+')) return false;
      if (l[0] != '+') {
        if (next_old >= old_lines.size() || old_lines[next_old] != l.substr(1)) return false;
        ++next_old;
        ++so;
      }
      if (l[0] != '-') {
        result += std::string(l.substr(1)) + "\n";
        ++sn;
        ++new_lines;
      }
    }
    if (so != oc || sn != nc) return false;
  }
  for (; next_old < old_lines.size(); ++next_old) result += std::string(old_lines[next_old]) + "\n";
  *out = result;
  return true;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!bytes.empty()) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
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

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

// The lines a text file's bytes hold, written from the rules alone: the byte
// 0x1A ends the text; CR ends a line and an LF directly after it belongs to
// the line end; any other LF is an ordinary byte, and so is a CR directly
// after such an LF (or a run of them); NUL is dropped. "Directly after" is
// taken in the line as read: a NUL between the LF and the CR, being dropped,
// does not part them, whereas a NUL after a line-ending CR is the byte looked
// at, so an LF after it is ordinary. Any byte left before the end starts a
// line, even if the line then turns out empty. A last line that the end
// ends, not a CR, loses its trailing LF and CR bytes: they are its line end.
// Left out of the coverage that guides the fuzzer: it is the yardstick, not
// the code under test, and runs over every byte.
__attribute__((no_sanitize("coverage"))) inline std::vector<std::string> ModelLines(
    std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (const char* q = p; q != end; ++q) {
    if (*q == '\x1a') {
      end = q;
      break;
    }
  }
  std::vector<std::string> lines;
  while (p != end) {
    std::string line;
    bool after_ordinary_lf = false;
    bool ended_by_cr = false;
    const char* run = p;  // ordinary bytes not yet added to the line
    while (p != end) {
      char c = *p;
      if (c != '\r' && c != '\n' && c != '\0') {
        after_ordinary_lf = false;
        ++p;
        continue;
      }
      line.append(run, p);
      run = ++p;
      if (c == '\0') continue;
      if (c == '\r' && !after_ordinary_lf) {
        if (p != end && *p == '\n') run = ++p;
        ended_by_cr = true;
        break;
      }
      after_ordinary_lf = c == '\n';
      line += c;
    }
    line.append(run, p);
    while (!ended_by_cr && !line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.pop_back();
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Each line followed by CR LF.
inline std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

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

// The lines a text file's bytes hold, as a plain model that the line reader
// is checked against, by the unit tests and the fuzz targets alike.
#ifndef PIXDIM_TESTS_SUPPORT_LINE_MODEL_H_
#define PIXDIM_TESTS_SUPPORT_LINE_MODEL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__clang__)
#define PIXDIM_NOT_COVERED __attribute__((no_sanitize("coverage")))
#else
#define PIXDIM_NOT_COVERED
#endif

namespace pixdim::testing {

// The lines a text file's bytes hold, written from the rules alone: the byte
// 0x1A ends the text; CR ends a line and an LF directly after it belongs to
// the line end; any other LF is an ordinary byte, and so is a CR directly
// after such an LF (or a run of them); NUL is dropped. "Directly after" is
// taken in the line as read: a NUL between the LF and the CR, being dropped,
// does not part them, whereas a NUL after a line-ending CR is the byte looked
// at, so an LF after it is ordinary. Any byte left before the end starts a
// line, even if the line then turns out empty. A last line that the end
// ends, not a CR, loses its trailing LF and CR bytes: they are its line end.
// Left out of the coverage that guides a fuzzer: it is the yardstick, not
// the code under test, and runs over every byte.
PIXDIM_NOT_COVERED inline std::vector<std::string> ModelLines(std::string_view text) {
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

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_LINE_MODEL_H_

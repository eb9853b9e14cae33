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

// The lines a text file's bytes hold, written from the rules alone. First
// the bytes that are dropped go: every NUL, and every 0x1A but one that has
// nothing but 0x1A, NUL, CR, LF, space and TAB after it, which ends the text
// there. Then, on what is left: CR ends a line and an LF directly after it
// belongs to the line end; any other LF is an ordinary byte, and so is a CR
// directly after such an LF (or a run of them). Any byte left before the end
// starts a line, even if the line then turns out empty. A last line that the
// end ends, not a CR, loses its trailing LF and CR bytes: they are its line
// end. Left out of the coverage that guides a fuzzer: it is the yardstick,
// not the code under test, and runs over every byte.
PIXDIM_NOT_COVERED inline std::vector<std::string> ModelLines(std::string_view text) {
  auto trailing = [](char c) {
    return c == '\x1a' || c == '\0' || c == '\r' || c == '\n' || c == ' ' || c == '\t';
  };
  std::size_t after_text = 0;  // just past the last byte that is not trailing
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!trailing(text[i])) after_text = i + 1;
  }
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\x1a' && i >= after_text) break;
    if (c != '\x1a' && c != '\0') bytes += c;
  }
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t start = i;
    bool ended_by_cr = false;
    std::size_t stop = i;
    while (i < bytes.size()) {
      char c = bytes[i++];
      if (c == '\r' && (i - 1 == start || bytes[i - 2] != '\n')) {
        stop = i - 1;
        if (i < bytes.size() && bytes[i] == '\n') ++i;
        ended_by_cr = true;
        break;
      }
      stop = i;
    }
    std::string line = bytes.substr(start, stop - start);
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

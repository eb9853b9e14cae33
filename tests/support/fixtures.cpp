/*
 * Builds the inputs of the tests and judges their outputs. Small GIF headers and a long synthetic
 * list are written to disk for a run to work on, and what comes back is compared byte by byte,
 * with a short escaped excerpt where two texts part. Unified diffs are applied strictly, by
 * splitting both text and diff at LF and rebuilding the text hunk by hunk. The functions share no
 * state; each works from its arguments, the files it is pointed at and the support helpers.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "support/line_model.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {

std::string GifHeader(unsigned width, unsigned height, unsigned char packed,
                      std::string_view version) {
  std::string bytes = "GIF" + std::string(version);
  // Low byte first: a width of 320 (0x140) is written as 0x40, 0x01. Bits above the sixteenth are
  // dropped.
  bytes += static_cast<char>(width & 0xFF);
  bytes += static_cast<char>((width >> 8) & 0xFF);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>((height >> 8) & 0xFF);
  bytes += static_cast<char>(packed);
  // The explicit length is needed: built from the pointer alone, the string would end at the first
  // NUL and add nothing.
  bytes += std::string("\0\0", 2);
  return bytes;
}

std::string TaglineLine() {
  return "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers\r\n";
}

std::string ShownImage(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  return std::string(directory) + (TestCommand().empty() ? "/" : "\\") + std::string(name);
}

namespace {

// `at` may equal the size, which gives "", but must not exceed it, or substr throws.
std::string Excerpt(std::string_view bytes, std::size_t at) {
  std::string out = "\"";
  for (char c : bytes.substr(at, 24)) {
    // Where char is signed, a byte from 0x80 up would be negative and index kHex out of bounds.
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\' && c != '"') {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out + "\"";
}

}  // namespace

// When one text is a prefix of the other, `at` stops at the shorter one's size and that side's
// excerpt is empty.
std::string Difference(std::string_view actual, std::string_view expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         " (expected); first difference at byte " + std::to_string(at) + ": " +
         Excerpt(actual, at) + " instead of " + Excerpt(expected, at);
}

std::string FileDifference(const std::string& path, std::string_view expected) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + " cannot be read";
  std::vector<char> buffer(1 << 20);
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto got = static_cast<std::size_t>(n);
    // The size test comes first and keeps `at` within `expected`, so substr cannot throw.
    if (at + got > expected.size() ||
        std::string_view(buffer.data(), got) != expected.substr(at, got)) {
      same = false;
      break;
    }
    at += got;
  }
  ::close(fd);
  // A file that is cut short matches in every block, so the total has to be checked too.
  if (same && at == expected.size()) return "";
  return Difference(ReadFile(path), expected);
}

std::string WriteLargeList(const std::string& directory, int lines) {
  MakeDirectory(directory + "/GIFS");
  std::string list;
  for (int i = 0; i < lines; ++i) {
    // Pads to six digits: 42 becomes 1000042, then "000042". Names stay distinct below a million
    // lines.
    std::string number = std::to_string(1000000 + i).substr(1);
    if (i % 100 == 0) {
      std::string name = "P" + number + ".GIF";
      WriteFile(directory + "/GIFS/" + name,
                GifHeader(320 + static_cast<unsigned>(i % 1000), 200, 0xF7));
      list += name + "   123456  01-02-93    Picture " + number + " of the large list\r\n";
    } else if (i % 3 == 0) {
      // 34 blanks put the text in column 35, where the descriptions of the entries begin.
      list += std::string(34, ' ') + "a continuation line of the picture above\r\n";
    } else {
      list += "T" + number + ".GIF   123456  01-02-93    [640x480x256] Tagged picture " + number +
              "\r\n";
    }
  }
  WriteFile(directory + "/FILES.LST", list);
  return list;
}

std::vector<std::string> DosLines(std::string_view bytes) { return ModelLines(bytes); }

std::string LinesText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

namespace {

// The views point into `text`, which must outlive them. A final LF adds no empty line: "a\n\nb\n"
// gives "a", "" and "b".
std::vector<std::string_view> SplitLf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t lf = text.find('\n');
    lines.push_back(text.substr(0, lf));
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
  }
  return lines;
}

// "12,3" or "12" (a count of 1).
bool ParseRange(std::string_view range, std::size_t* start, std::size_t* count) {
  std::size_t comma = range.find(',');
  try {
    *start = std::stoul(std::string(range.substr(0, comma)));
    *count = comma == std::string_view::npos ? 1 : std::stoul(std::string(range.substr(comma + 1)));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

// *out is set only on success and *error only on failure.
bool ApplyUnifiedDiff(std::string_view text, std::string_view diff, std::string* out,
                      std::string* error) {
  const std::vector<std::string_view> old_lines = SplitLf(text);
  const std::vector<std::string_view> lines = SplitLf(diff);
  std::string result;
  std::size_t next_old = 0;  // index of the first old line not yet copied
  std::size_t i = 0;
  auto fail = [&](const std::string& why) {
    *error = "diff line " + std::to_string(i + 1) + ": " + why;
    return false;
  };
  if (lines.size() < 2 || !lines[0].starts_with("--- ") || !lines[1].starts_with("+++ ")) {
    return fail("no --- and +++ lines");
  }
  for (i = 2; i < lines.size();) {
    std::string_view header = lines[i];
    if (!header.starts_with("@@ -") || !header.ends_with(" @@")) return fail("no hunk header");
    // "@@ -3,2 +3,4 @@" has 15 characters, so the 8 from index 4 are kept: "3,2 +3,4".
    std::string_view ranges = header.substr(4, header.size() - 7);
    std::size_t plus = ranges.find(" +");
    std::size_t old_start = 0;
    std::size_t old_count = 0;
    std::size_t new_start = 0;
    std::size_t new_count = 0;
    if (plus == std::string_view::npos ||
        !ParseRange(ranges.substr(0, plus), &old_start, &old_count) ||
        !ParseRange(ranges.substr(plus + 2), &new_start, &new_count)) {
      return fail("bad hunk header");
    }
    // An empty range names the line before it.
    std::size_t first = old_count == 0 ? old_start : old_start - 1;
    // A start of 0 with a nonzero count wraps to the largest size_t and is refused here.
    if (first < next_old || first > old_lines.size()) return fail("hunk out of order or place");
    for (; next_old < first; ++next_old) result += std::string(old_lines[next_old]) + "\n";
    std::size_t new_before = 0;
    for (const char c : result) new_before += c == '\n' ? 1 : 0;
    if (new_before != (new_count == 0 ? new_start : new_start - 1)) {
      return fail("the new start does not follow from the old one");
    }
    std::size_t seen_old = 0;
    std::size_t seen_new = 0;
    // The counts, not the look of a line, end a hunk: a removed line "-- x" reads "--- x" in the
    // diff. `i` is left at the next header.
    for (++i; i < lines.size() && (seen_old < old_count || seen_new < new_count); ++i) {
      std::string_view line = lines[i];
      if (line.empty()) return fail("empty hunk line");
      std::string_view body = line.substr(1);
      if (line[0] == ' ' || line[0] == '-') {
        if (next_old >= old_lines.size() || old_lines[next_old] != body) {
          return fail("context or removed line does not match the text");
        }
        ++next_old;
        ++seen_old;
      }
      if (line[0] == ' ' || line[0] == '+') {
        result += std::string(body) + "\n";
        ++seen_new;
      }
      if (line[0] != ' ' && line[0] != '-' && line[0] != '+') return fail("bad hunk line");
    }
    // Catches a diff that ends inside a hunk, and a side that overran its count while the other
    // was still short.
    if (seen_old != old_count || seen_new != new_count) return fail("hunk counts do not match");
  }
  for (; next_old < old_lines.size(); ++next_old) result += std::string(old_lines[next_old]) + "\n";
  *out = result;
  return true;
}

}  // namespace pixdim::testing

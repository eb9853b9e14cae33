// Lists and directories that no one would make on purpose: a line of 100 MB,
// binary noise, nothing but the end-of-text byte, an image directory that is
// a file, names full of control bytes. The run ends, loses nothing, and says
// what it says of any other input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

// ---------------------------------------------------------------------------
// One line of 100 MB with no line end at all.

// The bytes of the long line after its first 34 columns: every value but the
// ones the reader treats specially, the blank that trimming would take, and
// "[" (which would change the layout of the line).
class LineBytes {
 public:
  void Next(char* out, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
      auto b = static_cast<unsigned char>(state_ >> 56);
      if (b == 0x00 || b == 0x0A || b == 0x0D || b == 0x1A || b == ' ' || b == '[') b = 'x';
      out[i] = static_cast<char>(b);
    }
  }

 private:
  std::uint64_t state_ = 12345;
};

const std::string kLongLineStart = "HUGE.TXT      123456  01-02-93    ";

void WriteLongLine(const std::string& path, std::size_t size) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(kLongLineStart.data(), 1, kLongLineStart.size(), out);
  LineBytes bytes;
  std::vector<char> block(1 << 20);
  for (std::size_t left = size - kLongLineStart.size(); left > 0;) {
    std::size_t n = std::min(left, block.size());
    bytes.Next(block.data(), n);
    std::fwrite(block.data(), 1, n, out);
    left -= n;
  }
  ASSERT_EQ(std::fclose(out), 0);
}

// "" when the file holds the long line of `size` bytes followed by `after`.
std::string LongLineDifference(const std::string& path, std::size_t size, std::string_view after) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return "cannot open " + path;
  std::string head(kLongLineStart.size(), '\0');
  std::string problem;
  if (std::fread(head.data(), 1, head.size(), in) != head.size() || head != kLongLineStart) {
    problem = "the line does not start as written";
  }
  LineBytes bytes;
  std::vector<char> expected(1 << 20);
  std::vector<char> actual(1 << 20);
  std::size_t at = head.size();
  for (std::size_t left = size - head.size(); problem.empty() && left > 0;) {
    std::size_t n = std::min(left, expected.size());
    bytes.Next(expected.data(), n);
    if (std::fread(actual.data(), 1, n, in) != n ||
        std::string_view(actual.data(), n) != std::string_view(expected.data(), n)) {
      problem = "the line differs in the block at byte " + std::to_string(at);
    }
    at += n;
    left -= n;
  }
  std::string rest;
  char block[4096];
  for (std::size_t n; (n = std::fread(block, 1, sizeof block, in)) > 0;) rest.append(block, n);
  std::fclose(in);
  if (problem.empty() && rest != after) problem = "after the line: " + Difference(rest, after);
  return problem;
}

TEST(Hostile, OneLineOfAHundredMegabytesWithoutALineEnd) {
  // Smaller under the sanitizers, which multiply the memory and the time.
  const std::size_t size = BuiltWithSanitizers() ? 8U << 20 : 100U << 20;
  TempDir dir;
  WriteLongLine(dir / "FILES.LST", size);
  RunOptions options;
  options.cwd = dir.path();
  options.args = {"files.lst"};
  Child child(options);
  RunResult r = child.Wait();
  // Not refused as a Unix text file: it holds no LF either.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "HUGE.TXT is not a valid file name.\n");
  EXPECT_EQ(LongLineDifference(dir / "FILES.LBK", size, ""), "");
  // An entry whose image cannot be opened is written as read, with a line end.
  EXPECT_EQ(LongLineDifference(dir / "FILES.LST", size, "\r\n" + TaglineLine()), "");
  std::printf("[ figures  ] a line of %zu MB took %ld MB of memory at its peak\n", size >> 20,
              child.peak_memory_kb() >> 10);
  if (!BuiltWithSanitizers()) {
    // The line is held whole, a few times over at most, never more.
    EXPECT_LT(child.peak_memory_kb() * 1024, static_cast<long>(6 * size));
  }
}

// ---------------------------------------------------------------------------
// Binary noise.

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// True when every character of `needle` that is not a blank appears in
// `haystack`, in the same order.
bool KeptInOrder(std::string_view needle, std::string_view haystack) {
  std::size_t at = 0;
  for (char c : needle) {
    if (IsBlank(c)) continue;
    at = haystack.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

TEST(Hostile, BinaryNoise) {
  struct Case {
    unsigned seed;
    std::size_t size;
    bool without_end_byte;  // else the text ends at the first 0x1A
    bool without_lf;        // else it has lone LFs, and is refused
  };
  const Case cases[] = {
      {1, 65536, true, true},   {2, 65536, true, false}, {3, 204800, true, true},
      {4, 4096, true, true},    {5, 65536, false, true}, {6, 65536, false, false},
      {7, 65536, false, true},  {8, 65536, false, true}, {9, 65536, true, true},
      {10, 65536, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    std::mt19937 random(c.seed);
    std::string noise(c.size, '\0');
    for (char& byte : noise) {
      byte = static_cast<char>(random() & 0xFF);
      if (c.without_end_byte && byte == '\x1a') byte = '\x1b';
      if (c.without_lf && byte == '\n') byte = '\x0b';
    }
    TempDir dir;
    WriteFile(dir / "FILES.LST", noise);
    RunResult r = RunPixdim(dir.path(), {"files.lst"});

    const std::vector<std::string> read = DosLines(noise);
    if (std::ranges::any_of(
            read, [](const std::string& line) { return line.find('\n') != std::string::npos; })) {
      // A lone LF ends no line: refused untouched.
      EXPECT_TRUE(!c.without_lf) << "refused without a lone LF";
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("pixdim: FILES.LST: ")) << r.err;
      EXPECT_TRUE(r.err.ends_with("; FILES.LST is unchanged\n")) << r.err;
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), noise);
      EXPECT_FALSE(PathExists(dir / "FILES.LBK"));
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = DosLines(noise);
    EXPECT_EQ(Difference(ReadFile(dir / "FILES.LBK"), noise), "");

    const std::string list = ReadFile(dir / "FILES.LST");
    EXPECT_TRUE(list.ends_with(TaglineLine()));
    EXPECT_TRUE(list.size() == TaglineLine().size() || list.ends_with("\r\n" + TaglineLine()));
    EXPECT_EQ(list.find('\0'), std::string::npos);
    EXPECT_EQ(list.find('\x1a'), std::string::npos);
    // At least one line end for every line read, and one for the tagline.
    std::size_t line_ends = 0;
    for (std::size_t at = 0; (at = list.find("\r\n", at)) != std::string::npos; at += 2)
      ++line_ends;
    EXPECT_GE(line_ends, lines.size() + 1);
    // Nothing of a description is lost: every character that is not a blank,
    // in order (a broken description loses the blank at the break only).
    std::string descriptions;
    for (const std::string& line : lines) {
      if (line.size() > 34) descriptions += line.substr(34);
    }
    EXPECT_TRUE(KeptInOrder(descriptions, list));

    // The output is a list like any other: a second run takes it.
    RunResult again = RunPixdim(dir.path(), {"files.lst"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(Difference(ReadFile(dir / "FILES.LBK"), list), "");
  }
}

// ---------------------------------------------------------------------------
// Lists that hold no text at all.

TEST(Hostile, NothingBeforeTheEndOfText) {
  struct Case {
    std::string list;
    std::string lines;  // as read, each ended by CR LF
  };
  const Case cases[] = {
      {"", ""},
      {"\x1a", ""},
      {"\x1a\x1a\x1a", ""},
      {std::string("\x1a\r\n\x1a  \t\r\n"), ""},
      // NUL bytes are dropped before anything else: nothing is left.
      {std::string("\0\0\x1a\r\n", 5), ""},
      {std::string("\0", 1), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.list));
    TempDir dir;
    WriteFile(dir / "FILES.LST", c.list);
    RunResult r = RunPixdim(dir.path(), {"files.lst"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFile(dir / "FILES.LBK"), c.list);
    EXPECT_EQ(ReadFile(dir / "FILES.LST"), c.lines + TaglineLine());
  }
}

// A 0x1A with a long run of blanks and line ends after it: only what comes at
// the end of the run decides whether the 0x1A ends the text, and the reader
// finds out without holding the run. The run is never held here either, so
// that the child's peak memory is its own.
const std::string kBlankLine = "  \t\r\n";

// Writes `head`, `count` blank lines and `tail` to `path`.
void WriteBlankRun(const std::string& path, const std::string& head, std::size_t count,
                   const std::string& tail) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(head.data(), 1, head.size(), out);
  std::string block;
  for (int i = 0; i < 4096; ++i) block += kBlankLine;
  for (std::size_t left = count; left > 0;) {
    std::size_t n = std::min<std::size_t>(left, 4096);
    std::fwrite(block.data(), 1, n * kBlankLine.size(), out);
    left -= n;
  }
  std::fwrite(tail.data(), 1, tail.size(), out);
  ASSERT_EQ(std::fclose(out), 0);
}

// "" when the file holds `head`, `count` blank lines and `tail`.
std::string BlankRunDifference(const std::string& path, const std::string& head, std::size_t count,
                               const std::string& tail) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return "cannot open " + path;
  auto take = [&](std::size_t n) {
    std::string got(n, '\0');
    got.resize(std::fread(got.data(), 1, n, in));
    return got;
  };
  std::string problem;
  if (take(head.size()) != head) problem = "the first line differs";
  for (std::size_t i = 0; problem.empty() && i < count; ++i) {
    if (take(kBlankLine.size()) != kBlankLine) problem = "blank line " + std::to_string(i + 1);
  }
  std::string rest = take(tail.size() + 1);
  std::fclose(in);
  if (problem.empty() && rest != tail) problem = "after the blank lines: " + Difference(rest, tail);
  return problem;
}

TEST(Hostile, LineEndsFarAfterACtrlZ) {
  const std::size_t count = (BuiltWithSanitizers() ? 4U << 20 : 64U << 20) / kBlankLine.size();
  const std::string first = "FIRST.TXT     100     01-02-93    Before the Ctrl-Z\r\n";
  const std::string appended = "      and a line appended after it\r\n";
  struct Case {
    const char* what;
    std::size_t blank;      // blank lines after the 0x1A
    std::string after;      // what follows them
    std::size_t kept;       // blank lines in the new list
    std::string new_after;  // what follows them there
  };
  // The first case is the yardstick: a run's memory with next to nothing to
  // read (under Wine, Wine's own is most of it).
  const Case cases[] = {
      {"one blank line, then text", 1, appended, 1, appended},
      {"text at the end of the run: the 0x1A is dropped", count, appended, count, appended},
      {"nothing but the run: the 0x1A ends the text", count, "", 0, ""},
  };
  long least_kb = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    WriteBlankRun(dir / "FILES.LST", first + "\x1A", c.blank, c.after);
    RunOptions options;
    options.cwd = dir.path();
    options.args = {"files.lst", "/t"};
    Child child(options);
    RunResult r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "FIRST.TXT is not a valid file name.\n");
    EXPECT_EQ(BlankRunDifference(dir / "FILES.LST", first, c.kept, c.new_after), "");
    const std::size_t megabytes = (c.blank * kBlankLine.size()) >> 20;
    std::printf(
        "[ figures  ] %zu MB of blanks and line ends after a 0x1A, then %s: %ld MB of "
        "memory at its peak\n",
        megabytes, c.after.empty() ? "the end" : "text", child.peak_memory_kb() >> 10);
    if (c.blank == 1) {
      least_kb = child.peak_memory_kb();
    } else if (!BuiltWithSanitizers()) {
      EXPECT_LT((child.peak_memory_kb() - least_kb) >> 10, static_cast<long>(megabytes / 8));
    }
  }
}

// ---------------------------------------------------------------------------
// An image directory that is a file.

TEST(Hostile, ImageDirectoryThatIsAFile) {
  TempDir dir;
  WriteFile(dir / "GIFS", "GIF89a, but a file");
  const std::string list =
      "SUNSET.GIF    123456  01-02-93    Sunset\r\n"
      "GIFS          18      01-02-93    The image directory itself\r\n";
  WriteFile(dir / "FILES.LST", list);
  RunResult r = RunPixdim(dir.path(), {"files.lst", "gifs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pixdim: GIFS: cannot open the image directory: " +
                       std::string(std::strerror(ENOTDIR)) + "; FILES.LST is unchanged\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), list);
  EXPECT_EQ(ReadFile(dir / "GIFS"), "GIF89a, but a file");
  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"FILES.LST", "GIFS"}));
}

// ---------------------------------------------------------------------------
// Names with control bytes.

TEST(Hostile, NamesWithControlBytes) {
  const std::string area = "123456  01-02-93    ";
  struct Case {
    std::string name;     // columns 1 to 14 as in the list
    bool image;           // a GIF of that name (as read) is in the image directory
    std::string as_read;  // the name as the tool reads it
    std::string message;  // what the console shows for it: control bytes escaped
    bool entry = true;    // else two words in columns 1-12: a text line, not probed
  };
  const std::string not_valid = " is not a valid file name.\n";
  const Case cases[] = {
      // A TAB parts words like a space.
      {"A\tB.GIF", true, "A\tB.GIF", "", false},
      {"\x1b[1mX.GIF", true, "\x1b[1mX.GIF", ""},
      {"\xff\xfe.GIF", true, "\xff\xfe.GIF", ""},
      {std::string("NU\0L.GIF", 8), true, "NUL.GIF", ""},
      {"DEL\x7f.GIF", false, "DEL\x7f.GIF", "GIFS/DEL\\x7F.GIF" + not_valid},
      {"\x01\x02\x03.GIF", false, "\x01\x02\x03.GIF", "GIFS/\\x01\\x02\\x03.GIF" + not_valid},
      // (A name cannot hold a lone LF: a list with one inside a line is
      // refused, see Rewrite.LoneLfLineEndsAreRefused.)
      // TABs before a name are blanks, as spaces are.
      {"\t\t\t\t\t\t\t\t\t\tXY", false, "XY", "GIFS/XY" + not_valid},
  };
  TempDir dir;
  MakeDirectory(dir / "GIFS");
  std::string list;
  std::string expected_list;
  std::string expected_out;
  unsigned width = 100;
  for (const Case& c : cases) {
    std::string field = c.name;
    // Padded to 14 columns as read: a NUL is dropped.
    const auto nuls = static_cast<std::size_t>(std::count(c.name.begin(), c.name.end(), '\0'));
    field.resize(std::max<std::size_t>(field.size(), 14) + nuls, ' ');
    const std::string description = "Picture " + std::to_string(width);
    list += field + area + description + "\r\n";
    if (c.image) WriteFile(dir / ("GIFS/" + c.as_read), GifHeader(width, 50, 0xF7));
    if (c.image && c.entry) {
      std::string name = c.as_read;
      name.resize(14, ' ');
      expected_list +=
          name + area + "[" + std::to_string(width) + "x50x256] " + description + "\r\n";
    } else {
      std::string as_read = field + area + description + "\r\n";
      std::erase(as_read, '\0');
      expected_list += as_read;
    }
    expected_out += c.message;
    ++width;
  }
  WriteFile(dir / "FILES.LST", list);
  RunResult r = RunPixdim(dir.path(), {"files.lst", "gifs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, expected_out);
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), expected_list + TaglineLine());
}

}  // namespace
}  // namespace pixdim::testing

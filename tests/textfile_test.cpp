/*
 * Runs TextFile on real files in a temporary directory and compares exact lines and bytes. For
 * reading, a table of raw bytes goes through WriteFile and ReadLines, and the same expected lines
 * are also held against testing::ModelLines. For writing, each row's function drives a TextFile,
 * which is released and destroyed before the bytes are read back. Many sizes are chosen around
 * kBuffer, so that line ends, dropped bytes and padding fall on a buffer's edge. Failure messages
 * go through Show, which keeps very long inputs short.
 */
#include "text/textfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/fixtures.h"
#include "support/line_model.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim {
namespace {

// The reader's buffer in textfile.cpp: lines and line ends must survive its
// edges.
constexpr std::size_t kBuffer = std::size_t{256} * 1024;

// The backslash is doubled as well, so a real CR and the two characters \r look different in a
// message.
std::string ShowByte(char c) {
  switch (c) {
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\t':
      return "\\t";
    case '\\':
      return "\\\\";
    case '"':
      return "\\\"";
    default:
      break;
  }
  // Where char is signed, byte 0x80 would be widened to a negative int and print as \xFFFFFF80,
  // too long for hex. Through unsigned char it is \x80, four characters and the NUL.
  auto code = static_cast<unsigned char>(c);
  if (code >= 0x20 && code < 0x7F) return std::string(1, c);
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\x%02X", code);
  return hex;
}

// Bytes in a readable form, with long runs of one byte shortened.
std::string Show(std::string_view bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    // Seven equal bytes are written out, eight become "<8 x a>"; without this a failing row of
    // 600000 bytes would flood the log.
    if (run >= 8) {
      out += "<" + std::to_string(run) + " x " + ShowByte(bytes[i]) + ">";
      i += run;
    } else {
      out += ShowByte(bytes[i]);
      ++i;
    }
  }
  return out + "\"";
}

std::string Show(const std::vector<std::string>& lines) {
  std::string out = "{";
  // out already holds "{", so a size above 1 means that a line came before and a comma is due.
  for (const std::string& line : lines) out += (out.size() > 1 ? ", " : "") + Show(line);
  return out + "}";
}

// The file at `path` as a TextFile: read, or written anew.
std::unique_ptr<TextFile> Open(const std::string& path, TextFile::Direction direction,
                               RunFiles* run = nullptr) {
  // Reading needs an existing file. Writing creates it or empties it, so no old bytes can remain
  // behind a shorter new text.
  int fd = direction == TextFile::Direction::kRead
               ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
               : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  // From here on the tests work through the TextFile and do not close the descriptor themselves.
  return std::make_unique<TextFile>(fd, path, direction, run);
}

// Reads a file the way the rewrite does: ReadTextLine for as long as
// AtEndOfText is false. AtEndOfText is asked twice each time, and many times
// at the end, since asking must never use up a byte.
std::vector<std::string> ReadLines(const std::string& path, std::string* problem) {
  std::vector<std::string> lines;
  std::unique_ptr<TextFile> opened = Open(path, TextFile::Direction::kRead);
  if (!opened) {
    *problem = "open failed";
    return lines;
  }
  TextFile& file = *opened;
  // Each line uses up at least one byte, so a correct reader cannot give more lines than the file
  // has bytes. The bound makes a reader that stops advancing fail here, where it would otherwise
  // loop for good.
  const std::size_t most = testing::ReadFile(path).size() + 1;
  while (!file.AtEndOfText()) {
    if (file.AtEndOfText()) {
      *problem = "AtEndOfText changed its answer";
      return lines;
    }
    if (lines.size() == most) {
      *problem = "more lines than bytes";
      return lines;
    }
    // The line is read into a new, empty string, so nothing of the line before can show in it.
    lines.emplace_back();
    file.ReadTextLine(lines.back());
  }
  for (int i = 0; i < 5; ++i) {
    if (!file.AtEndOfText()) *problem = "AtEndOfText false again after the end";
  }
  // problem is written only on a failure, so the caller must pass it empty; a later problem
  // replaces an earlier one.
  if (!file.ReleaseFile().ok()) *problem = "release failed";
  return lines;
}

// Counting from 100000 gives each line the same 11 characters for up to 900000 lines, which makes
// offsets in the joined text easy to work out.
std::vector<std::string> Numbered(std::size_t count) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) lines.push_back("line " + std::to_string(100000 + i));
  return lines;
}

// The end follows the last line too, so an empty list gives no bytes and a list of one empty line
// gives just the end.
std::string Joined(const std::vector<std::string>& lines, std::string_view end) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + std::string(end);
  return bytes;
}

TEST(TextFileTest, ReadsLinesByTheByteRules) {
  // One byte short of the buffer: the byte put after it is the last of the first 262144, and the
  // one after that begins the next fill.
  const std::string a(kBuffer - 1, 'a');
  // With CR LF a line takes 13 bytes, and 20164 lines take 262132, so byte 262144 is the CR of the
  // next line and its LF comes after the edge. With CR alone a line takes 12 bytes, and the edge
  // falls after the word "line".
  const std::vector<std::string> many = Numbered(30000);  // 360000 bytes
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  };
  // Rows holding a NUL state their length, as a literal would otherwise end there. A hex escape
  // takes in all hex digits that follow it, so where a, b or e comes after \x1A the row is joined
  // from two pieces.
  const Case cases[] = {
      {"abc\r\ndef\r\n", {"abc", "def"}},
      {"abc\rdef\r", {"abc", "def"}},
      {"abc\r\ndef\rghi\r\n", {"abc", "def", "ghi"}},
      {"abc\ndef\r\n", {"abc\ndef"}},  // a lone LF is an ordinary character
      // LF-only lines are one line, and the LF at its end is its line end.
      {"abc\ndef\n", {"abc\ndef"}},
      {"abc\n\rdef\r\n", {"abc\n\rdef"}},
      {"abc\n\r\r\n", {"abc\n\r"}},
      {"\nabc\r\n", {"\nabc"}},
      {"\n\r", {""}},
      {"\r\r", {"", ""}},
      {"\r\n", {""}},
      {"\r\n\r\n", {"", ""}},
      {"\r\r\n", {"", ""}},
      {"\r\n\n", {"", ""}},
      {std::string("a\0b\r\n", 5), {"ab"}},
      {std::string("\0\r\n\0", 4), {""}},
      // Dropped bytes are not seen by the line-end rules: CR NUL LF is a CR
      // LF, and a CR after LF NUL is ordinary.
      {std::string("abc\r\0\ndef\r\n", 10), {"abc", "def"}},
      {std::string("abc\n\0\rdef\r\n", 10), {"abc\n\rdef"}},
      {"abc\r\x1A\ndef\r\n", {"abc", "def"}},
      {std::string("\0", 1), {}},
      {std::string("\0\0\r\n", 4), {""}},
      {"\t\x80\xFF \x01 \r\n", {"\t\x80\xFF \x01 "}},
      {"  spaced  \r\n", {"  spaced  "}},
      // 0x1A ends the text when only blanks, line ends, NUL and 0x1A follow
      // it; with anything else after it, it is dropped.
      {"abc\r\ndef\x1Aghi\r\n", {"abc", "defghi"}},
      {"abc\r\n\x1A" + std::string("echo\n"), {"abc", "echo"}},
      {"abc\r\n\x1A\r\necho\n", {"abc", "", "echo"}},
      {"a\x1A\x1A\x1A"
       "b\r\n",
       {"ab"}},
      {std::string("abc\r\n\x1A \t\r\n\x1A\0\x1A", 12), {"abc"}},
      {"abc\x1A \x1A x\r\n", {"abc  x"}},
      {"\x1A\x1A\x1A", {}},
      {"abc\r\n\x1A", {"abc"}},
      {"abc\r\x1A\r\n", {"abc"}},
      {"abc\x1A", {"abc"}},
      {"abc\x1A" + std::string(kBuffer, 'y') + "\r\nmore\r\n",
       {"abc" + std::string(kBuffer, 'y'), "more"}},
      {"", {}},
      {"\x1A", {}},
      {std::string("\x1A") + "abc\r\n", {"abc"}},
      {"abc\r\ndef", {"abc", "def"}},
      // A last line ended by the end of the text, not by a CR, loses its
      // trailing LF and CR bytes; lines ended by a CR keep theirs.
      {"abc\r\ndef\n", {"abc", "def"}},
      {"abc\r\ndef\n\n\r\n", {"abc", "def"}},
      {"abc\r\ndef\n\r", {"abc", "def"}},
      {"abc\r\ndef\n\x1A", {"abc", "def"}},
      {"abc\r\ndef\n\x1Aghi\r\n", {"abc", "def\nghi"}},
      {"abc\r\ndef\n\x1A\r\n", {"abc", "def"}},
      {"abc\r\n\n", {"abc", ""}},
      {"abc\r\n\n\n", {"abc", ""}},
      {"abc\r\n\n\x1A", {"abc", ""}},
      {std::string("abc\n\0", 5), {"abc"}},
      {std::string("abc\n\0\n", 6), {"abc"}},
      {"a\nb\r\nc\nd\n", {"a\nb", "c\nd"}},
      {"abc\r\n\r", {"abc", ""}},
      {"abc\n\r\r", {"abc\n\r"}},
      {"abc\n\r\r\n\n", {"abc\n\r", ""}},
      {std::string(300, 'x') + "\r\n", {std::string(300, 'x')}},
      {std::string(600000, 'x') + "\r\ntail\r\n", {std::string(600000, 'x'), "tail"}},
      // The CR ends one buffer fill, its LF begins the next.
      {a + "\r\nnext\r\n", {a, "next"}},
      {a + "\rb\r\n", {a, "b"}},
      {a + "\r", {a}},
      {a + "\n\rX\r\n", {a + "\n\rX"}},
      {a + std::string("\0", 1) + "b\r\n", {a + "b"}},
      {a + "a\x1Amore\r\n", {a + "amore"}},
      // A 0x1A that ends one buffer fill: what decides is in the next, or
      // further on, beyond a run of blanks longer than a fill.
      {a + "\x1A   \r\nmore\r\n", {a + "   ", "more"}},
      {a + "\x1A   \r\n", {a}},
      {a + "\x1A", {a}},
      {"x\x1A" + std::string(400000, ' ') + "y\r\n", {"x" + std::string(400000, ' ') + "y"}},
      {"x\x1A" + std::string(400000, ' '), {"x"}},
      {"x\r\n\x1A" + Joined(std::vector<std::string>(150000, ""), "\r\n") + "y",
       [] {
         // The bytes are "x" with its line end, a 0x1A, 150000 bare line ends and "y". The y makes
         // the 0x1A a dropped byte, so "x", 150000 empty lines and "y" are expected. The line ends
         // take 300000 bytes, more than one fill, before the y is seen.
         std::vector<std::string> lines(150001, "");
         lines.front() = "x";
         lines.push_back("y");
         return lines;
       }()},
      // The LF that ends the last line in one buffer fill, or after it.
      {a + "\n", {a}},
      {a + "a\n\n", {a + "a"}},
      {a + "\n\x1A", {a}},
      {a + "\nb\n", {a + "\nb"}},
      {Joined(many, "\r\n"), many},
      {Joined(many, "\r"), many},
  };
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "list";
  for (const Case& c : cases) {
    // One path serves all rows, as WriteFile empties the file first.
    testing::WriteFile(path, c.bytes);
    std::string problem;
    std::vector<std::string> lines = ReadLines(path, &problem);
    EXPECT_EQ(problem, "") << "bytes " << Show(c.bytes);
    // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both lists in its own way,
    // without shortening the runs.
    EXPECT_TRUE(lines == c.lines) << "bytes " << Show(c.bytes) << "\n  read " << Show(lines)
                                  << "\n  want " << Show(c.lines);
    // The model the fuzz targets check the reader against says the same.
    EXPECT_TRUE(testing::ModelLines(c.bytes) == c.lines) << "the model, on bytes " << Show(c.bytes);
  }
}

TEST(TextFileTest, WritesExactBytes) {
  // Longer than the 262144 bytes of kBuffer, so it cannot fit in one buffer.
  const std::string long_text(300000, 'z');
  struct Case {
    const char* what;
    std::function<void(TextFile&)> write;
    std::string bytes;
  };
  // WriteTextLine adds CR LF, WriteText adds nothing, and WriteField gives exactly its width:
  // "NAME.GIF" at 14 gets six blanks, and 25 characters at 20 lose the last five.
  const Case cases[] = {
      {"nothing", [](TextFile&) {}, ""},
      {"\"\".WriteTextLine()", [](TextFile& f) { f.WriteTextLine(""); }, "\r\n"},
      {"200 x.WriteTextLine()", [](TextFile& f) { f.WriteTextLine(std::string(200, 'x')); },
       std::string(200, 'x') + "\r\n"},
      {"\"abc\".WriteText()", [](TextFile& f) { f.WriteText("abc"); }, "abc"},
      {"WriteText of control bytes",
       [](TextFile& f) { f.WriteText(std::string("\t\x1A\r\n\0\xFF", 6)); },
       std::string("\t\x1A\r\n\0\xFF", 6)},
      {"NAME.GIF.WriteField(14)", [](TextFile& f) { f.WriteField("NAME.GIF", 14); },
       "NAME.GIF      "},
      {"25 chars.WriteField(20)",
       [](TextFile& f) { f.WriteField("ABCDEFGHIJKLMNOPQRSTUVWXY", 20); }, "ABCDEFGHIJKLMNOPQRST"},
      {"\"\".WriteField(14)", [](TextFile& f) { f.WriteField("", 14); }, std::string(14, ' ')},
      {"20 chars.WriteField(20)", [](TextFile& f) { f.WriteField("123456  01-02-93    ", 20); },
       "123456  01-02-93    "},
      {"\"x\".WriteField(20)", [](TextFile& f) { f.WriteField("x", 20); },
       "x" + std::string(19, ' ')},
      {"\"\".WriteField(100)", [](TextFile& f) { f.WriteField("", 100); }, std::string(100, ' ')},
      {"an entry line",
       [](TextFile& f) {
         // Three calls make one line: the fields take columns 1 to 14 and 15 to 34, and the last
         // call alone ends the line.
         f.WriteField("NAME.GIF", 14);
         f.WriteField("123456  01-02-93    ", 20);
         f.WriteTextLine("[640x480x256] Sunset");
       },
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n"},
      {"an entry line in pieces",
       [](TextFile& f) {
         // Must give the same bytes as the row above. A piece with a width is padded or cut to it,
         // and one without is written as it is.
         f.WriteLine({{"NAME.GIF", 14},
                      {"123456  01-02-93    ", 20},
                      {"[640x480x256]"},
                      {" "},
                      {"Sunset"}});
       },
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n"},
      {"pieces cut, padded and empty.WriteLine()",
       [](TextFile& f) {
         // 16 letters are cut to 12, the empty piece with width 3 gives three blanks, the one
         // without a width gives nothing, and "x" fits exactly: 12 + 3 + 0 + 1 + 2 = 18 bytes
         // before the line end.
         f.WriteLine({{"ABCDEFGHIJKLMNOP", 12}, {"", 3}, {""}, {"x", 1}, {"yz"}});
       },
       "ABCDEFGHIJKL   xyz\r\n"},
      {"no pieces.WriteLine()", [](TextFile& f) { f.WriteLine({}); }, "\r\n"},
      {"pieces across the buffer's end",
       [](TextFile& f) {
         // Leaves five bytes free: "bc" padded to four and "d" fill them, so the padded "e" and
         // the line end fall past the edge.
         f.WriteText(std::string(256 * 1024 - 5, 'a'));
         f.WriteLine({{"bc", 4}, {"d"}, {"e", 2}});
         f.WriteLine({{"f"}});
       },
       std::string(256 * 1024 - 5, 'a') + "bc  de \r\nf\r\n"},
      {"a line to the buffer's end.WriteTextLine()",
       [](TextFile& f) {
         // Leaves six bytes free, which "bcde" and its CR LF fill exactly; "f" is then the first
         // byte beyond.
         f.WriteText(std::string(256 * 1024 - 6, 'a'));
         f.WriteTextLine("bcde");
         f.WriteTextLine("f");
       },
       std::string(256 * 1024 - 6, 'a') + "bcde\r\nf\r\n"},
      {"a text longer than the buffer",
       [&](TextFile& f) {
         // The "<" is written first so that some text is already waiting when the long one comes,
         // and a wrong order of the two would show.
         f.WriteText("<");
         f.WriteText(long_text);
         f.WriteTextLine("end");
       },
       "<" + long_text + "end\r\n"},
      {"30000 short lines",
       [](TextFile& f) {
         // Many small writes, 180000 bytes together, which still fit in one buffer.
         for (int i = 0; i < 30000; ++i) f.WriteTextLine("line");
       },
       Joined(std::vector<std::string>(30000, "line"), "\r\n")},
  };
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir / "out";
  for (const Case& c : cases) {
    // The file starts with other contents, so a row that writes little or nothing also shows that
    // the old bytes are gone.
    testing::WriteFile(path, "old contents, longer than some of the new ones\r\n\x1A");
    std::unique_ptr<TextFile> opened = Open(path, TextFile::Direction::kWrite);
    ASSERT_TRUE(opened) << c.what;
    c.write(*opened);
    EXPECT_TRUE(opened->status().ok()) << c.what;
    EXPECT_TRUE(opened->ReleaseFile().ok()) << c.what;
    // A second release must report success too, and as the bytes are compared afterwards, it must
    // not write the text again.
    EXPECT_TRUE(opened->ReleaseFile().ok()) << c.what << ": second release";
    // Destroyed before the file is read, so that anything the destructor might write is compared
    // as well.
    opened.reset();
    std::string bytes = testing::ReadFile(path);
    // The sizes are checked apart because two numbers show at once how far off a long output is.
    EXPECT_EQ(bytes.size(), c.bytes.size()) << c.what;
    EXPECT_TRUE(bytes == c.bytes) << c.what << "\n  wrote " << Show(bytes) << "\n  want  "
                                  << Show(c.bytes);
  }
}

// These lines hold no CR, LF, NUL or 0x1A, which the reader treats as line ends or may drop; other
// lines need not come back the same. One line is longer than the buffer.
TEST(TextFileTest, WrittenLinesReadBackTheSame) {
  const std::vector<std::string> lines = {"", "NAME.GIF      123456", "\ttab \x80\xFF",
                                          std::string(kBuffer + 7, 'w'), "last"};
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::unique_ptr<TextFile> opened = Open(dir / "round", TextFile::Direction::kWrite);
  ASSERT_TRUE(opened);
  for (const std::string& line : lines) opened->WriteTextLine(line);
  // The file is read while opened still exists, so the release itself must have written out the
  // text.
  ASSERT_TRUE(opened->ReleaseFile().ok());
  std::string problem;
  std::vector<std::string> read = ReadLines(dir / "round", &problem);
  EXPECT_EQ(problem, "");
  EXPECT_TRUE(read == lines) << "read " << Show(read);
}

TEST(TextFileTest, ReleaseAllFilesWritesOutEveryOpenFile) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // Declared before the two files, so it is destroyed after them; both were given a pointer to it.
  RunFiles run;
  std::unique_ptr<TextFile> first = Open(dir / "first", TextFile::Direction::kWrite, &run);
  std::unique_ptr<TextFile> second = Open(dir / "second", TextFile::Direction::kWrite, &run);
  ASSERT_TRUE(first && second);
  // One text ends its line and the other does not, which shows that ReleaseAll writes what is
  // waiting and adds no line end.
  first->WriteTextLine("one");
  second->WriteText("two");
  run.ReleaseAll();
  EXPECT_EQ(testing::ReadFile(dir / "first"), "one\r\n");
  EXPECT_EQ(testing::ReadFile(dir / "second"), "two");
  // Releasing a file that ReleaseAll has already released must still succeed.
  EXPECT_TRUE(first->ReleaseFile().ok());
  // Calling it again, with both files already released, must do no harm; the test passes if it
  // returns normally.
  run.ReleaseAll();
}

}  // namespace
}  // namespace pixdim

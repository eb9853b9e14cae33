#include "text/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/processes.h"

namespace pixdim {
namespace {

using ::testing::PrintToString;

struct Piece {
  bool line;  // Console::Line, else Console::Text
  std::string text;
};

Piece Text(std::string text) { return {false, std::move(text)}; }
Piece Line(std::string text) { return {true, std::move(text)}; }

std::string Show(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& p : pieces) {
    out += (p.line ? "Line(" : "Text(") + PrintToString(p.text) + ") ";
  }
  return out;
}

// The bytes the pieces put on standard output, written in a child whose
// standard output is a file. The console is first used there, so it starts
// at column 0 on redirected output, whatever the test's own output is.
std::string ConsoleBytes(const std::vector<Piece>& pieces) {
  testing::ChildOutcome child = testing::InChild([&](std::string&) {
    Console console;
    for (const Piece& p : pieces) p.line ? console.Line(p.text) : console.Text(p.text);
    console.Flush();
    return 0;
  });
  return child.status == 0 ? child.out : child.out + "<child failed>";
}

std::string Chars(std::size_t n, char c) { return std::string(n, c); }

TEST(ConsoleTest, WritesLinesByTheLineBreakRule) {
  struct Case {
    std::vector<Piece> pieces;
    std::string bytes;
  };
  const Case cases[] = {
      {{Line("")}, "\n"},
      {{Text("")}, ""},
      {{Text("ab"), Line("")}, "ab\n"},
      {{Text("GIFS\\"), Text("LOST.GIF"), Line(" is not a valid file name.")},
       "GIFS\\LOST.GIF is not a valid file name.\n"},
      // A 70-character path and a 20-character message do not share a line.
      {{Text(Chars(70, 'p')), Line(" is not a valid GIF.")},
       Chars(70, 'p') + "\n is not a valid GIF.\n"},
      {{Text(Chars(60, 'a')), Line(Chars(20, 'b'))}, Chars(60, 'a') + Chars(20, 'b') + "\n"},
      {{Text(Chars(60, 'a')), Line(Chars(21, 'b'))}, Chars(60, 'a') + "\n" + Chars(21, 'b') + "\n"},
      {{Text(Chars(60, 'a')), Text(Chars(21, 'b'))}, Chars(60, 'a') + "\n" + Chars(21, 'b')},
      // At column 0 a long text is written as it is.
      {{Line(Chars(100, 'x'))}, Chars(100, 'x') + "\n"},
      {{Line(Chars(70, 'a')), Line(Chars(70, 'b'))}, Chars(70, 'a') + "\n" + Chars(70, 'b') + "\n"},
      // The column counts every character since the last line end.
      {{Text(Chars(100, 'x')), Text("y")}, Chars(100, 'x') + "\ny"},
      {{Text(Chars(80, 'x')), Text("y")}, Chars(80, 'x') + "\ny"},
      {{Text(Chars(80, 'x')), Line("")}, Chars(80, 'x') + "\n"},
      // Control bytes inside a text are shown escaped, and counted as shown:
      // a name's CR, LF or TAB is no line end or tab stop of the console.
      {{Text(Chars(70, 'a') + "\rbb"), Line(Chars(20, 'c'))},
       Chars(70, 'a') + "\\x0Dbb\n" + Chars(20, 'c') + "\n"},
      {{Text(Chars(70, 'a') + "\nbb"), Line(Chars(4, 'c'))}, Chars(70, 'a') + "\\x0Abbcccc\n"},
      {{Line("ab\r\ncd")}, "ab\\x0D\\x0Acd\n"},
      {{Text("abc\t"), Line(Chars(73, 'x'))}, "abc\\x09" + Chars(73, 'x') + "\n"},
      {{Text("abc\t"), Line(Chars(74, 'x'))}, "abc\\x09\n" + Chars(74, 'x') + "\n"},
      {{Line(std::string("\x1B[2J\a\x7F\0end", 10))}, "\\x1B[2J\\x07\\x7F\\x00end\n"},
      {{Line("\x01\x1F\x20")}, "\\x01\\x1F \n"},
      // A backslash is escaped only where it would read as the start of one.
      {{Line("GIFS\\SUNSET.GIF")}, "GIFS\\SUNSET.GIF\n"},
      {{Line("a\\x1B")}, "a\\x5Cx1B\n"},
      {{Line("a\\X\\")}, "a\\X\\\n"},
      // Bytes from 0x80 up are no control bytes here.
      {{Line("\x80\x9B\xFF")}, "\x80\x9B\xFF\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleBytes(c.pieces), c.bytes) << Show(c.pieces);
  }
}

// Standard error shows the same escapes; Verbatim writes bytes as they are.
TEST(ConsoleTest, ErrorsAreEscapedAndVerbatimIsNot) {
  std::string out;
  std::string err;
  {
    Console console(&out, &err);
    console.Error("pixdim: A\x1B]0;owned\x07.LST: no such list");
    console.Verbatim("-A\x1B\r\n");
  }
  EXPECT_EQ(err, "pixdim: A\\x1B]0;owned\\x07.LST: no such list\n");
  EXPECT_EQ(out, "-A\x1B\r\n");
}

TEST(ConsoleTest, KeepsEveryByteOfALongRun) {
  // More than the console holds before it writes out.
  std::vector<Piece> pieces(2000, Line(Chars(50, 'm')));
  std::string bytes;
  for (std::size_t i = 0; i < pieces.size(); ++i) bytes += Chars(50, 'm') + "\n";
  EXPECT_TRUE(ConsoleBytes(pieces) == bytes) << "2000 lines of 50 characters";
}

}  // namespace
}  // namespace pixdim

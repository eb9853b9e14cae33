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
      // CR and LF inside a text are line ends and start the column again.
      {{Text(Chars(70, 'a') + "\rbb"), Line(Chars(20, 'c'))},
       Chars(70, 'a') + "\nbb" + Chars(20, 'c') + "\n"},
      {{Text(Chars(70, 'a') + "\nbb"), Line(Chars(20, 'c'))},
       Chars(70, 'a') + "\nbb" + Chars(20, 'c') + "\n"},
      {{Text(Chars(70, 'a') + "\n"), Line(Chars(20, 'c'))},
       Chars(70, 'a') + "\n" + Chars(20, 'c') + "\n"},
      {{Line("ab\r\ncd")}, "ab\n\ncd\n"},
      {{Line("ab\rcd")}, "ab\ncd\n"},
      // On redirected output a TAB moves the column to the next multiple of 8.
      {{Text("abc\t"), Line(Chars(72, 'x'))}, "abc\t" + Chars(72, 'x') + "\n"},
      {{Text("abc\t"), Line(Chars(73, 'x'))}, "abc\t\n" + Chars(73, 'x') + "\n"},
      {{Text("\t\t"), Line(Chars(64, 'x'))}, "\t\t" + Chars(64, 'x') + "\n"},
      {{Text("\t\t"), Line(Chars(65, 'x'))}, "\t\t\n" + Chars(65, 'x') + "\n"},
      {{Text("12345678\t"), Line(Chars(65, 'x'))}, "12345678\t\n" + Chars(65, 'x') + "\n"},
      {{Text(Chars(79, 'a')), Text("\t"), Text("b")}, Chars(79, 'a') + "\t\nb"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConsoleBytes(c.pieces), c.bytes) << Show(c.pieces);
  }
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

#include "text/console.h"

#include <string>

#include "host/host.h"

namespace pixdim {
namespace {

constexpr int kStandardWidth = 80;
constexpr std::size_t kFlushAt = std::size_t{64} * 1024;

struct Console {
  Console() : terminal(host::StdoutIsTerminal()) {
    int columns = terminal ? host::TerminalColumns() : 0;
    width = columns > 0 ? columns : kStandardWidth;
  }
  bool terminal;
  int width;
  int column = 0;
  bool broken = false;  // a write failed: the rest is dropped
  std::string pending;
};

Console& TheConsole() {
  static auto* console = new Console;
  return *console;
}

void Flush(Console& c) {
  if (!c.broken && !c.pending.empty() && !host::WriteStdout(c.pending.data(), c.pending.size())) {
    c.broken = true;
  }
  c.pending.clear();
}

void EndLine(Console& c) {
  c.pending += host::ConsoleLineEnd();
  c.column = 0;
}

void Put(Console& c, std::string_view text, bool line_end) {
  if (c.broken) return;
  if (c.column != 0 && static_cast<long long>(text.size()) > c.width - c.column) EndLine(c);
  for (char ch : text) {
    if (ch == '\r' || ch == '\n') {
      EndLine(c);
      continue;
    }
    c.pending += ch;
    c.column = ch == '\t' ? (c.column / 8 + 1) * 8 : c.column + 1;
    // The display moves to the next line by itself when a line is full.
    if (c.terminal && c.column >= c.width) c.column = 0;
  }
  if (line_end) EndLine(c);
  if ((line_end && c.terminal) || c.pending.size() >= kFlushAt) Flush(c);
}

}  // namespace

void ConsoleText(std::string_view text) { Put(TheConsole(), text, false); }

void ConsoleLine(std::string_view text) { Put(TheConsole(), text, true); }

void ConsoleVerbatim(std::string_view text) {
  Console& c = TheConsole();
  if (c.broken || text.empty()) return;
  if (c.column != 0) EndLine(c);
  Flush(c);
  if (!host::WriteStdout(text.data(), text.size())) c.broken = true;
  c.column = 0;
}

void ConsoleFlush() { Flush(TheConsole()); }

}  // namespace pixdim

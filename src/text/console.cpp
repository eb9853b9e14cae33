#include "text/console.h"

#include <algorithm>
#include <utility>

#include "host/host.h"

namespace pixdim {
namespace {

constexpr int kStandardWidth = 80;
constexpr std::size_t kFlushAt = std::size_t{64} * 1024;
// Past the end of any line: where the column of a long line stops counting.
constexpr long long kFarColumn = 1 << 20;

// A name can hold any byte; a terminal acts on control bytes. So they are
// shown as \xHH, and a backslash that starts "\x" as \x5C: every "\x" then
// begins an escape, and nothing printed can be mistaken for another name.
// Any other backslash (a DOS path's) stays as it is.
void AppendShown(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t plain = 0;  // bytes from here on are copied as they are, in one piece
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool control = byte < 0x20 || byte == 0x7F;
    const bool starts_escape = byte == '\\' && i + 1 < text.size() && text[i + 1] == 'x';
    if (!control && !starts_escape) continue;
    out.append(text, plain, i - plain);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    plain = i + 1;
  }
  out.append(text, plain);
}

}  // namespace

std::string ShownText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  AppendShown(shown, text);
  return shown;
}

Console::Console() : terminal_(host::StdoutIsTerminal()) {
  const int columns = terminal_ ? host::TerminalColumns() : 0;
  width_ = columns > 0 ? columns : kStandardWidth;
}

Console::Console(std::string* out, std::string* err)
    : out_(out), err_(err), width_(kStandardWidth) {}

Console::Console(ConsoleRecord* record) : record_(record), width_(kStandardWidth) {}

Console::Console(ConsoleRecord* record, std::size_t spill_at, std::function<void()> spill)
    : record_(record), spill_at_(spill_at), spill_(std::move(spill)), width_(kStandardWidth) {}

Console::~Console() { Flush(); }

bool Console::Write(std::string_view bytes) {
  if (record_ != nullptr) {
    record_->out.append(bytes);
    if (spill_ && record_->out.size() >= spill_at_) spill_();
    return true;
  }
  if (out_ == nullptr) return host::WriteStdout(bytes.data(), bytes.size());
  out_->append(bytes);
  return true;
}

void Console::Flush() {
  if (!broken_ && !pending_.empty() && !Write(pending_)) broken_ = true;
  pending_.clear();
}

void Console::EndLine() {
  pending_ += host::ConsoleLineEnd();
  column_ = 0;
}

void Console::Put(std::string_view text, bool line_end) {
  if (broken_) return;
  // Shown straight into what is pending; a line end goes before it where it
  // does not fit on the line begun.
  const std::size_t start = pending_.size();
  AppendShown(pending_, text);
  const std::size_t shown = pending_.size() - start;
  if (column_ != 0 && static_cast<long long>(shown) > width_ - column_) {
    pending_.insert(start, host::ConsoleLineEnd());
    column_ = 0;
  }
  // The display moves to the next line by itself when a line is full; a
  // file's line only ends where a line end is written.
  const long long column = column_ + static_cast<long long>(shown);
  column_ = static_cast<int>(terminal_ ? column % width_ : std::min<long long>(column, kFarColumn));
  if (line_end) EndLine();
  if ((line_end && terminal_) || pending_.size() >= kFlushAt) Flush();
}

void Console::Text(std::string_view text) { Put(text, false); }

void Console::Line(std::string_view text) { Put(text, true); }

void Console::Verbatim(std::string_view text) {
  if (broken_ || text.empty()) return;
  if (column_ != 0) EndLine();
  if (text.size() < kFlushAt) {
    pending_ += text;
    if (pending_.size() >= kFlushAt) Flush();
    return;
  }
  Flush();
  if (!Write(text)) broken_ = true;
}

void Console::Error(std::string_view line) {
  std::string message = ShownText(line);
  message += host::ConsoleLineEnd();
  PassedError(message);
}

}  // namespace pixdim

namespace pixdim {

void Console::Replay(const ConsoleRecord& record) {
  std::size_t written = 0;
  for (const auto& [at, line] : record.errors) {
    Verbatim(std::string_view(record.out).substr(written, at - written));
    written = at;
    PassedError(line);
  }
  Verbatim(std::string_view(record.out).substr(written));
}

void Console::PassedError(std::string_view line) {
  Flush();
  if (record_ != nullptr) {
    record_->errors.emplace_back(record_->out.size(), std::string(line));
  } else if (err_ == nullptr) {
    host::WriteStderr(line);
  } else {
    err_->append(line);
  }
}

}  // namespace pixdim

#include "text/console.h"

#include "host/host.h"

namespace pixdim {
namespace {

constexpr int kStandardWidth = 80;
constexpr std::size_t kFlushAt = std::size_t{64} * 1024;

}  // namespace

Console::Console() : terminal_(host::StdoutIsTerminal()) {
  const int columns = terminal_ ? host::TerminalColumns() : 0;
  width_ = columns > 0 ? columns : kStandardWidth;
}

Console::Console(std::string* out, std::string* err)
    : out_(out), err_(err), width_(kStandardWidth) {}

Console::Console(ConsoleRecord* record) : record_(record), width_(kStandardWidth) {}

Console::~Console() { Flush(); }

bool Console::Write(std::string_view bytes) {
  if (record_ != nullptr) {
    record_->out.append(bytes);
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
  if (column_ != 0 && static_cast<long long>(text.size()) > width_ - column_) EndLine();
  for (char ch : text) {
    if (ch == '\r' || ch == '\n') {
      EndLine();
      continue;
    }
    pending_ += ch;
    column_ = ch == '\t' ? (column_ / 8 + 1) * 8 : column_ + 1;
    // The display moves to the next line by itself when a line is full.
    if (terminal_ && column_ >= width_) column_ = 0;
  }
  if (line_end) EndLine();
  if ((line_end && terminal_) || pending_.size() >= kFlushAt) Flush();
}

void Console::Text(std::string_view text) { Put(text, false); }

void Console::Line(std::string_view text) { Put(text, true); }

void Console::Verbatim(std::string_view text) {
  if (broken_ || text.empty()) return;
  if (column_ != 0) EndLine();
  Flush();
  if (!Write(text)) broken_ = true;
  column_ = 0;
}

void Console::Error(std::string_view line) {
  Flush();
  std::string message(line);
  message += host::ConsoleLineEnd();
  if (record_ != nullptr) {
    record_->errors.emplace_back(record_->out.size(), std::move(message));
  } else if (err_ == nullptr) {
    host::WriteStderr(message);
  } else {
    err_->append(message);
  }
}

}  // namespace pixdim

namespace pixdim {

void Console::Replay(const ConsoleRecord& record) {
  std::size_t written = 0;
  for (const auto& [at, line] : record.errors) {
    Verbatim(std::string_view(record.out).substr(written, at - written));
    written = at;
    Flush();
    if (record_ != nullptr) {
      record_->errors.emplace_back(record_->out.size(), line);
    } else if (err_ == nullptr) {
      host::WriteStderr(line);
    } else {
      err_->append(line);
    }
  }
  Verbatim(std::string_view(record.out).substr(written));
}

}  // namespace pixdim

#include "text/textfile.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "text/byte_scan.h"

namespace pixdim {
namespace {

constexpr std::size_t kBufferSize = std::size_t{256} * 1024;
constexpr char kCr = '\r';
constexpr char kLf = '\n';
constexpr char kEndOfText = '\x1a';

// Bytes that the line reader must look at one by one; all others are copied
// in runs.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> special{};
  special[0x00] = special[0x0A] = special[0x0D] = special[0x1A] = true;
  return special;
}();

// The first byte from `p` on that the line reader must look at, or `end`:
// all four special bytes are below 0x1B, which is tested eight bytes at a
// time.
const char* FindSpecial(const char* p, const char* end) {
  for (;;) {
    // Most lines hold no special byte but their CR: sixteen at a time.
    while (end - p >= 16 &&
           (scan::Below(scan::WordAt(p), 0x1B) | scan::Below(scan::WordAt(p + 8), 0x1B)) == 0) {
      p += 16;
    }
    while (end - p >= 8) {
      const std::uint64_t below = scan::Below(scan::WordAt(p), 0x1B);
      if (below == 0) {
        p += 8;
        continue;
      }
      if constexpr (scan::kLittleEndian) {
        p += scan::FirstFlagged(below);
        if (kSpecial[static_cast<unsigned char>(*p)]) return p;
        ++p;  // a TAB or another control byte: ordinary
        continue;
      }
      break;
    }
    const char* stop = end - p >= 8 ? p + 8 : end;
    for (; p != stop; ++p) {
      if (kSpecial[static_cast<unsigned char>(*p)]) return p;
    }
    if (p == end) return end;
  }
}

// Bytes that may follow a 0x1A that ends the text: padding, blanks, line
// ends, and the dropped NUL.
constexpr std::array<bool, 256> kTrailing = [] {
  std::array<bool, 256> trailing{};
  trailing[0x00] = trailing['\t'] = trailing['\n'] = trailing['\r'] = trailing[' '] = true;
  trailing[0x1A] = true;
  return trailing;
}();

// What is read at a time to see whether text follows a 0x1A.
constexpr std::size_t kAheadSize = std::size_t{64} * 1024;

// A last line ended by the end of the text, not by a CR, was ended by an LF
// when it holds one at its end (as `echo >>` leaves it): its trailing LF and
// CR bytes are its line end, so that rewriting it cannot grow it.
void DropLineEnd(std::string& line) {
  std::size_t kept = line.find_last_not_of("\r\n");
  line.resize(kept == std::string::npos ? 0 : kept + 1);
}

}  // namespace

RunFiles::~RunFiles() { ReleaseAll(); }

void RunFiles::ReleaseAll() {
  while (!open_.empty()) (void)open_.back()->ReleaseFile();
}

TextFile::TextFile(host::Handle handle, std::string name, Direction direction, RunFiles* run)
    : handle_(handle),
      name_(std::move(name)),
      direction_(direction),
      buffer_(kBufferSize),
      run_(run) {
  if (run_ != nullptr) run_->open_.push_back(this);
}

TextFile::TextFile(LineSink* sink, std::string name, RunFiles* run)
    : handle_(host::kNoHandle),
      name_(std::move(name)),
      direction_(Direction::kWrite),
      sink_(sink),
      run_(run) {
  if (run_ != nullptr) run_->open_.push_back(this);
}

TextFile::TextFile(std::string_view bytes, std::string name, RunFiles* run)
    : handle_(host::kNoHandle),
      name_(std::move(name)),
      direction_(Direction::kRead),
      buffer_(kBufferSize),
      in_memory_(true),
      memory_(bytes),
      run_(run) {
  if (run_ != nullptr) run_->open_.push_back(this);
}

TextFile::~TextFile() { (void)ReleaseFile(); }

bool TextFile::Stopped() {
  if (run_ == nullptr || run_->StopRequested() == 0) return false;
  Fail(host::Status::Failure(host::ErrorKind::kOther, name_, "stopped by a signal"));
  return true;
}

host::Status TextFile::ReadMore(char* into, std::size_t size, std::size_t* got) {
  if (!in_memory_) return host::Read(handle_, into, size, got);
  *got = std::min(size, memory_.size() - memory_at_);
  if (*got > 0) std::memcpy(into, memory_.data() + memory_at_, *got);
  memory_at_ += *got;
  return host::Status();
}

host::Status TextFile::MoveBack(std::uint64_t bytes) {
  if (!in_memory_) return host::SeekBack(handle_, bytes);
  memory_at_ -= static_cast<std::size_t>(bytes);
  return host::Status();
}

void TextFile::Fail(host::Status status) {
  if (status_.ok()) status_ = std::move(status);
  ended_ = true;
}

bool TextFile::Fill() {
  if (ended_ || !Readable()) return false;
  if (Stopped()) return false;
  std::size_t got = 0;
  host::Status s = ReadMore(buffer_.data(), buffer_.size(), &got);
  if (!s.ok()) {
    Fail(std::move(s));
    return false;
  }
  base_ += filled_;
  position_ = 0;
  filled_ = got;
  if (got == 0) ended_ = true;
  return got > 0;
}

bool TextFile::Flush() {
  if (handle_ == host::kNoHandle) position_ = 0;  // written nowhere
  if (position_ == 0 || failed()) return !failed();
  host::Status s = host::Write(handle_, buffer_.data(), position_);
  position_ = 0;
  if (!s.ok()) Fail(std::move(s));
  return !failed();
}

void TextFile::Append(const char* data, std::size_t size) {
  // An empty view may carry a null pointer, which memcpy must not be given.
  if (failed() || size == 0) return;
  if (sink_ != nullptr) {
    line_.append(data, size);
    return;
  }
  if (position_ + size > buffer_.size()) {
    if (!Flush()) return;
    if (size >= buffer_.size()) {
      host::Status s =
          handle_ == host::kNoHandle ? host::Status() : host::Write(handle_, data, size);
      if (!s.ok()) Fail(std::move(s));
      return;
    }
  }
  std::memcpy(buffer_.data() + position_, data, size);
  position_ += size;
}

bool TextFile::EndsText() {
  const std::uint64_t at = base_ + position_;
  if (at < text_until_) return false;
  for (std::size_t i = position_ + 1; i < filled_; ++i) {
    if (!kTrailing[static_cast<unsigned char>(buffer_[i])]) {
      text_until_ = base_ + i;
      return false;
    }
  }
  if (!Readable()) return true;
  // Only blanks and line ends to the end of the buffer: the bytes after it
  // decide. They are read in blocks and not kept, and the file is moved
  // back to where they start.
  std::vector<char> ahead(kAheadSize);
  std::uint64_t read = 0;
  for (;;) {
    if (Stopped()) return true;
    std::size_t got = 0;
    host::Status s = ReadMore(ahead.data(), ahead.size(), &got);
    if (!s.ok()) {
      Fail(std::move(s));
      return true;
    }
    // At the physical end: nothing more is read, so the file may stay there.
    if (got == 0) return true;
    for (std::size_t i = 0; i < got; ++i) {
      if (kTrailing[static_cast<unsigned char>(ahead[i])]) continue;
      text_until_ = base_ + filled_ + read + i;
      s = MoveBack(read + got);
      if (!s.ok()) {
        Fail(std::move(s));
        return true;
      }
      return false;
    }
    read += got;
  }
}

bool TextFile::SkipDropped() {
  for (;;) {
    if (position_ == filled_ && !Fill()) return false;
    const char c = buffer_[position_];
    if (c == kEndOfText && EndsText()) {
      ended_ = true;
      filled_ = position_;
      return false;
    }
    if (c != kEndOfText && c != '\0') return true;
    ++position_;
  }
}

bool TextFile::AtEndOfText() { return !SkipDropped(); }

void TextFile::ReadTextLine(std::string& line) {
  line.clear();
  for (;;) {
    if (position_ == filled_ && !Fill()) {
      DropLineEnd(line);
      return;
    }
    const char* begin = buffer_.data() + position_;
    const char* end = buffer_.data() + filled_;
    const char* special = FindSpecial(begin, end);
    line.append(begin, special);
    position_ += static_cast<std::size_t>(special - begin);
    if (special == end) continue;
    const char c = *special;
    if (c == kEndOfText && EndsText()) {
      ended_ = true;
      filled_ = position_;
      DropLineEnd(line);
      return;
    }
    ++position_;
    if (c == kLf) {
      line.push_back(kLf);
    } else if (c == kCr) {
      // A CR right after an ordinary LF is ordinary too.
      if (!line.empty() && line.back() == kLf) {
        line.push_back(kCr);
        continue;
      }
      // An LF is the line end's when it is the next byte not dropped.
      if (SkipDropped() && buffer_[position_] == kLf) ++position_;
      return;
    }
    // NUL, or a 0x1A with text after it: dropped.
  }
}

void TextFile::WriteText(std::string_view text) { Append(text.data(), text.size()); }

void TextFile::WriteTextLine(std::string_view text) {
  // Most lines fit in the buffer as it stands: one check, one copy.
  if (sink_ == nullptr && !failed() && text.size() + 2 <= buffer_.size() - position_) {
    char* to = buffer_.data() + position_;
    if (!text.empty()) std::memcpy(to, text.data(), text.size());
    to[text.size()] = kCr;
    to[text.size() + 1] = kLf;
    position_ += text.size() + 2;
    return;
  }
  Append(text.data(), text.size());
  if (sink_ != nullptr) {
    sink_->WrittenLine(line_);
    line_.clear();
    return;
  }
  Append("\r\n", 2);
}

void TextFile::WriteField(std::string_view text, std::size_t width) {
  static constexpr char kSpaces[] = "                                ";
  std::size_t used = std::min(text.size(), width);
  Append(text.data(), used);
  for (std::size_t pad = width - used; pad > 0;) {
    std::size_t n = std::min(pad, sizeof kSpaces - 1);
    Append(kSpaces, n);
    pad -= n;
  }
}

void TextFile::WriteLine(std::initializer_list<Piece> pieces) {
  std::size_t size = 2;
  for (const Piece& piece : pieces) {
    size += piece.width == Piece::kAsIs ? piece.text.size() : piece.width;
  }
  if (sink_ != nullptr || failed() || size > buffer_.size() - position_) {
    // Where the line does not fit, piece by piece, as the buffer is flushed
    // between them.
    for (const Piece& piece : pieces) {
      if (piece.width == Piece::kAsIs) {
        WriteText(piece.text);
      } else {
        WriteField(piece.text, piece.width);
      }
    }
    WriteTextLine({});
    return;
  }
  char* to = buffer_.data() + position_;
  for (const Piece& piece : pieces) {
    const std::size_t used = std::min(piece.text.size(), piece.width);
    if (used > 0) std::memcpy(to, piece.text.data(), used);
    to += used;
    if (piece.width != Piece::kAsIs && piece.width > used) {
      std::memset(to, ' ', piece.width - used);
      to += piece.width - used;
    }
  }
  to[0] = kCr;
  to[1] = kLf;
  position_ += size;
}

host::Status TextFile::FlushToDisk() {
  if (!Flush()) return status_;
  host::Status s = host::Sync(handle_);
  if (!s.ok()) Fail(s);
  return status_;
}

host::Status TextFile::Restart(Direction direction) {
  if (direction_ == Direction::kWrite) Flush();
  if (failed()) return status_;
  memory_at_ = 0;
  host::Status s = in_memory_ ? host::Status() : host::Rewind(handle_);
  if (s.ok() && direction == Direction::kWrite) s = host::Truncate(handle_);
  if (!s.ok()) {
    Fail(s);
    return status_;
  }
  direction_ = direction;
  position_ = 0;
  filled_ = 0;
  base_ = 0;
  text_until_ = 0;
  ended_ = false;
  return status_;
}

void TextFile::Reset(Direction direction) {
  direction_ = direction;
  status_ = host::Status();
  position_ = 0;
  filled_ = 0;
  base_ = 0;
  text_until_ = 0;
  ended_ = false;
}

host::Status TextFile::ReleaseFile() {
  // Also a file on no host file leaves its run's open ones.
  if (run_ != nullptr) {
    std::erase(run_->open_, this);
    run_ = nullptr;
  }
  if (handle_ == host::kNoHandle) return status_;
  if (direction_ == TextFile::Direction::kWrite) Flush();
  host::Status s = host::Close(handle_);
  handle_ = host::kNoHandle;
  if (!s.ok()) Fail(std::move(s));
  return status_;
}

}  // namespace pixdim

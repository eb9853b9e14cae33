// DOS text files: read leniently, written strictly.
//
// Reading: NUL bytes are dropped. A 0x1A byte ends the text for good when
// nothing but 0x1A, NUL, CR, LF, space and TAB follows it; one with other
// bytes after it (a line appended to a list that ended in Ctrl-Z) is
// dropped too. Dropped bytes are not seen by the rules that follow: a line
// ends at CR, and an LF right after that CR belongs to the line end; any
// other LF, and a CR directly after such an LF, are ordinary characters. A
// last line ended by the end of the text rather than a CR loses its
// trailing LF and CR bytes: an LF there is its line end.
// Writing: every line ends in CR LF, nothing is translated, and no 0x1A is
// added. All I/O goes through large buffers.
//
// Failures of reads and writes are kept on the file: the first one is the
// file's status, later writes are dropped, and a failed read looks like the
// end of the text. Callers check `status()` (or the status of `ReleaseFile`)
// before trusting what was read or written. A termination request of the
// run the file belongs to ends reading the same way, as a failure.
//
// A file is read from a host file or from bytes in memory, and written to a
// host file or, line by line, to a LineSink: so the rewrite can be driven in
// memory by the same rules.
#ifndef PIXDIM_TEXT_TEXTFILE_H_
#define PIXDIM_TEXT_TEXTFILE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "text/buffer.h"

namespace pixdim {

// Takes the lines of a file that is written to memory rather than to a host
// file (a dry run's new list), and the lines of the source they come from.
class LineSink {
 public:
  virtual ~LineSink() = default;
  // The lines written next come from this line of the writer's source. The
  // bytes stay where they are until SourceDone.
  virtual void SourceLine(std::string_view line) = 0;
  // One line as written, without its line end.
  virtual void WrittenLine(std::string_view line) = 0;
  // The lines the source line gives are written (more may follow it that
  // come from no later line), and its bytes are about to go.
  virtual void SourceDone() {}
};

class TextFile;

// The text files of one run: written out and closed together when the run
// ends, whatever else became of them, and read only while the run is not
// asked to stop. A file must not outlive its run's RunFiles, or be released
// by it first.
class RunFiles {
 public:
  // `termination` (which may be null: never stopped) must outlive this.
  explicit RunFiles(const host::Termination* termination = nullptr) : termination_(termination) {}
  // Releases every file still open.
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // Writes out and closes every file still open.
  void ReleaseAll();
  // The run's termination request, or 0.
  int StopRequested() const { return termination_ == nullptr ? 0 : termination_->Requested(); }

 private:
  friend class TextFile;
  const host::Termination* termination_;
  std::vector<TextFile*> open_;
};

class TextFile {
 public:
  enum class Direction { kRead, kWrite };
  // Takes over an open host handle; `name` is the file's path, for messages.
  // `run` (which may be null) is the run the file belongs to.
  TextFile(host::Handle handle, std::string name, Direction direction, RunFiles* run = nullptr);
  // A file for writing on no host file: each line written goes to `sink`.
  TextFile(LineSink* sink, std::string name, RunFiles* run = nullptr);
  // A file for reading from `bytes`, which must outlive it, as from a host
  // file that holds them.
  TextFile(std::string_view bytes, std::string name, RunFiles* run = nullptr);
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  const std::string& name() const { return name_; }
  host::Handle handle() const { return handle_; }
  bool failed() const { return !status_.ok(); }

  // True when no byte but dropped ones remains before the end of the text.
  bool AtEndOfText();
  // The next line, without its line end, into `line`.
  void ReadTextLine(std::string& line);

  void WriteText(std::string_view text);
  // The text, then CR LF.
  void WriteTextLine(std::string_view text);
  // Says that the lines written next come from `line` of the source; only a
  // file written to a LineSink passes it on.
  void FromSource(std::string_view line) {
    if (sink_ != nullptr) sink_->SourceLine(line);
  }
  // Says that the line passed to FromSource is done with: its lines are
  // written, and its bytes may go.
  void SourceDone() {
    if (sink_ != nullptr) sink_->SourceDone();
  }
  // The text left-aligned in exactly `width` characters: cut, or padded with
  // spaces.
  void WriteField(std::string_view text, std::size_t width);
  // A part of a line: its text as it is, or in a field as WriteField writes it.
  struct Piece {
    static constexpr std::size_t kAsIs = static_cast<std::size_t>(-1);
    std::string_view text;
    std::size_t width = kAsIs;
  };
  // The pieces in order, then CR LF: the same bytes as writing them one by
  // one, checked and copied at once.
  void WriteLine(std::initializer_list<Piece> pieces);

  // The first failure of a read or write on the file, if any.
  const host::Status& status() const { return status_; }
  // Writes out what the file holds and flushes it to the disk.
  host::Status FlushToDisk();
  // Writes out what the file holds and starts again from the first byte, in
  // `direction`; a file to be written anew is emptied first. (A file read
  // from memory can only be read again.)
  host::Status Restart(Direction direction);
  // Drops whatever is held for writing and any failure, and goes on in
  // `direction` from where the host file stands.
  void Reset(Direction direction);
  // Writes out what the file holds and closes it. Releasing a released file
  // does nothing. The status is the file's first failure, or the close's.
  host::Status ReleaseFile();

 private:
  bool Fill();
  // Whether the 0x1A at the position ends the text. May read ahead (and
  // move the host file back), keeping no more than a block.
  bool EndsText();
  // Steps over dropped bytes; false at the end of the text.
  bool SkipDropped();
  bool Flush();
  void Append(const char* data, std::size_t size);
  void Fail(host::Status status);
  // Where reads come from: a host file or bytes in memory.
  bool Readable() const { return handle_ != host::kNoHandle || in_memory_; }
  host::Status ReadMore(char* into, std::size_t size, std::size_t* got);
  host::Status MoveBack(std::uint64_t bytes);
  bool Stopped();

  host::Handle handle_;
  std::string name_;
  Direction direction_;
  ByteBuffer buffer_;
  std::size_t position_ = 0;  // next byte to hand out, or bytes held for writing
  std::size_t filled_ = 0;
  std::uint64_t base_ = 0;        // where the buffer's first byte stands in the file
  std::uint64_t text_until_ = 0;  // text is known to follow a 0x1A before this
  bool ended_ = false;            // the end of the text has been met
  host::Status status_;
  LineSink* sink_ = nullptr;
  std::string line_;  // for the sink: the line being written
  bool in_memory_ = false;
  std::string_view memory_;  // what is read in memory, and how far
  std::size_t memory_at_ = 0;
  RunFiles* run_ = nullptr;
};

}  // namespace pixdim

#endif  // PIXDIM_TEXT_TEXTFILE_H_

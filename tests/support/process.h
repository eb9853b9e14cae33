// Starting the binary under test without waiting for it, so that a test can
// watch its files and signal it while it runs.
#ifndef PIXDIM_TESTS_SUPPORT_PROCESS_H_
#define PIXDIM_TESTS_SUPPORT_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <string_view>

#include "support/e2e.h"

namespace pixdim::testing {

// True when the tests are built with a sanitizer; sizes are scaled down then.
bool BuiltWithSanitizers();

// A running child. Standard output and error go to unlinked temporary files,
// so a child never blocks on them however much it writes; `Wait` reads them
// back. Of RunOptions, all but `stdout_closed_pipe` are honoured. A child still running when the
// object goes is killed and reaped.
class Child {
 public:
  explicit Child(const RunOptions& options);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Sends a signal; nothing happens once the child has been reaped.
  void Signal(int signal);
  // Stops the child (SIGSTOP) and waits until it is stopped. False when it
  // ended first; it has then been reaped.
  bool Stop();
  // True once the child has ended (it is reaped then). Never blocks.
  bool Ended();
  // Waits for the end; the status is the exit status or 128 + the signal.
  RunResult Wait();
  // The child's peak resident memory in kilobytes, once it has ended.
  long peak_memory_kb() const { return peak_memory_kb_; }

 private:
  void Reaped(int wstatus);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool reaped_ = false;
  bool console_crlf_ = false;  // runs TestCommand(): CR LF read as LF
  RunResult result_;
  long peak_memory_kb_ = 0;
};

// Waits until `path` is a file of at least `size` bytes, or the child has
// ended; true in the first case.
bool WaitForFileSize(const std::string& path, long long size, Child& child);

// "" when the two are equal, else where they first differ: a failure message
// for files too large to print.
std::string Difference(std::string_view actual, std::string_view expected);
// The same for a file's bytes, read in blocks: fast on large files.
std::string FileDifference(const std::string& path, std::string_view expected);

// Writes FILES.LST of `lines` lines, and GIFS/ with its images, into
// `directory`: a list long enough for a run to be caught in the middle. Most
// entries are tagged already or continuation lines; one line in a hundred is
// a GIF to probe. Returns the list's bytes.
std::string WriteLargeList(const std::string& directory, int lines);

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_PROCESS_H_

// Running the binary under test, and code of the test itself, in child
// processes.
#ifndef PIXDIM_TESTS_SUPPORT_PROCESSES_H_
#define PIXDIM_TESTS_SUPPORT_PROCESSES_H_

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixdim::testing {

struct RunOptions {
  std::vector<std::string> args;    // after the program name
  std::string cwd;                  // working directory of the child
  std::string binary;               // empty: the pixdim under test
  bool unprivileged = false;        // run as uid/gid 65534
  long long file_size_limit = -1;   // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
  long long open_files_limit = -1;  // RLIMIT_NOFILE, all but the standard three closed
  std::vector<std::pair<std::string, std::string>> env;  // added to the environment
  bool stdout_closed_pipe = false;  // standard output a pipe whose reader has gone
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number
  bool signaled = false;
  std::string out;  // standard output
  std::string err;  // standard error
};

RunResult Run(const RunOptions& options);

// The binary a run of `options` executes; for an unprivileged run, a copy
// that uid 65534 can reach wherever the build tree lies. Call it before the
// fork.
std::string BinaryFor(const RunOptions& options);
// In a forked child whose standard output and error are set: standard input
// from /dev/null, signals as on a fresh start, then the working directory,
// environment, limits and user of `options`, and the exec of `binary`.
// Never returns.
[[noreturn]] void ExecUnderTest(const RunOptions& options, const std::string& binary);
// Runs pixdim in `cwd` with `args`.
RunResult RunPixdim(const std::string& cwd, std::vector<std::string> args);

// Takes the lock that pixdim runs of `user` (run with no XDG_RUNTIME_DIR)
// take on the lists of `directory`, as a run at work there holds it; the
// descriptor to close, or -1. Root's are kept in /run/pixdim, another user's
// in /run/user/UID/pixdim or /tmp/pixdim-UID. Needs root.
int HoldRunsLock(const std::string& directory, unsigned user = 0);

// Paths of the binaries under test, set by the build.
std::string PixdimBinary();
std::string FaultyPixdimBinary();
// The tool with the plain prober (src/probe/prober.h).
std::string PlainProberPixdimBinary();

// The command that runs the program under test instead of PixdimBinary():
// PIXDIM_TEST_COMMAND split at blanks, such as "wine /abs/path/pixdim.exe"
// (the last word the program, the words before it its launcher); empty when
// the variable is unset or empty.
const std::vector<std::string>& TestCommand();
// True when `options` runs the program under test (no binary, or
// PixdimBinary()) and TestCommand() is set: the run then execs TestCommand()
// in front of the arguments, and reads the console's CR LF line ends on
// standard output and error as LF. Files are never touched.
bool RunsTestCommand(const RunOptions& options);
// CR LF to LF in the result's standard output and error.
void NormaliseConsoleLineEnds(RunResult* result);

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
  void Signal(int signal) const;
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

// What code run in a child gave: its exit status (-1 when it did not exit,
// -2 when it was stopped for taking too long), what it wrote to standard
// output, and what it put in its reply.
struct ChildOutcome {
  int status = -1;
  std::string out;
  std::string reply;
};

// Runs `body` in a forked child with its standard output captured; the child
// exits with what `body` returns. `unprivileged` runs it as uid and gid
// 65534 (status 125 when that cannot be done). A child that takes longer
// than `seconds` is stopped.
ChildOutcome InChild(const std::function<int(std::string& reply)>& body, bool unprivileged = false,
                     unsigned seconds = 10);

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_PROCESSES_H_

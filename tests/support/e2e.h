// Helpers for tests that run the real binary on real files.
#ifndef PIXDIM_TESTS_SUPPORT_E2E_H_
#define PIXDIM_TESTS_SUPPORT_E2E_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pixdim::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string operator/(std::string_view name) const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, std::string_view bytes);
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);
void MakeDirectory(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);

// The first bytes of a GIF file: "GIF" + version, width and height (little
// endian), the packed byte, then two more header bytes.
std::string GifHeader(unsigned width, unsigned height, unsigned char packed,
                      std::string_view version = "89a");

struct RunOptions {
  std::vector<std::string> args;                         // after the program name
  std::string cwd;                                       // working directory of the child
  std::string binary;                                    // empty: the pixdim under test
  bool unprivileged = false;                             // run as uid/gid 65534
  long long file_size_limit = -1;                        // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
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

// Paths of the binaries under test, set by the build.
std::string PixdimBinary();
std::string FaultyPixdimBinary();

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

// The tagline the tool appends, with its CR LF.
std::string TaglineLine();

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_E2E_H_

/*
 * Runs a program in a forked child and collects its output and exit status, with helpers that make
 * and read back the files such a run works on. Run picks the binary through BinaryFor before it
 * forks; the child redirects its output and hands over to ExecUnderTest, while the parent empties
 * both pipes and then waits for the child. A command from the environment can stand in for the
 * program under test, and the console text of such a run has its line ends changed to LF. Set-up
 * that fails in the parent throws, while in the child it ends the process with status 126 or 127.
 */
#include "support/e2e.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace pixdim::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pixdim-test-XXXXXX").string();
  // mkdtemp writes the name it chose over the X's, so it needs a buffer it may change.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Unprivileged runs must be able to reach the files they are given.
  ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  // Errors go into `ec` because an exception must not leave a destructor.
  std::error_code ec;
  // Restore write access where a test took it away, so everything goes.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The iterator enters a directory only when it is advanced, so access restored here comes in
    // time for the descent. Links are passed over because chmod would change the directory they
    // point to.
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0777);
  }
  ::chmod(path_.c_str(), 0777);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// A missing file gives a marker text instead of an exception, so a comparison fails with the path
// in its message.
std::string ReadFile(const std::string& path) {
  // A FIFO would block the test; its bytes are not what is compared anyway.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return "<fifo " + path + ">";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing " + path + ">";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// lstat looks at the link itself, so a link whose target is gone still counts as there.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirectory(const std::string& path) {
  // A directory that exists already is accepted, and its mode is reset below. The chmod is needed
  // for a new one too, since the umask may take bits from mkdir's mode.
  if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    throw std::runtime_error("cannot make " + path);
  }
  ::chmod(path.c_str(), 0777);
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // The directory iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string GifHeader(unsigned width, unsigned height, unsigned char packed,
                      std::string_view version) {
  std::string bytes = "GIF" + std::string(version);
  // Low byte first: a width of 640 is 0x0280 and gives the bytes 0x80 0x02. Bits above the lowest
  // 16 are dropped.
  bytes += static_cast<char>(width & 0xFF);
  bytes += static_cast<char>((width >> 8) & 0xFF);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>((height >> 8) & 0xFF);
  bytes += static_cast<char>(packed);
  // The length is given because a string made from the literal alone would end at its first zero
  // byte.
  bytes += std::string("\0\0", 2);
  return bytes;
}

std::string BinaryFor(const RunOptions& options) {
  std::string binary = options.binary.empty() ? PixdimBinary() : options.binary;
  if (!options.unprivileged) return binary;
  // The build tree may lie below a directory that uid 65534 cannot enter;
  // such runs use a copy in a directory of their own that anyone may enter.
  static auto* copies = new std::map<std::string, std::string>;
  // emplace adds an entry only for a binary not seen before, so later runs reuse the first copy.
  auto [it, added] = copies->emplace(binary, std::string());
  if (added) {
    static const std::string* directory = [] {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "pixdim-test-bin-XXXXXX").string();
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      ::chmod(pattern.c_str(), 0755);
      auto* path = new std::string(pattern);
      // The lambda can name `directory` without a capture because it is static; by the time the
      // process exits it has been set.
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(*directory, ec);
      });
      return path;
    }();
    // The new entry is already in the map, so the numbers start at 1. They keep apart two binaries
    // that share a file name.
    it->second = *directory + "/" + std::to_string(copies->size()) + "-" +
                 std::filesystem::path(binary).filename().string();
    std::filesystem::copy_file(binary, it->second);
    ::chmod(it->second.c_str(), 0755);
  }
  return it->second;
}

void ExecUnderTest(const RunOptions& options, const std::string& binary) {
  std::vector<std::string> argv_strings = {binary};
  if (RunsTestCommand(options)) argv_strings = TestCommand();
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  // The pointers lead into argv_strings, so they are taken only once it has stopped growing.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
  // The test process may ignore or block signals; the child starts clean.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // _exit skips the handlers set with atexit, so a child that fails here does not remove the
  // copies its parent still uses.
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
  // 0 is a real limit; only a negative value means none. With SIGXFSZ ignored, which lasts through
  // the exec, a write past the limit fails with EFBIG instead of killing the program.
  if (options.file_size_limit >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.unprivileged) {
    // Groups go first and the user last, since a process that has given up root may no longer
    // change its groups.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(126);
    }
  }
  // A launcher in TestCommand() may be a bare name ("wine"): searched on PATH.
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

RunResult Run(const RunOptions& options) {
  const std::string binary = BinaryFor(options);
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (options.stdout_closed_pipe) {
      // With the read end closed nobody can read this pipe, so a write to it raises SIGPIPE or
      // fails with EPIPE. Nothing reaches the parent's pipe, and result.out stays empty.
      int closed[2];
      if (::pipe(closed) != 0) ::_exit(126);
      ::close(closed[0]);
      ::dup2(closed[1], STDOUT_FILENO);
    } else {
      ::dup2(out_pipe[1], STDOUT_FILENO);
    }
    ::dup2(err_pipe[1], STDERR_FILENO);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ExecUnderTest(options, binary);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  RunResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  char buffer[65536];
  // Both pipes are emptied together. If one were read to its end first, a child that filled the
  // other would block, and neither side would go on.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // poll skips a negative descriptor, which is how a finished pipe drops out. Any event leads
      // to a read, so a hang-up is seen as end of file.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result.signaled = true;
    // The shell's convention: an end by SIGKILL, signal 9, gives 137.
    result.status = 128 + WTERMSIG(wstatus);
  }
  if (RunsTestCommand(options)) NormaliseConsoleLineEnds(&result);
  return result;
}

RunResult RunPixdim(const std::string& cwd, std::vector<std::string> args) {
  RunOptions options;
  options.cwd = cwd;
  options.args = std::move(args);
  return Run(options);
}

std::string PixdimBinary() { return PIXDIM_BINARY; }
std::string FaultyPixdimBinary() { return PIXDIM_FAULTY_BINARY; }

const std::vector<std::string>& TestCommand() {
  // Read once, on first use, so a later change of the variable has no effect. The words are never
  // freed, so the reference stays valid until the process ends.
  static const std::vector<std::string>* words = [] {
    auto* out = new std::vector<std::string>;
    std::istringstream command(
        std::getenv("PIXDIM_TEST_COMMAND") != nullptr ? std::getenv("PIXDIM_TEST_COMMAND") : "");
    for (std::string word; command >> word;) out->push_back(word);
    return out;
  }();
  return *words;
}

bool RunsTestCommand(const RunOptions& options) {
  return !TestCommand().empty() && (options.binary.empty() || options.binary == PixdimBinary());
}

void NormaliseConsoleLineEnds(RunResult* result) {
  for (std::string* text : {&result->out, &result->err}) {
    std::string lf;
    for (std::size_t i = 0; i < text->size(); ++i) {
      // Only a CR directly before an LF goes: "a\r\r\n" becomes "a\r\n", and a CR at the very end
      // stays.
      if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
      lf += (*text)[i];
    }
    *text = std::move(lf);
  }
}

std::string TaglineLine() {
  return "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers\r\n";
}

}  // namespace pixdim::testing

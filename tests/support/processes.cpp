/*
 * Runs the program under test, or a function of the test itself, in a forked child and gathers its
 * status and output. Run drains two pipes until they close, while Child and InChild use unlinked
 * files, so a test can act before the child ends. Run and Child both choose the binary with
 * BinaryFor before the fork and finish the child in ExecUnderTest, which sets up its surroundings
 * and execs. The command from the environment, read once, decides whether a launcher takes the
 * binary's place and whether line ends are converted afterwards.
 */
#include "support/processes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pixdim::testing {

// The copies are remembered per path for the life of the process. That is why the call belongs
// before the fork: a copy made in the child would be unknown to the parent and made again on the
// next run.
std::string BinaryFor(const RunOptions& options) {
  std::string binary = options.binary.empty() ? PixdimBinary() : options.binary;
  if (!options.unprivileged) return binary;
  // The build tree may lie below a directory that uid 65534 cannot enter;
  // such runs use a copy in a directory of their own that anyone may enter.
  static auto* copies = new std::map<std::string, std::string>;
  auto [it, added] = copies->emplace(binary, std::string());
  if (added) {
    static const std::string* directory = [] {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "pixdim-test-bin-XXXXXX").string();
      // mkdtemp creates the directory with mode 0700, so without the chmod after it the other user
      // could not enter.
      if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
      ::chmod(pattern.c_str(), 0755);
      auto* path = new std::string(pattern);
      // Runs at a normal exit only. The forked children here leave through exec or _exit, so none
      // of them removes the directory while the parent still needs it. The path string is never
      // freed and is still valid when the handler runs.
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(*directory, ec);
      });
      return path;
    }();
    // The new entry is already counted, so numbers start at 1. They keep equal file names apart:
    // /a/pixdim and /b/pixdim become 1-pixdim and 2-pixdim.
    it->second = *directory + "/" + std::to_string(copies->size()) + "-" +
                 std::filesystem::path(binary).filename().string();
    std::filesystem::copy_file(binary, it->second);
    ::chmod(it->second.c_str(), 0755);
  }
  return it->second;
}

// Exit status 126 means that entering the directory or changing the user failed, and 127 that the
// exec did. A relative binary path with a slash is looked up from the new working directory, since
// chdir comes first.
void ExecUnderTest(const RunOptions& options, const std::string& binary) {
  std::vector<std::string> argv_strings = {binary};
  if (RunsTestCommand(options)) argv_strings = TestCommand();
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  argv.reserve(argv_strings.size() + 1);
  // These pointers lead into `argv_strings`, which must not change from here until the exec.
  for (std::string& arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in >= 0) ::dup2(null_in, STDIN_FILENO);
  // The test process may ignore or block signals; the child starts clean.
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  // Ignored signals and the signal mask both survive an exec, so each has to be reset here.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
  for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
  // With SIGXFSZ ignored, which also survives the exec, a write past the limit fails with EFBIG
  // instead of killing the program. A limit of 0 counts as set; only a negative one is skipped.
  if (options.file_size_limit >= 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                 static_cast<rlim_t>(options.file_size_limit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.open_files_limit >= 0) {
    // Counted from a clean table: only the standard three are open.
    ::close_range(3, ~0U, 0);
    // The limit bounds descriptor numbers, the standard three included: 10 allows 0 to 9, so the
    // program can open seven more.
    rlimit limit{static_cast<rlim_t>(options.open_files_limit),
                 static_cast<rlim_t>(options.open_files_limit)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (options.unprivileged) {
    // The user goes last: once uid 0 is given up, the process may no longer drop its groups or
    // change its gid.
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
    // The read end is closed before the exec and SIGPIPE is back at its default, so a program that
    // leaves it there dies at its first write, with status 141 (128 + 13).
    if (options.stdout_closed_pipe) {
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
  // Both pipes are watched together because a child blocked on a full one would never finish the
  // other. The loop ends when both reach end of file, which needs the parent's write ends closed
  // above and every process holding a copy gone.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up counts as ready too: the read then returns what is left, and 0 at the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can go on alone.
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

int HoldRunsLock(const std::string& directory, unsigned user) {
  struct stat st;
  if (::geteuid() != 0 || ::stat(directory.c_str(), &st) != 0) return -1;
  std::string place = "/run/pixdim";
  if (user != 0) {
    const std::string runtime = "/run/user/" + std::to_string(user);
    struct stat rt;
    // The session directory counts only when it belongs to the user and is closed to others: mode
    // 0700 & 077 is 0, while 0755 leaves 055 and sends user 1000 to /tmp/pixdim-1000.
    const bool session = ::stat(runtime.c_str(), &rt) == 0 && S_ISDIR(rt.st_mode) &&
                         rt.st_uid == user && (rt.st_mode & 077) == 0;
    place = session ? runtime + "/pixdim" : "/tmp/pixdim-" + std::to_string(user);
  }
  ::mkdir(place.c_str(), 0700);
  ::chown(place.c_str(), user, static_cast<gid_t>(-1));
  // Device and inode name the directory itself, so different paths to it lead to the same lock.
  const std::string path =
      place + "/" + std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Root creates the file with mode 0600, so without a change of owner the user's own runs could
  // not open it. A group of -1 leaves the group as it is.
  if (fd >= 0) ::fchown(fd, user, static_cast<gid_t>(-1));
  // Does not wait: a lock already held gives -1. The lock lasts until the returned descriptor and
  // any forked copies of it are closed.
  if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

std::string PixdimBinary() { return PIXDIM_BINARY; }
std::string FaultyPixdimBinary() { return PIXDIM_FAULTY_BINARY; }
std::string PlainProberPixdimBinary() { return PIXDIM_PLAIN_BINARY; }

// Read on the first call and kept, so later changes to the variable have no effect. Quotes mean
// nothing to the split, so no word can contain a blank.
const std::vector<std::string>& TestCommand() {
  static const std::vector<std::string>* words = [] {
    auto* out = new std::vector<std::string>;
    std::istringstream command(
        std::getenv("PIXDIM_TEST_COMMAND") != nullptr ? std::getenv("PIXDIM_TEST_COMMAND") : "");
    for (std::string word; command >> word;) out->push_back(word);
    return out;
  }();
  return *words;
}

// A run that names another binary, such as the faulty one, is executed directly even when the
// command is set.
bool RunsTestCommand(const RunOptions& options) {
  return !TestCommand().empty() && (options.binary.empty() || options.binary == PixdimBinary());
}

void NormaliseConsoleLineEnds(RunResult* result) {
  for (std::string* text : {&result->out, &result->err}) {
    std::string lf;
    for (std::size_t i = 0; i < text->size(); ++i) {
      // Only a CR directly before a LF goes. A lone CR, or one at the very end, stays, and CR CR
      // LF becomes CR LF.
      if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
      lf += (*text)[i];
    }
    *text = std::move(lf);
  }
}

namespace {

// An unlinked file for a child's output: it holds any amount without
// blocking the writer.
int OutputFile() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pixdim-out-XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("mkostemp failed");
  ::unlink(pattern.c_str());
  return fd;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  off_t at = 0;
  for (;;) {
    // pread leaves alone the file offset shared with the child, which its writes have moved, and
    // always begins at byte 0.
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

}  // namespace

// GCC defines the macros, Clang answers through __has_feature. The nested #if keeps that call away
// from compilers that lack it and could not parse it.
bool BuiltWithSanitizers() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer) || \
    __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

Child::Child(const RunOptions& options) : console_crlf_(RunsTestCommand(options)) {
  const std::string binary = BinaryFor(options);
  out_fd_ = OutputFile();
  err_fd_ = OutputFile();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(out_fd_, STDOUT_FILENO);
    ::dup2(err_fd_, STDERR_FILENO);
    // Never returns, so the child does not carry on into the test's own code.
    ExecUnderTest(options, binary);
  }
}

Child::~Child() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    // A destructor throws nothing: a failed wait leaves the child to init.
    try {
      Wait();
    } catch (...) {
    }
  }
  ::close(out_fd_);
  ::close(err_fd_);
}

void Child::Reaped(int wstatus) {
  reaped_ = true;
  if (WIFEXITED(wstatus)) {
    result_.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result_.signaled = true;
    result_.status = 128 + WTERMSIG(wstatus);
  }
}

// The check matters because the system may give a reaped pid to an unrelated process.
void Child::Signal(int signal) const {
  if (!reaped_) ::kill(pid_, signal);
}

// The child stays stopped until it gets SIGCONT through Signal. Calling Wait before that blocks,
// as it asks for ends only, but the destructor's SIGKILL also works on a stopped child.
bool Child::Stop() {
  if (reaped_) return false;
  ::kill(pid_, SIGSTOP);
  for (;;) {
    int wstatus = 0;
    rusage usage{};
    pid_t got = ::wait4(pid_, &wstatus, WUNTRACED, &usage);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("wait4 failed");
    if (WIFSTOPPED(wstatus)) return true;
    peak_memory_kb_ = usage.ru_maxrss;
    Reaped(wstatus);
    return false;
  }
}

bool Child::Ended() {
  if (reaped_) return true;
  int wstatus = 0;
  rusage usage{};
  pid_t got = ::wait4(pid_, &wstatus, WNOHANG, &usage);
  if (got != pid_) return false;
  peak_memory_kb_ = usage.ru_maxrss;
  Reaped(wstatus);
  return true;
}

// May be called again, also after Stop or Ended has reaped the child: the loop is then skipped and
// the files are read afresh from the start, so line ends are converted once per reading.
RunResult Child::Wait() {
  while (!reaped_) {
    int wstatus = 0;
    rusage usage{};
    pid_t got = ::wait4(pid_, &wstatus, 0, &usage);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("wait4 failed");
    peak_memory_kb_ = usage.ru_maxrss;
    Reaped(wstatus);
  }
  result_.out = ReadAll(out_fd_);
  result_.err = ReadAll(err_fd_);
  if (console_crlf_) NormaliseConsoleLineEnds(&result_);
  return result_;
}

bool WaitForFileSize(const std::string& path, long long size, Child& child) {
  for (;;) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && st.st_size >= size) return true;
    if (child.Ended()) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

ChildOutcome InChild(const std::function<int(std::string& reply)>& body, bool unprivileged,
                     unsigned seconds) {
  int out_fd = OutputFile();
  int reply_fd = OutputFile();
  // Text still in the stdio buffers would be copied by the fork and then flushed by the child into
  // its captured output.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::alarm(seconds);
    ::dup2(out_fd, STDOUT_FILENO);
    // When the test does not run as root, there is nothing to give up and `body` runs as the
    // current user.
    if (unprivileged && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
         ::setresuid(65534, 65534, 65534) != 0)) {
      ::_exit(125);
    }
    std::string reply;
    int status = body(reply);
    // _exit flushes no stdio buffers, so printed text would be lost without this. It also keeps
    // only the low eight bits of the status: 256 arrives as 0.
    std::fflush(nullptr);
    (void)!::write(reply_fd, reply.data(), reply.size());
    ::_exit(status);
  }
  ChildOutcome outcome;
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  // The alarm's signal is told apart from other deadly ones, which leave -1. The reply is written
  // only after `body` returns, so a child stopped inside it leaves an empty one.
  if (WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGALRM) outcome.status = -2;
  outcome.out = ReadAll(out_fd);
  outcome.reply = ReadAll(reply_fd);
  ::close(out_fd);
  ::close(reply_fd);
  return outcome;
}

}  // namespace pixdim::testing

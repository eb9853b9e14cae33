/*
 * Starts the program under test in a forked child, lets a test signal, stop and wait for it, and
 * compares large outputs with the bytes expected. The constructor points the child's output at
 * unlinked files, which Wait reads back after the end. Stop, Ended and Wait collect the child
 * through wait4 and hand its status to Reaped, whose flag keeps a finished pid from being
 * signalled or waited for again. WaitForFileSize polls a file and the child in turn, so a run that
 * ends early cannot leave it looping.
 */
#include "support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pixdim::testing {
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
    // The child's output descriptor shares its file offset with this one, and the child's writes
    // move it. Reading at an offset kept here starts from byte 0 all the same, and lets a second
    // Wait read the same bytes.
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

}  // namespace

bool BuiltWithSanitizers() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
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
  // The output files are opened O_CLOEXEC, but the copies dup2 makes in the child do not inherit
  // that flag, so only descriptors 1 and 2 carry them past the exec.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(out_fd_, STDOUT_FILENO);
    ::dup2(err_fd_, STDERR_FILENO);
    ExecUnderTest(options, binary);
  }
}

Child::~Child() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    Wait();
  }
  ::close(out_fd_);
  ::close(err_fd_);
}

// Folds both kinds of ending into one status: exit code 3 stays 3, while death by SIGKILL (9)
// gives 137 with `signaled` set.
void Child::Reaped(int wstatus) {
  reaped_ = true;
  if (WIFEXITED(wstatus)) {
    result_.status = WEXITSTATUS(wstatus);
  } else if (WIFSIGNALED(wstatus)) {
    result_.signaled = true;
    result_.status = 128 + WTERMSIG(wstatus);
  }
}

void Child::Signal(int signal) {
  if (!reaped_) ::kill(pid_, signal);
}

bool Child::Stop() {
  if (reaped_) return false;
  ::kill(pid_, SIGSTOP);
  for (;;) {
    int wstatus = 0;
    rusage usage{};
    // WUNTRACED makes wait4 report a stop as well as an end. A stop leaves the child unreaped, so
    // a later Wait or Ended still has it to collect.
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
  // With WNOHANG, wait4 gives 0 while the child still runs.
  if (got != pid_) return false;
  peak_memory_kb_ = usage.ru_maxrss;
  Reaped(wstatus);
  return true;
}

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

namespace {

// Shows up to 24 bytes from `at`, with quotes, backslashes and unprintable bytes in hex: a line
// feed (0x0A) becomes \x0a. `at` may equal the size, which gives "", but must not exceed it, or
// substr throws.
std::string Excerpt(std::string_view bytes, std::size_t at) {
  std::string out = "\"";
  for (char c : bytes.substr(at, 24)) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '\\' && c != '"') {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    }
  }
  return out + "\"";
}

}  // namespace

// When one side is a prefix of the other, the loop stops at the shorter size: "ab" against "abc"
// differs at byte 2, "" instead of "c".
std::string Difference(std::string_view actual, std::string_view expected) {
  if (actual == expected) return "";
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return "sizes " + std::to_string(actual.size()) + " and " + std::to_string(expected.size()) +
         " (expected); first difference at byte " + std::to_string(at) + ": " +
         Excerpt(actual, at) + " instead of " + Excerpt(expected, at);
}

std::string FileDifference(const std::string& path, std::string_view expected) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return path + " cannot be read";
  std::vector<char> buffer(1 << 20);
  std::size_t at = 0;
  bool same = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    auto got = static_cast<std::size_t>(n);
    // The size check comes first: it catches a file longer than expected, and without it substr
    // would shorten the block at the end.
    if (at + got > expected.size() ||
        std::string_view(buffer.data(), got) != expected.substr(at, got)) {
      same = false;
      break;
    }
    at += got;
  }
  ::close(fd);
  // Equal blocks are not enough: a file that ends early matches all the way, and only the count
  // shows it.
  if (same && at == expected.size()) return "";
  return Difference(ReadFile(path), expected);
}

std::string WriteLargeList(const std::string& directory, int lines) {
  MakeDirectory(directory + "/GIFS");
  std::string list;
  for (int i = 0; i < lines; ++i) {
    // Six digits with leading zeros: 42 gives 1000042, then 000042. This holds for `i` up to
    // 999999.
    std::string number = std::to_string(1000000 + i).substr(1);
    if (i % 100 == 0) {
      std::string name = "P" + number + ".GIF";
      WriteFile(directory + "/GIFS/" + name,
                GifHeader(320 + static_cast<unsigned>(i % 1000), 200, 0xF7));
      list += name + "   123456  01-02-93    Picture " + number + " of the large list\r\n";
    } else if (i % 3 == 0) {
      list += std::string(34, ' ') + "a continuation line of the picture above\r\n";
    } else {
      list += "T" + number + ".GIF   123456  01-02-93    [640x480x256] Tagged picture " + number +
              "\r\n";
    }
  }
  WriteFile(directory + "/FILES.LST", list);
  return list;
}

}  // namespace pixdim::testing

/*
 * Gives tests a scratch directory that is removed on destruction, whole-file reading and writing,
 * and snapshots of a directory tree as text. A snapshot is built depth first: AddState appends one
 * line for an entry and then calls itself for the sorted names of a directory, so the order does
 * not depend on the file system. TreeState and TreeContents share that walk and differ in the
 * times flag alone. Failures while setting up throw std::runtime_error, whereas ReadFile returns a
 * marker text in place of the bytes.
 */
#include "support/temp_files.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pixdim::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pixdim-test-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  // Unprivileged runs must be able to reach the files they are given.
  ::chmod(path_.c_str(), 0777);
}

TempDir::~TempDir() {
  // The error_code overloads keep file system errors from being thrown out of the destructor,
  // which would end the process.
  std::error_code ec;
  // Restore write access where a test took it away, so everything goes.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // chmod follows links, so a link is left out: its target may lie outside this directory. The
    // iterator enters a directory on the next increment, after its mode is restored.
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

std::string ReadFile(const std::string& path) {
  // A FIFO would block the test; its bytes are not what is compared anyway.
  struct stat st;
  // stat follows links, so a link to a FIFO is caught too.
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return "<fifo " + path + ">";
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing " + path + ">";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool PathExists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link counts as existing.
  return ::lstat(path.c_str(), &st) == 0;
}

void MakeDirectory(const std::string& path) {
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
  // directory_iterator gives names in no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

std::string Attributes(const std::string& path) {
  std::string names(4096, '\0');
  ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
  if (size < 0) return "";
  names.resize(static_cast<std::size_t>(size));
  std::string out;
  // The list is a run of NUL-ended names: for "user.a" and "user.b", start goes 0, 7, 14.
  for (std::size_t start = 0; start < names.size();) {
    std::string name = names.c_str() + start;
    start += name.size() + 1;
    char value[256];
    ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    // A value that cannot be read, or is longer than 256 bytes, shows as "?".
    out += " " + name + "=" + (got < 0 ? "?" : std::string(value, static_cast<std::size_t>(got)));
  }
  return out;
}

void AddState(const std::string& root, const std::string& relative, bool times, std::string& out) {
  const std::string path = relative.empty() ? root : root + "/" + relative;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    out += relative + " <gone>\n";
    return;
  }
  std::ostringstream line;
  // The type is printed in decimal and the mode in octal: a regular file of mode 0644 gives "type
  // 32768 mode 644".
  line << (relative.empty() ? "." : relative) << " type " << (st.st_mode & S_IFMT) << " mode "
       << std::oct << (st.st_mode & 07777) << std::dec << " owner " << st.st_uid << ":"
       << st.st_gid;
  // A directory's size depends on what it once held, and on the file system.
  if (times || !S_ISDIR(st.st_mode)) line << " size " << st.st_size;
  if (times) {
    line << " mtime " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " ctime "
         << st.st_ctim.tv_sec << "." << st.st_ctim.tv_nsec;
  }
  line << Attributes(path);
  if (S_ISLNK(st.st_mode)) {
    std::string target(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    // readlink adds no NUL, so its result n sets the length.
    line << " link " << (n < 0 ? "?" : target.substr(0, static_cast<std::size_t>(n)));
  }
  if (S_ISREG(st.st_mode)) line << " bytes " << ReadFile(path).size() << ":" << ReadFile(path);
  out += line.str() + "\n";
  // st comes from lstat, so a link to a directory is not entered and cannot cause a loop.
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListDirectory(path)) {
      AddState(root, relative.empty() ? name : relative + "/" + name, times, out);
    }
  }
}

}  // namespace

std::string TreeState(const std::string& path) {
  std::string out;
  AddState(path, "", true, out);
  return out;
}

std::string TreeContents(const std::string& path) {
  std::string out;
  AddState(path, "", false, out);
  return out;
}

}  // namespace pixdim::testing

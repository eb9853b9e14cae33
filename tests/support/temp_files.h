// Temporary directories and small file helpers for tests.
#ifndef PIXDIM_TESTS_SUPPORT_TEMP_FILES_H_
#define PIXDIM_TESTS_SUPPORT_TEMP_FILES_H_

#include <string>
#include <string_view>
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
// Everything a run could change under `path`, one line per entry in name
// order: its relative name, type, mode, owner, size, modification and change
// times, extended attributes and, for a regular file, its bytes. Two equal
// states mean nothing was created, written, renamed, removed or marked
// there (reading changes none of it).
std::string TreeState(const std::string& path);
// The same without the times and the sizes of directories: equal for two
// trees made and changed alike at different moments.
std::string TreeContents(const std::string& path);

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_TEMP_FILES_H_

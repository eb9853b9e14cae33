// replaces_open_files DIR: whether this system replaces, by a rename with
// POSIX semantics, a file that a reader holds open sharing it for reading and
// deleting (Windows 10 version 1607 and later, on NTFS, can; older Windows
// and Wine 8 cannot). Tried on two files it makes in DIR and removes again.
// Exit status 0 when it can, 1 when it cannot, 2 when the files cannot be
// made. A helper for the end-to-end tests run under Wine.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool Make(const std::string& path) {
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

std::wstring FullPath(const std::string& path) {
  char full[MAX_PATH];
  DWORD n = ::GetFullPathNameA(path.c_str(), MAX_PATH, full, nullptr);
  if (n == 0 || n >= MAX_PATH) return {};
  wchar_t wide[MAX_PATH];
  int size = ::MultiByteToWideChar(CP_ACP, 0, full, static_cast<int>(n), wide, MAX_PATH);
  return std::wstring(wide, static_cast<std::size_t>(size > 0 ? size : 0));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: replaces_open_files DIR\n");
    return 2;
  }
  const std::string target = std::string(argv[1]) + "\\held";
  const std::string source = std::string(argv[1]) + "\\new";
  if (!Make(target) || !Make(source)) {
    std::fprintf(stderr, "replaces_open_files: %s: cannot make files\n", argv[1]);
    return 2;
  }
  HANDLE reader = ::CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE moved = ::CreateFileA(source.c_str(), DELETE | SYNCHRONIZE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  bool replaced = false;
  const std::wstring name = FullPath(target);
  if (reader != INVALID_HANDLE_VALUE && moved != INVALID_HANDLE_VALUE && !name.empty()) {
    const DWORD bytes = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::vector<FILE_RENAME_INFO> buffer(2 + bytes / sizeof(FILE_RENAME_INFO));
    FILE_RENAME_INFO& info = buffer.front();
    info.Flags = 0x1 | 0x2;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS | ..._POSIX_SEMANTICS
    info.RootDirectory = nullptr;
    info.FileNameLength = bytes;
    std::memcpy(info.FileName, name.data(), bytes);
    replaced = ::SetFileInformationByHandle(
        moved, static_cast<FILE_INFO_BY_HANDLE_CLASS>(22),  // FileRenameInfoEx
        &info, static_cast<DWORD>(buffer.size() * sizeof(FILE_RENAME_INFO)));
  }
  if (moved != INVALID_HANDLE_VALUE) ::CloseHandle(moved);
  if (reader != INVALID_HANDLE_VALUE) ::CloseHandle(reader);
  ::DeleteFileA(target.c_str());
  ::DeleteFileA(source.c_str());
  return replaced ? 0 : 1;
}

// hold_file FILE MARK [SHARING [MILLISECONDS]]: opens FILE as a program that
// keeps a list open might, creates MARK to say that it holds FILE, and holds
// it until MARK is removed, or for MILLISECONDS (a minute when not given), so
// that a test that stops midway never leaves it behind. Without SHARING, FILE
// is opened for reading and writing, shared with no one; with it, for reading
// only, as a reader does, shared as SHARING says: the letters r, w and d for
// reading, writing and deleting, or "-" for nothing. Exit status 0, or 2 when
// FILE cannot be opened or MARK created. A helper for the end-to-end tests
// run under Wine.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool ParseSharing(const char* letters, DWORD* share) {
  *share = 0;
  if (std::strcmp(letters, "-") == 0) return true;
  for (const char* c = letters; *c != '\0'; ++c) {
    switch (*c) {
      case 'r':
        *share |= FILE_SHARE_READ;
        break;
      case 'w':
        *share |= FILE_SHARE_WRITE;
        break;
      case 'd':
        *share |= FILE_SHARE_DELETE;
        break;
      default:
        return false;
    }
  }
  return *letters != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::fprintf(stderr, "usage: hold_file FILE MARK [SHARING [MILLISECONDS]]\n");
    return 2;
  }
  DWORD access = GENERIC_READ | GENERIC_WRITE;
  DWORD share = 0;
  if (argc > 3) {
    access = GENERIC_READ;
    if (!ParseSharing(argv[3], &share)) {
      std::fprintf(stderr, "hold_file: %s: not r, w and d, nor -\n", argv[3]);
      return 2;
    }
  }
  const long longest = argc > 4 ? std::strtol(argv[4], nullptr, 10) : 60000;
  HANDLE file =
      ::CreateFileA(argv[1], access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: %s: cannot open: error %lu\n", argv[1], ::GetLastError());
    return 2;
  }
  HANDLE mark = ::CreateFileA(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (mark == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: %s: cannot create: error %lu\n", argv[2], ::GetLastError());
    return 2;
  }
  ::CloseHandle(mark);
  for (long waited = 0;
       waited < longest && ::GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES; waited += 10) {
    ::Sleep(10);
  }
  ::CloseHandle(file);
  return 0;
}

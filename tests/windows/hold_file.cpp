// hold_file FILE MARK: opens FILE sharing nothing, as a program that keeps a
// list open might, creates MARK to say that it holds FILE, and holds it until
// MARK is removed, or for a minute at most, so that a test that stops midway
// never leaves it behind. Exit status 0, or 2 when FILE cannot be opened or
// MARK created. A helper for the end-to-end tests run under Wine.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_file FILE MARK\n");
    return 2;
  }
  HANDLE file = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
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
  for (int waited = 0; waited < 60000 && ::GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES;
       waited += 10) {
    ::Sleep(10);
  }
  ::CloseHandle(file);
  return 0;
}

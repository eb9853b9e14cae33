#include "support/fixtures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "support/temp_files.h"

namespace pixdim::testing {

std::string GifHeader(unsigned width, unsigned height, unsigned char packed,
                      std::string_view version) {
  std::string bytes = "GIF" + std::string(version);
  bytes += static_cast<char>(width & 0xFF);
  bytes += static_cast<char>((width >> 8) & 0xFF);
  bytes += static_cast<char>(height & 0xFF);
  bytes += static_cast<char>((height >> 8) & 0xFF);
  bytes += static_cast<char>(packed);
  bytes += std::string("\0\0", 2);
  return bytes;
}

std::string TaglineLine() {
  return "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers\r\n";
}

namespace {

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
    if (at + got > expected.size() ||
        std::string_view(buffer.data(), got) != expected.substr(at, got)) {
      same = false;
      break;
    }
    at += got;
  }
  ::close(fd);
  if (same && at == expected.size()) return "";
  return Difference(ReadFile(path), expected);
}

std::string WriteLargeList(const std::string& directory, int lines) {
  MakeDirectory(directory + "/GIFS");
  std::string list;
  for (int i = 0; i < lines; ++i) {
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

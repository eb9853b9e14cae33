// What an input of the rewrite fuzz target stands for: the flags, the images
// and the list. Shared with the test that runs the target's corpus through
// the real binary.
//
// Input: a flags byte, then for each image a name byte, a kind byte and the
// kind's bytes; the rest is the list.
//   bit 0: /s   bit 1: /t   bit 2: the switches in upper case
//   bit 3: the images lie beside the list, not in a directory of their own
//   bit 4: "\" instead of "/" in the paths given
//   bit 5: the image directory given with a separator at its end
//   bits 6-7: the number of images, 0 to 3
#ifndef PIXDIM_FUZZ_REWRITE_INPUT_H_
#define PIXDIM_FUZZ_REWRITE_INPUT_H_

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

inline constexpr std::string_view kListFile = "FILES.LST";
inline constexpr std::string_view kImageDirectory = "GIFS";

// Names the lists of the corpus refer to, in various cases.
inline constexpr std::string_view kImageNames[] = {
    "A.GIF", "b.gif", "SUNSET.GIF", "x", "LONGNAME.GIF", "two word.gif", "Tag.Gif", "noext",
};

struct RewriteImage {
  std::string name;
  bool directory = false;
  std::string bytes;
};

struct RewriteInput {
  bool spitfire = false;
  bool no_tagline = false;
  bool upper_switches = false;
  bool beside = false;
  bool backslash = false;
  bool trailing_separator = false;
  std::vector<RewriteImage> images;  // distinct names
  std::string list;
};

namespace internal {

// The bytes of the input, taken from the front.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}
  bool Byte(unsigned* out) {
    if (rest_.empty()) return false;
    *out = static_cast<unsigned char>(rest_[0]);
    rest_.remove_prefix(1);
    return true;
  }
  bool Take(std::size_t n, std::string* out) {
    if (rest_.size() < n) return false;
    out->assign(rest_.substr(0, n));
    rest_.remove_prefix(n);
    return true;
  }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// False when the input ran out before the image was complete.
inline bool TakeImage(Bytes& input, RewriteImage* image) {
  unsigned name = 0;
  unsigned kind = 0;
  if (!input.Byte(&name) || !input.Byte(&kind)) return false;
  image->name = kImageNames[name % std::size(kImageNames)];
  std::string bytes;
  switch (kind % 5) {
    case 0:  // eleven raw bytes
      if (!input.Take(11, &bytes)) return false;
      image->bytes = bytes;
      return true;
    case 1:  // "GIF", any version, the screen descriptor
      if (!input.Take(8, &bytes)) return false;
      image->bytes = "GIF" + bytes;
      return true;
    case 2:
      if (!input.Take(5, &bytes)) return false;
      image->bytes = "GIF89a" + bytes;
      return true;
    case 3: {  // too short to hold a header
      unsigned length = 0;
      if (!input.Byte(&length) || !input.Take(length % 11, &bytes)) return false;
      image->bytes = bytes;
      return true;
    }
    default:
      image->directory = true;
      return true;
  }
}

}  // namespace internal

// False when the input ends before its images do.
inline bool DecodeRewriteInput(const std::uint8_t* data, std::size_t size, RewriteInput* out) {
  internal::Bytes input(data, size);
  unsigned flags = 0;
  if (!input.Byte(&flags)) return false;
  out->spitfire = (flags & 0x01) != 0;
  out->no_tagline = (flags & 0x02) != 0;
  out->upper_switches = (flags & 0x04) != 0;
  out->beside = (flags & 0x08) != 0;
  out->backslash = (flags & 0x10) != 0;
  out->trailing_separator = (flags & 0x20) != 0;
  out->images.clear();
  for (unsigned n = flags >> 6; n > 0; --n) {
    RewriteImage image;
    if (!internal::TakeImage(input, &image)) return false;
    bool taken = std::any_of(out->images.begin(), out->images.end(),
                             [&](const RewriteImage& other) { return other.name == image.name; });
    if (!taken) out->images.push_back(std::move(image));
  }
  out->list.assign(input.rest());
  return true;
}

// Where the images lie for a run in `directory`.
inline std::string ImageDirectoryIn(const RewriteInput& input, const std::string& directory) {
  return input.beside ? directory : directory + "/" + std::string(kImageDirectory);
}

// Lays the input out in `directory`, which exists: the list, and the images
// in their directory or beside the list. False when a file cannot be made.
inline bool LayOut(const RewriteInput& input, const std::string& directory) {
  auto write = [](const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return out.good();
  };
  if (!write(directory + "/" + std::string(kListFile), input.list)) return false;
  const std::string images = ImageDirectoryIn(input, directory);
  if (!input.beside && ::mkdir(images.c_str(), 0700) != 0) return false;
  for (const RewriteImage& image : input.images) {
    const std::string path = images + "/" + image.name;
    if (image.directory ? ::mkdir(path.c_str(), 0700) != 0 : !write(path, image.bytes)) {
      return false;
    }
  }
  return true;
}

// The command line after the program's name: the list and the image
// directory as given (their "/" turned into "\" if asked), then the
// switches.
inline std::vector<std::string> RewriteArguments(const RewriteInput& input, std::string list,
                                                 std::string images) {
  if (input.backslash) {
    std::replace(list.begin(), list.end(), '/', '\\');
    std::replace(images.begin(), images.end(), '/', '\\');
  }
  if (input.trailing_separator) images += input.backslash ? "\\" : "/";
  std::vector<std::string> arguments{std::move(list), std::move(images)};
  if (input.spitfire) arguments.emplace_back(input.upper_switches ? "/S" : "/s");
  if (input.no_tagline) arguments.emplace_back(input.upper_switches ? "/T" : "/t");
  return arguments;
}

}  // namespace fuzz

#endif  // PIXDIM_FUZZ_REWRITE_INPUT_H_

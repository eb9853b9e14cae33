#include "driver/command_line.h"

#include "host/host.h"
#include "text/text.h"

namespace pixdim {

std::string NormaliseTail(std::string_view tail) {
  std::size_t start = tail.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::string();
  tail.remove_prefix(start);
  tail = tail.substr(0, tail.find_first_of(std::string_view("\r\0", 2)));
  return UpperAscii(tail);
}

std::size_t SplitCommandLine(std::string_view tail, WordTable& words) {
  std::size_t count = 0;
  bool inside = false;
  for (char c : tail) {
    if (c == ' ' || c == '\t') {
      inside = false;
      continue;
    }
    if (!inside) {
      if (count == kMaxWords) break;
      ++count;
      inside = true;
    }
    words[count - 1] += c;
  }
  return count;
}

bool IsSwitchWord(std::string_view word, host::Resolver& resolver) {
  if (word.empty() || word[0] != '/') return false;
  std::string lower = LowerAscii(word);
  if (lower == "/s" || lower == "/t") return true;
  if (word.find_first_of("/\\", 1) != std::string_view::npos) return false;
  return !resolver.Exists(word);
}

bool BuildSettings(const WordTable& words, host::Resolver& resolver, RunSettings* settings) {
  if (words[0].empty() || IsSwitchWord(words[0], resolver)) return false;
  settings->list_name = words[0];
  settings->image_directory = IsSwitchWord(words[1], resolver) ? std::string() : words[1];
  bool spitfire = false;
  for (const std::string& word : words) {
    std::string lower = LowerAscii(word);
    if (lower == "/s") spitfire = true;
    if (lower == "/t") settings->add_tagline = false;
  }
  settings->description_column = spitfire ? kSpitFireColumn : kStandardColumn;
  std::string& directory = settings->image_directory;
  // "GIFS/" already ends in a separator on this host and stays as it is.
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
  return true;
}

}  // namespace pixdim

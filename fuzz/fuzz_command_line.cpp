// The command line on arbitrary tails: normalising, splitting into words and
// building the run settings, each checked against what the rules say.
//
// Input: the command tail. Words beginning with "/" are looked up in the file
// system to tell a path from a switch; that only decides between the two
// outcomes the checks allow for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "rewrite/settings.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Leading spaces skipped, cut at the first CR or NUL, a-z made upper case.
std::string ModelNormalise(std::string_view tail) {
  std::size_t i = 0;
  while (i < tail.size() && tail[i] == ' ') ++i;
  std::string out;
  for (; i < tail.size() && tail[i] != '\r' && tail[i] != '\0'; ++i) {
    char c = tail[i];
    out += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return out;
}

// Every run of bytes other than space and TAB, however many there are.
std::vector<std::string> ModelWords(std::string_view text) {
  std::vector<std::string> words;
  bool inside = false;
  for (char c : text) {
    if (IsBlank(c)) {
      inside = false;
      continue;
    }
    if (!inside) words.emplace_back();
    inside = true;
    words.back() += c;
  }
  return words;
}

void CheckSettings(const pixdim::WordTable& words) {
  pixdim::RunSettings settings;
  pixdim::host::Resolver resolver;
  bool run = pixdim::BuildSettings(words, resolver, &settings);
  fuzz::Check(settings.description_column == 34 || settings.description_column == 35,
              "the description column is 34 or 35");
  const std::string& first = words[0];
  if (!run) {
    fuzz::Check(first.empty() || first[0] == '/',
                "only no word or a first word beginning with / brings up the usage screen");
    return;
  }
  fuzz::Check(!SameIgnoringCase(first, "/s") && !SameIgnoringCase(first, "/t"),
              "a switch as the first word brings up the usage screen");
  fuzz::Check(settings.list_name == first, "the list name is the first word");

  bool spitfire = false;
  bool no_tagline = false;
  for (const std::string& word : words) {
    spitfire = spitfire || SameIgnoringCase(word, "/s");
    no_tagline = no_tagline || SameIgnoringCase(word, "/t");
  }
  fuzz::Check(settings.description_column == (spitfire ? 34U : 35U),
              "the description column is 34 exactly when /s is one of the words");
  fuzz::Check(settings.add_tagline == !no_tagline,
              "the tagline is left out exactly when /t is one of the words");

  const std::string& second = words[1];
  const std::string& directory = settings.image_directory;
  if (directory.empty()) {
    fuzz::Check(second.empty() || second[0] == '/',
                "the image directory is only left empty for no second word or a switch");
    return;
  }
  fuzz::Check(!SameIgnoringCase(second, "/s") && !SameIgnoringCase(second, "/t"),
              "a switch in second place is not taken as the image directory");
  fuzz::Check(directory.back() == '\\' || directory.back() == '/',
              "the image directory ends in \\ or /");
  bool ends_in_separator = !second.empty() && (second.back() == '\\' || second.back() == '/');
  fuzz::Check(directory == (ends_in_separator ? second : second + "\\"),
              "the image directory is the second word, with \\ added when it has no separator "
              "at its end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view tail(reinterpret_cast<const char*>(data), size);

  std::string normalised = pixdim::NormaliseTail(tail);
  fuzz::Check(normalised == ModelNormalise(tail), "the tail is normalised as the rules say");
  for (char c : normalised) fuzz::Check(c < 'a' || c > 'z', "no a-z survives normalising");

  pixdim::WordTable words;
  std::size_t count = pixdim::SplitCommandLine(normalised, words);
  std::vector<std::string> all = ModelWords(normalised);
  fuzz::Check(count <= pixdim::kMaxWords, "at most 20 words are taken");
  fuzz::Check(count == std::min(all.size(), pixdim::kMaxWords),
              "every word up to the 20th is taken");
  std::string joined;
  for (std::size_t i = 0; i < pixdim::kMaxWords; ++i) {
    const std::string& word = words[i];
    if (i >= count) {
      fuzz::Check(word.empty(), "slots past the count stay empty");
      continue;
    }
    fuzz::Check(!word.empty(), "no word is empty");
    for (char c : word) fuzz::Check(!IsBlank(c), "no word holds a space or a TAB");
    fuzz::Check(word == all[i], "the words are the runs of bytes between blanks, in order");
    joined += word;
  }
  std::string expected_joined;
  for (std::size_t i = 0; i < count; ++i) expected_joined += all[i];
  fuzz::Check(joined == expected_joined, "the words joined are the tail without its blanks");
  if (all.size() <= pixdim::kMaxWords) {
    std::string unblanked;
    for (char c : normalised) {
      if (!IsBlank(c)) unblanked += c;
    }
    fuzz::Check(joined == unblanked, "the words joined are the tail without its blanks");
  }

  CheckSettings(words);

  // The arguments the host hands over: those after the program's name, each
  // as given. The input's NUL bytes split them.
  std::vector<std::string> arguments{"pixdim"};
  std::string piece;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) {
      piece += static_cast<char>(data[i]);
      continue;
    }
    arguments.push_back(piece);
    piece.clear();
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  fuzz::Check(pixdim::host::Arguments(static_cast<int>(arguments.size()), argv.data()) ==
                  std::vector<std::string>(arguments.begin() + 1, arguments.end()),
              "the arguments are those after the program's name, as given");
  return 0;
}

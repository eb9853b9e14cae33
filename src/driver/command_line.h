// The command line: from the command tail to the run settings.
#ifndef PIXDIM_DRIVER_COMMAND_LINE_H_
#define PIXDIM_DRIVER_COMMAND_LINE_H_

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/settings.h"

namespace pixdim {

inline constexpr std::size_t kMaxWords = 20;
using WordTable = std::array<std::string, kMaxWords>;

// The tail as it is split: leading spaces skipped, cut at the first CR or
// NUL, and a-z turned into A-Z.
std::string NormaliseTail(std::string_view tail);

// Fills `words` with the runs of characters other than space and TAB, in
// order; a 21st word and any after it are ignored. Returns the count.
std::size_t SplitCommandLine(std::string_view tail, WordTable& words);

// Whether a word that begins with "/" is a switch rather than a path: "/S"
// and "/T" always are; any other word is when it holds no further "/" or "\"
// and names nothing that exists ("/tmp" is a path, "/?" a switch).
bool IsSwitchWord(std::string_view word, host::Resolver& resolver);

// Builds the run settings from the words. False when the usage screen is due
// because there is no first word or it is a switch.
bool BuildSettings(const WordTable& words, host::Resolver& resolver, RunSettings* settings);

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_COMMAND_LINE_H_

// The command line: from the program's arguments to the run settings.
//
// Each argument is one word as given (spaces and TABs in it are kept).
// Arguments beginning with "-" are options, up to an argument "--"; all
// others are the DOS words of "pixdim filename [gifpath] [/s] [/t]".
#ifndef PIXDIM_DRIVER_COMMAND_LINE_H_
#define PIXDIM_DRIVER_COMMAND_LINE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/tree_walk.h"
#include "host/host.h"
#include "probe/picture_format.h"
#include "rewrite/settings.h"

namespace pixdim {

inline constexpr std::size_t kMaxWords = 20;
using WordTable = std::array<std::string, kMaxWords>;

// What the command line asks for.
enum class Request {
  kRun,      // the words say what (BuildSettings)
  kHelp,     // -h, --help
  kVersion,  // --version
  kMistake,  // an unknown option or a bad job count: `mistake` says which
};

struct CommandLine {
  Request request = Request::kRun;
  std::string mistake;  // "unknown option '-x'", without "pixdim: "
  WordTable words;      // the DOS words in order, a-z made A-Z; the rest empty
  std::size_t word_count = 0;
  bool spitfire = false;    // -s
  bool no_tagline = false;  // -t
  bool dry_run = false;
  bool quiet = false;
  bool verbose = false;
  unsigned jobs = 0;  // 0: not given
  // --wait
  unsigned wait_seconds = 60;
  // -r: every word but /s and /t is a directory to walk, and none is left
  // out however many there are.
  bool recursive = false;
  std::vector<std::string> all_words;   // every word, as `words` has them
  std::vector<std::string> list_names;  // --list-name, a-z made A-Z
  bool cross_file_systems = false;
  FormatSet formats;  // -a, --formats: every format named; empty: not given (GIF alone)
  std::uint64_t max_size = kDefaultMaxSize;
  // --layout, and --column; /s and -s name the spitfire layout as ever.
  bool layout_given = false;
  LayoutName layout = LayoutName::kStandard;
  std::size_t column = 0;  // --column; 0: not given
};

// Reads the arguments after the program's name. Empty arguments (and those
// of spaces and TABs only) are skipped; an argument holding a CR or NUL is
// cut there and the arguments after it are ignored; a 21st word and any
// after it are ignored. Options are read left to right: the first help,
// version or mistake among them decides, and nothing after it is read. Two
// layouts asked for at once (/s or -s with another --layout, --column with
// a layout other than the standard one) are a mistake.
CommandLine ParseArguments(const std::vector<std::string>& arguments);

// A number of seconds: a whole number in decimal digits, 0 or more, that
// fits an unsigned. False for anything else.
bool ParseSeconds(std::string_view text, unsigned* seconds);

// A description column for --column: a whole number in decimal digits from
// 14 to 60. False for anything else.
bool ParseColumn(std::string_view text, std::size_t* column);

// A job count: a whole number in decimal digits, 1 or more, that fits an
// unsigned. False for anything else.
bool ParseJobCount(std::string_view text, unsigned* jobs);

// A size: a whole number of bytes in decimal digits, or one followed by K, M
// or G (either case) for KiB, MiB or GiB, that fits 64 bits. False for
// anything else.
bool ParseSize(std::string_view text, std::uint64_t* size);

// A list of picture formats, "gif,jpeg,png": names separated by commas, in
// any case ("jpg" is JPEG). False, with the name that is none in *unknown
// (empty for an empty list or an empty name), for anything else.
bool ParseFormatList(std::string_view text, FormatSet* formats, std::string* unknown);

// Whether the first word, when it begins with "/", is a switch rather than a
// path: "/S" and "/T" always are; any other word is when it holds no further
// "/" or "\" and names nothing that exists ("/tmp" is a path, "/?" a switch).
bool IsSwitchWord(std::string_view word, host::Resolver& resolver);

// "/s" or "/t" in either case. In second place only these are switches; any
// other word there is the image directory.
bool IsLayoutSwitch(std::string_view word);

// Builds the run settings from the words and options. False when the usage
// screen is due because there is no first word or it is a switch.
bool BuildSettings(const CommandLine& line, host::Resolver& resolver, RunSettings* settings);

// For -r: the settings every list's run shares (all but the list and its
// image directory), and the walk's. /s and /t are switches wherever they
// stand; every other word is a directory. False when there is none.
bool BuildTreeSettings(const CommandLine& line, RunSettings* settings, TreeSettings* tree);

}  // namespace pixdim

#endif  // PIXDIM_DRIVER_COMMAND_LINE_H_

// The command line on arbitrary arguments: options, words and the run
// settings, each checked against a plain model of the rules.
//
// Input: the arguments after the program's name, parted by NUL bytes (as
// argv parts them). A first word beginning with "/" is looked up in the file
// system to tell a path from a switch; that only decides between the two
// outcomes the checks allow for. In second place only /s and /t are
// switches.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "fuzz_support.h"
#include "host/host.h"
#include "probe/picture_format.h"
#include "rewrite/list_layout.h"
#include "rewrite/settings.h"

namespace {

// Both work on ASCII letters alone and ignore the locale, so bytes above 127 pass through
// unchanged whatever the sign of char.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Unequal lengths return early, which also keeps b[i] in range in the loop.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// What the rules say the command line holds.
struct Model {
  // kRun doubles as the "keep reading" state: ModelOf's loops stop as soon as this becomes
  // anything else.
  pixdim::Request request = pixdim::Request::kRun;
  std::string mistake;
  // At most kMaxWords words, made upper case; all_words holds the same words without that limit.
  std::vector<std::string> words;
  bool spitfire = false;
  bool no_tagline = false;
  bool dry_run = false;
  bool quiet = false;
  bool verbose = false;
  unsigned jobs = 0;
  std::string layout;  // as given to --layout, the last one
  // 0 stands for no column given. It cannot clash with a real one, since accepted columns run from
  // 14 to 60.
  std::size_t column = 0;
  bool recursive = false;
  // The words without a cap, used for the directories of -r and for the check of /s against
  // --layout and --column.
  std::vector<std::string> all_words;
  std::vector<std::string> list_names;
  bool cross_file_systems = false;
  std::uint64_t max_size = pixdim::kDefaultMaxSize;
  pixdim::FormatSet formats;  // empty: none given
  // The wait when no --wait is given; it is compared with the parser's own default, so the two
  // must change together.
  unsigned wait = 60;
};

// Matched exactly, case included, so "PCBoard" is an unknown layout.
constexpr const char* kLayouts[] = {"standard",  "spitfire", "pcboard",
                                    "files-bbs", "wildcat",  "auto"};
// The order shows in messages: an ambiguous start lists its matches in this order, so it must
// agree with the parser's.
constexpr const char* kLongNames[] = {
    "all-formats", "column",    "cross-file-systems", "dry-run", "formats",   "help",    "jobs",
    "layout",      "list-name", "max-size",           "quiet",   "recursive", "verbose", "version",
    "wait"};

std::string UpperText(const std::string& text) {
  std::string upper;
  for (char c : text) upper += Upper(c);
  return upper;
}

// The tail of the job count mistake, starting at the colon because it follows the quoted text
// directly.
const std::string kRange =
    ": give a whole number from 1 to " + std::to_string(std::numeric_limits<unsigned>::max());

// A count in decimal digits from 1 to the largest unsigned, else nothing.
bool ModelCount(const std::string& text, unsigned* jobs) {
  // An empty text has to be refused here, as the digit loop below would let it through.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  // Leading zeros go first so that length can stand for magnitude below: "007" becomes "7". A text
  // of zeros alone has nothing left and is refused, since a count starts at 1.
  std::size_t first = text.find_first_not_of('0');
  if (first == std::string::npos) return false;
  std::string digits = text.substr(first);
  std::string most = std::to_string(std::numeric_limits<unsigned>::max());
  // Without leading zeros, a longer number is larger, and two of equal length compare as text the
  // way they do as numbers. With a 32-bit unsigned, "4294967295" passes and "4294967296" does not.
  // Testing before the conversion keeps stoull from throwing on a very long number.
  if (digits.size() > most.size() || (digits.size() == most.size() && digits > most)) return false;
  *jobs = static_cast<unsigned>(std::stoull(digits));
  return true;
}

// Seconds in decimal digits from 0 to the largest unsigned, else nothing.
bool ModelSeconds(const std::string& text, unsigned* seconds) {
  if (text.empty()) return false;
  // Zeros alone mean 0 here, which ModelCount would refuse. The empty text is turned away first
  // because it too has no character other than '0'.
  if (text.find_first_not_of('0') == std::string::npos) {
    *seconds = 0;
    return true;
  }
  return ModelCount(text, seconds);
}

// A size: decimal digits, then perhaps K, M or G (either case) for 2^10,
// 2^20 or 2^30 bytes; no more than 64 bits hold.
bool ModelSize(const std::string& text, std::uint64_t* size) {
  // The suffix is taken off this copy, so the caller still has the text as given for its message.
  std::string digits = text;
  unsigned shift = 0;
  if (!digits.empty()) {
    const char last = static_cast<char>(Upper(digits.back()));
    // A shift of 0 means no suffix, and the last character then stays: "12x" fails the digit test
    // below. "K" alone leaves no digits and is refused as well.
    shift = last == 'K' ? 10 : last == 'M' ? 20 : last == 'G' ? 30 : 0;
    if (shift != 0) digits.pop_back();
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::size_t first = digits.find_first_not_of('0');
  // Unlike a job count, a size may be zero, so "000" is kept as "0".
  digits = first == std::string::npos ? "0" : digits.substr(first);
  // The limit is shifted down instead of the value up, so the final shift loses no bits. For G it
  // is 17179869183: "17179869183G" is accepted and "17179869184G" is refused.
  const std::string most = std::to_string(std::numeric_limits<std::uint64_t>::max() >> shift);
  if (digits.size() > most.size() || (digits.size() == most.size() && digits > most)) return false;
  *size = static_cast<std::uint64_t>(std::stoull(digits)) << shift;
  return true;
}

// Wording for the messages only; the matching uses kNames in ModelFormats, which has to list the
// same names.
const std::string kFormatNames = "gif, png, jpeg, bmp, pcx, ilbm, webp, tga";

// The formats of a list of names separated by commas, added to *formats;
// else the mistake, for the first name that is empty or none.
std::string ModelFormats(const std::string& list, pixdim::FormatSet* formats) {
  // Indexed by the value of PictureFormat, so the order must follow the enum and there must be at
  // least kPictureFormatCount entries.
  const char* const kNames[] = {"gif", "png", "jpeg", "bmp", "pcx", "ilbm", "webp", "tga"};
  // Names are gathered here first, so a bad name late in the list leaves *formats untouched.
  pixdim::FormatSet named;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = list.find(',', from);
    // With no comma left, npos as the length takes the rest of the list. A comma at the end, as in
    // "gif,", puts from at the list's size, where substr still gives an empty name, and that is a
    // mistake like the one in "gif,,png".
    const std::string name = list.substr(from, comma == std::string::npos ? comma : comma - from);
    if (name.empty()) {
      return "option '--formats' needs a list of formats: some of " + kFormatNames +
             ", separated by commas";
    }
    bool known = false;
    for (std::size_t f = 0; f < pixdim::kPictureFormatCount; ++f) {
      // JPEG answers to two spellings, "jpeg" and "jpg"; the messages show just the first.
      if (SameIgnoringCase(name, kNames[f]) ||
          (f == static_cast<std::size_t>(pixdim::PictureFormat::kJpeg) &&
           SameIgnoringCase(name, "jpg"))) {
        named = named.With(static_cast<pixdim::PictureFormat>(f));
        known = true;
      }
    }
    if (!known) {
      return "unknown picture format '" + name + "': give some of " + kFormatNames +
             ", separated by commas";
    }
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  // Adds to what is already there, so "--formats=gif --formats=png" ends with both.
  for (std::size_t f = 0; f < pixdim::kPictureFormatCount; ++f) {
    const auto format = static_cast<pixdim::PictureFormat>(f);
    if (named.Has(format)) *formats = formats->With(format);
  }
  return "";
}

// Reads the arguments from left to right until the first help, version or mistake, then checks the
// combinations that need the whole line. Settings read before a stop stay in the model, but the
// caller compares them only when the request is still kRun.
Model ModelOf(const std::vector<std::string>& given) {
  // Cut at the first CR or NUL; nothing after it counts.
  std::vector<std::string> arguments;
  for (const std::string& argument : given) {
    // The length 2 is spelled out because a view made from the bare literal would end at the NUL
    // and look for CR alone.
    std::size_t cut = argument.find_first_of(std::string_view("\r\0", 2));
    // The part before the cut still counts as an argument: "ab\rcd" followed by "x" leaves just
    // "ab". With no cut, npos keeps the whole argument.
    arguments.push_back(argument.substr(0, cut));
    if (cut != std::string::npos) break;
  }
  Model m;
  bool options = true;
  // The value helpers store a good value or set a mistake, and the mistake ends the reading loop.
  // They serve the long and the short options alike, so both word a bad value the same way.
  auto count = [&](const std::string& text) {
    if (!ModelCount(text, &m.jobs)) {
      m.request = pixdim::Request::kMistake;
      m.mistake = "invalid job count '" + text + "'" + kRange;
    }
  };
  auto wait = [&](const std::string& text) {
    if (!ModelSeconds(text, &m.wait)) {
      m.request = pixdim::Request::kMistake;
      m.mistake = "invalid wait '" + text + "': give a whole number of seconds from 0 to " +
                  std::to_string(std::numeric_limits<unsigned>::max());
    }
  };
  auto column = [&](const std::string& text) {
    // The limit of two characters keeps stoi within range and also refuses "014". Text that is not
    // a number becomes 0, which the range test then turns down.
    const bool digits = !text.empty() && text.size() <= 2 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    const int value = digits ? std::stoi(text) : 0;
    if (value < 14 || value > 60) {
      m.request = pixdim::Request::kMistake;
      m.mistake = "invalid column '" + text + "': give a whole number from 14 to 60";
      return;
    }
    m.column = static_cast<std::size_t>(value);
  };
  auto layout = [&](const std::string& text) {
    for (const char* known : kLayouts) {
      if (text == known) {
        m.layout = text;
        return;
      }
    }
    m.request = pixdim::Request::kMistake;
    m.mistake = "unknown layout '" + text +
                "': give 'standard', 'spitfire', 'pcboard', 'files-bbs', 'wildcat' or 'auto'";
  };
  auto formats = [&](const std::string& list) {
    std::string mistake = ModelFormats(list, &m.formats);
    if (!mistake.empty()) {
      m.request = pixdim::Request::kMistake;
      m.mistake = mistake;
    }
  };
  // The helpers below capture i by reference and step it when an option takes the next argument as
  // its value, so that argument is not read again as a word or an option.
  for (std::size_t i = 0; i < arguments.size() && m.request == pixdim::Request::kRun; ++i) {
    const std::string& a = arguments[i];
    // Skips blank arguments where a word or an option could stand; a blank one taken as an
    // option's value does reach that option. An empty argument also stops here, so a[0] below is a
    // real character.
    if (a.find_first_not_of(" \t") == std::string::npos) continue;
    // Only the first "--" ends the options; a second one is a word like any other.
    if (options && a == "--") {
      options = false;
      continue;
    }
    if (!options || a[0] != '-') {
      // Words past kMaxWords are dropped from words without a mistake but still go to all_words.
      if (m.words.size() < pixdim::kMaxWords) m.words.push_back(UpperText(a));
      m.all_words.push_back(UpperText(a));
      continue;
    }
    auto unknown = [&](const std::string& option) {
      m.request = pixdim::Request::kMistake;
      m.mistake = "unknown option '" + option + "'";
    };
    auto count_from_next = [&](const std::string& option) {
      if (i + 1 < arguments.size()) {
        count(arguments[++i]);
      } else {
        m.request = pixdim::Request::kMistake;
        m.mistake = "option '" + option + "' needs a job count";
      }
    };
    auto list_name = [&](const std::string& name) {
      // The name has to be a plain file name, so separators, a drive colon and the two dot names
      // are refused. The message quotes it as typed, while the stored name is in upper case.
      if (name.empty() || name.find_first_of("/\\:") != std::string::npos || name == "." ||
          name == "..") {
        m.request = pixdim::Request::kMistake;
        m.mistake = "invalid list name '" + name + "': give a file name, such as FILES.BBS";
      } else {
        m.list_names.push_back(UpperText(name));
      }
    };
    if (a.size() >= 2 && a[1] == '-') {
      // A long option by its whole name, or by a start of it that starts no
      // other.
      const std::size_t equals = a.find('=');
      // The name lies between "--" and "=". For "--jobs=4" equals is 6, so 4 characters are taken:
      // "jobs".
      const std::string name = a.substr(2, equals == std::string::npos ? equals : equals - 2);
      std::vector<std::string> matches;
      for (const char* option : kLongNames) {
        // A whole name settles the matter before the starts are tried, so it could not become
        // ambiguous if a longer name began the same way.
        if (name == option) matches = {option};
      }
      if (matches.empty()) {
        for (const char* option : kLongNames) {
          // An empty name, as in "--=x", starts every option; leaving it out makes the argument
          // unknown instead of ambiguous.
          if (!name.empty() && std::string(option).rfind(name, 0) == 0) matches.push_back(option);
        }
      }
      // Only --jobs, --formats, --max-size, --column, --layout, --list-name
      // and --wait take "=" and a value.
      const bool unwanted_value =
          matches.size() == 1 && matches[0] != "jobs" && matches[0] != "formats" &&
          matches[0] != "max-size" && matches[0] != "column" && matches[0] != "layout" &&
          matches[0] != "list-name" && matches[0] != "wait" && equals != std::string::npos;
      if (matches.empty() || unwanted_value) {
        // The message quotes the whole argument with its value: "--quiet=1" is reported as
        // '--quiet=1'.
        unknown(a);
      } else if (matches.size() > 1) {
        m.request = pixdim::Request::kMistake;
        m.mistake = "option '--" + name + "' is ambiguous; possibilities:";
        // For "--l" the text ends in "possibilities: '--layout' '--list-name'".
        for (const std::string& option : matches) m.mistake += " '--" + option + "'";
      } else if (matches[0] == "column" || matches[0] == "layout") {
        const bool is_column = matches[0] == "column";
        auto take = [&](const std::string& value) {
          if (is_column) {
            column(value);
          } else {
            layout(value);
          }
        };
        // An "=" with nothing after it still counts as a value given: "--column=" is an invalid
        // column '' and does not take the next argument.
        if (equals != std::string::npos) {
          take(a.substr(equals + 1));
        } else if (i + 1 < arguments.size()) {
          take(arguments[++i]);
        } else {
          m.request = pixdim::Request::kMistake;
          m.mistake = is_column ? "option '--column' needs a column"
                                : "option '--layout' needs a layout name";
        }
      } else if (matches[0] == "jobs") {
        if (equals != std::string::npos) {
          count(a.substr(equals + 1));
        } else {
          // The full name is passed so that a shortened "--j" is reported as '--jobs'.
          count_from_next("--jobs");
        }
      } else if (matches[0] == "wait") {
        if (equals != std::string::npos) {
          wait(a.substr(equals + 1));
        } else if (i + 1 < arguments.size()) {
          wait(arguments[++i]);
        } else {
          m.request = pixdim::Request::kMistake;
          m.mistake = "option '--wait' needs a number of seconds";
        }
      } else if (matches[0] == "list-name") {
        if (equals != std::string::npos) {
          list_name(a.substr(equals + 1));
        } else if (i + 1 < arguments.size()) {
          list_name(arguments[++i]);
        } else {
          m.request = pixdim::Request::kMistake;
          m.mistake = "option '--list-name' needs a file name";
        }
      } else if (matches[0] == "recursive") {
        m.recursive = true;
      } else if (matches[0] == "cross-file-systems") {
        m.cross_file_systems = true;
      } else if (matches[0] == "max-size") {
        std::string size;
        // Keeps the "needs a size" mistake from being replaced by "invalid size ''", which
        // ModelSize would lead to for the empty text.
        bool given_size = true;
        if (equals != std::string::npos) {
          size = a.substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
          size = arguments[++i];
        } else {
          given_size = false;
          m.request = pixdim::Request::kMistake;
          m.mistake = "option '--max-size' needs a size";
        }
        if (given_size && !ModelSize(size, &m.max_size)) {
          m.request = pixdim::Request::kMistake;
          m.mistake = "invalid size '" + size +
                      "': give a number of bytes, or of KiB, MiB or GiB with K, M or G after it";
        }
      } else if (matches[0] == "formats") {
        if (equals != std::string::npos) {
          formats(a.substr(equals + 1));
        } else {
          // With no argument left, the empty list goes through ModelFormats, which words the
          // "needs a list" mistake itself.
          formats(i + 1 < arguments.size() ? arguments[++i] : "");
        }
      } else if (matches[0] == "all-formats") {
        m.formats = pixdim::FormatSet::All();
      } else if (matches[0] == "help") {
        // Ends the loop, so a mistake further along the line goes unnoticed.
        m.request = pixdim::Request::kHelp;
      } else if (matches[0] == "version") {
        m.request = pixdim::Request::kVersion;
      } else if (matches[0] == "dry-run") {
        m.dry_run = true;
      } else if (matches[0] == "quiet") {
        m.quiet = true;
      } else {
        // "verbose" is the one name left here; a new entry in kLongNames needs its own branch
        // above, or it would land in this one.
        m.verbose = true;
      }
    } else if (a.size() == 1) {
      // A lone "-" is a mistake, not a word for standard input.
      unknown(a);
    } else {
      // Letters can be run together: "-sn" sets spitfire and dry_run. An unknown letter or an h
      // stops the rest of the cluster.
      for (std::size_t k = 1; k < a.size() && m.request == pixdim::Request::kRun; ++k) {
        char c = a[k];
        if (c == 'j') {
          // The rest of the cluster is the value, whatever it holds: "-qj4" is quiet with 4 jobs,
          // while "-jq" is an invalid count 'q'. The break below is needed because those
          // characters are used up.
          if (k + 1 < a.size()) {
            count(a.substr(k + 1));
          } else {
            count_from_next("-j");
          }
          break;
        }
        if (c == 'c') {
          // As with j, the rest of the argument is the value if there is any, otherwise the next
          // argument.
          if (k + 1 < a.size()) {
            column(a.substr(k + 1));
          } else if (i + 1 < arguments.size()) {
            column(arguments[++i]);
          } else {
            m.request = pixdim::Request::kMistake;
            m.mistake = "option '-c' needs a column";
          }
          break;
        }
        if (c == 'h')
          m.request = pixdim::Request::kHelp;
        else if (c == 'a')
          m.formats = pixdim::FormatSet::All();
        else if (c == 's')
          m.spitfire = true;
        else if (c == 't')
          m.no_tagline = true;
        else if (c == 'n')
          m.dry_run = true;
        else if (c == 'q')
          m.quiet = true;
        else if (c == 'v')
          m.verbose = true;
        else if (c == 'r')
          m.recursive = true;
        else
          unknown(std::string("-") + c);
      }
    }
  }
  // Conflicts are looked for after the whole line is read, so the order of the options does not
  // matter. The test for kRun keeps an earlier mistake or a help request from being overwritten.
  if (m.request == pixdim::Request::kRun) {
    bool spitfire = m.spitfire;
    // The words are already in upper case, so "/S" covers both spellings. A /s at any position
    // counts here, even past kMaxWords.
    for (const std::string& word : m.all_words) spitfire = spitfire || word == "/S";
    const bool other = !m.layout.empty() && m.layout != "spitfire";
    if (spitfire && other) {
      m.request = pixdim::Request::kMistake;
      m.mistake = "/s is the spitfire layout; it cannot go with --layout " + m.layout;
    } else if (m.column != 0 && (spitfire || (!m.layout.empty() && m.layout != "standard"))) {
      m.request = pixdim::Request::kMistake;
      m.mistake = "--column sets the standard layout's column; it cannot go with " +
                  (spitfire ? std::string("/s") : "--layout " + m.layout);
    }
  }
  // These two options mean something to the tree walk alone. When both are given without -r, the
  // message names --list-name.
  if (m.request == pixdim::Request::kRun && !m.recursive &&
      (!m.list_names.empty() || m.cross_file_systems)) {
    m.request = pixdim::Request::kMistake;
    m.mistake = std::string(m.list_names.empty() ? "--cross-file-systems" : "--list-name") +
                " goes with -r";
  }
  return m;
}

// -r: every word but /s and /t is a directory; the lists' names as given, or
// FILES.LST.
void CheckTreeSettings(const pixdim::CommandLine& line, const Model& m) {
  // Both structures start from their defaults, so the checks below see exactly what
  // BuildTreeSettings filled in.
  pixdim::RunSettings settings;
  pixdim::TreeSettings tree;
  const bool run = pixdim::BuildTreeSettings(line, &settings, &tree);
  std::vector<std::string> directories;
  for (const std::string& word : m.all_words) {
    if (!SameIgnoringCase(word, "/s") && !SameIgnoringCase(word, "/t")) {
      directories.push_back(word);
    }
  }
  // Checked in both directions: no directory among the words must mean no walk.
  fuzz::Check(run == !directories.empty(), "-r walks when a word is a directory");
  fuzz::Check(tree.directories == directories, "every word but /s and /t is a directory");
  fuzz::Check(tree.list_names ==
                  (m.list_names.empty() ? std::vector<std::string>{"FILES.LST"} : m.list_names),
              "the lists are named as given, or FILES.LST");
  fuzz::Check(tree.cross_file_systems == m.cross_file_systems,
              "--cross-file-systems reaches the walk");
  fuzz::Check(settings.list_name.empty() && settings.image_directory.empty(),
              "each list's run finds its own list and images");
  fuzz::Check(settings.formats ==
                  (m.formats.empty() ? pixdim::FormatSet{pixdim::PictureFormat::kGif} : m.formats),
              "the formats given reach every list's run");
  fuzz::Check(settings.max_size == m.max_size, "the size limit reaches every list's run");
  bool spitfire = m.spitfire;
  // Looks through all_words, as the walk has no limit on words; CheckSettings looks at the capped
  // list instead.
  for (const std::string& word : m.all_words) spitfire = spitfire || SameIgnoringCase(word, "/s");
  const std::string layout = m.layout.empty() ? (spitfire ? "spitfire" : "standard") : m.layout;
  fuzz::Check(pixdim::LayoutWord(settings.layout) == layout && settings.column == m.column,
              "the layout and column given reach every list's run");
}

// The run on a single list. The first word names the list and the second, unless it is a switch,
// the image directory; /s and /t count in any of the kept words.
void CheckSettings(const pixdim::CommandLine& line, const Model& m) {
  pixdim::RunSettings settings;
  pixdim::host::Resolver resolver;
  bool run = pixdim::BuildSettings(line, resolver, &settings);
  // Worked out before the test of run, so MakeLayout also gets the settings of a build that
  // returned false.
  const std::size_t column = pixdim::MakeLayout(settings).description_column;
  const std::string first = m.words.empty() ? std::string() : m.words[0];
  if (!run) {
    // Checked one way only: a first word such as "/X" may be a path or a switch depending on the
    // file system, so a build that succeeds with it is accepted too.
    fuzz::Check(first.empty() || first[0] == '/',
                "only no word or a first word beginning with / brings up the usage screen");
    return;
  }
  fuzz::Check(!SameIgnoringCase(first, "/s") && !SameIgnoringCase(first, "/t"),
              "a switch as the first word brings up the usage screen");
  fuzz::Check(settings.list_name == first, "the list name is the first word");

  bool spitfire = m.spitfire;
  bool no_tagline = m.no_tagline;
  for (const std::string& word : m.words) {
    spitfire = spitfire || SameIgnoringCase(word, "/s");
    no_tagline = no_tagline || SameIgnoringCase(word, "/t");
  }
  std::string layout = m.layout.empty() ? (spitfire ? "spitfire" : "standard") : m.layout;
  fuzz::Check(pixdim::LayoutWord(settings.layout) == layout,
              "the layout is the one --layout names, else spitfire exactly when /s is one of the "
              "words or -s is given, else standard");
  // 35 holds for "standard" and "auto"; the other layouts replace it below. ModelOf has refused a
  // column with any layout but standard, so these lines never override one that was given.
  std::size_t expected = m.column != 0 ? m.column : 35;
  if (layout == "spitfire" || layout == "pcboard") expected = 34;
  if (layout == "files-bbs") expected = 14;
  if (layout == "wildcat") expected = 15;
  fuzz::Check(column == expected, "the description column is the layout's, or --column's");
  fuzz::Check(settings.add_tagline == !no_tagline,
              "the tagline is left out exactly when /t is one of the words, or -t is given");
  fuzz::Check(settings.dry_run == m.dry_run && settings.quiet == m.quiet &&
                  settings.verbose == m.verbose && settings.jobs == m.jobs &&
                  settings.wait_seconds == m.wait && settings.max_size == m.max_size,
              "the options reach the run settings");
  fuzz::Check(settings.formats ==
                  (m.formats.empty() ? pixdim::FormatSet{pixdim::PictureFormat::kGif} : m.formats),
              "the formats given reach the run settings; GIF alone when none are");

  const std::string second = m.words.size() > 1 ? m.words[1] : std::string();
  const std::string& directory = settings.image_directory;
  // An empty directory is accepted for these three cases only, so a second word that is dropped by
  // mistake is caught here.
  if (directory.empty()) {
    fuzz::Check(second.empty() || SameIgnoringCase(second, "/s") || SameIgnoringCase(second, "/t"),
                "the image directory is only left empty for no second word, /s or /t");
    return;
  }
  fuzz::Check(!SameIgnoringCase(second, "/s") && !SameIgnoringCase(second, "/t"),
              "a switch in second place is not taken as the image directory");
  // Either separator will do: "PICS/" stays as it is, while "PICS" becomes "PICS\".
  bool ends_in_separator = !second.empty() && (second.back() == '\\' || second.back() == '/');
  fuzz::Check(directory == (ends_in_separator ? second : second + "\\"),
              "the image directory is the second word, with \\ added when it has no separator "
              "at its end");
}

}  // namespace

// Splits the input into arguments, reads them once with ParseArguments and once with ModelOf, and
// compares the two. A line that asks for a run then goes on to the settings, through
// CheckTreeSettings with -r and CheckSettings without.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The arguments the host hands over: those after the program's name, each
  // as given.
  std::vector<std::string> arguments{"pixdim"};
  std::string piece;
  // One turn more than there are bytes, to store the last piece. Empty input therefore gives one
  // empty argument, and "a" NUL "b" gives "a" and "b".
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) {
      piece += static_cast<char>(data[i]);
      continue;
    }
    arguments.push_back(piece);
    piece.clear();
  }
  // The pointers lead into the strings of arguments, so they are taken after the last push_back;
  // growing the vector could move the strings.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // The closing null pointer that a real argv has; it is not part of the count passed below.
  argv.push_back(nullptr);
  const std::vector<std::string> given =
      pixdim::host::Arguments(static_cast<int>(arguments.size()), argv.data());
  fuzz::Check(given == std::vector<std::string>(arguments.begin() + 1, arguments.end()),
              "the arguments are those after the program's name, as given");

  pixdim::CommandLine line = pixdim::ParseArguments(given);
  Model m = ModelOf(given);
  fuzz::Check(line.request == m.request, "the request is the first help, version or mistake");
  // On a mistake the request and its wording are all that is compared, since the options read
  // before the stop are never used.
  if (line.request == pixdim::Request::kMistake) {
    fuzz::Check(line.mistake == m.mistake, "the mistake is told as the rules word it");
    return 0;
  }
  if (line.request != pixdim::Request::kRun) return 0;
  fuzz::Check(line.word_count == m.words.size(), "every word up to the 20th is taken");
  fuzz::Check(line.word_count <= pixdim::kMaxWords, "at most 20 words are taken");
  // Goes over all the slots, not just those filled, so that a word left behind past the count
  // shows up.
  for (std::size_t i = 0; i < pixdim::kMaxWords; ++i) {
    const std::string& word = line.words[i];
    // Leaves early for unused slots, because m.words has no entry at those positions.
    if (i >= line.word_count) {
      fuzz::Check(word.empty(), "slots past the count stay empty");
      continue;
    }
    fuzz::Check(word == m.words[i], "each word is its argument, a-z made A-Z");
    fuzz::Check(word.find_first_not_of(" \t") != std::string::npos, "no word is blank");
    for (char c : word) {
      fuzz::Check(c < 'a' || c > 'z', "no a-z survives in a word");
      fuzz::Check(c != '\r' && c != '\0', "no word holds a CR or NUL");
    }
  }
  // The layout itself is compared only when one was given; otherwise layout_given being false is
  // enough.
  fuzz::Check(line.spitfire == m.spitfire && line.no_tagline == m.no_tagline &&
                  line.dry_run == m.dry_run && line.quiet == m.quiet && line.verbose == m.verbose &&
                  line.jobs == m.jobs && line.formats == m.formats && line.wait_seconds == m.wait &&
                  line.max_size == m.max_size && line.column == m.column &&
                  line.layout_given == !m.layout.empty() &&
                  (m.layout.empty() || pixdim::LayoutWord(line.layout) == m.layout),
              "the options are read as given");
  fuzz::Check(line.recursive == m.recursive && line.all_words == m.all_words &&
                  line.list_names == m.list_names &&
                  line.cross_file_systems == m.cross_file_systems,
              "the walk's options are read as given, and every word is kept for it");
  // With -r the words are directories and not a list name followed by an image directory, so the
  // checks of CheckSettings would not fit.
  if (line.recursive) {
    CheckTreeSettings(line, m);
    return 0;
  }
  CheckSettings(line, m);
  return 0;
}

/*
 * Turns the program's arguments into a CommandLine, and that into the settings of a run. Reader
 * makes one pass from left to right: each option handler either stores its value in the shared
 * line_ or sets a request other than kRun, which ends the pass. Rules that tie several options
 * together are checked after the pass, when their order no longer matters. The number and list
 * parsers write their result only on success, so a default survives a bad value. BuildSettings or
 * BuildTreeSettings then reads the finished CommandLine, and both count on its words and flags as
 * the pass left them.
 */
#include "driver/command_line.h"

#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "host/host.h"
#include "rewrite/list_layout.h"
#include "text/text.h"

namespace pixdim {
namespace {

// True for empty text as well, which lets Read look at argument[0] once this has returned false.
bool AllBlank(std::string_view text) {
  return text.find_first_not_of(" \t") == std::string_view::npos;
}

// The long options without their "--", in byte order: the order in which
// the candidates for an ambiguous abbreviation are named.
constexpr std::string_view kLongOptions[] = {
    "all-formats", "column",    "cross-file-systems", "dry-run", "formats",   "help",    "jobs",
    "layout",      "list-name", "max-size",           "quiet",   "recursive", "verbose", "version",
    "wait"};

// Used in messages only. Names are recognised by FormatNamed, so a format added there must be
// added here by hand.
constexpr std::string_view kFormatNames = "gif, png, jpeg, bmp, pcx, ilbm, webp, tga";

constexpr std::string_view kLayoutWords =
    "'standard', 'spitfire', 'pcboard', 'files-bbs', 'wildcat' or 'auto'";

// Built by appending: GCC 12 warns of a false overlap in "'" + text + "'".
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

// "--" and the name, appended for the same reason.
std::string LongName(std::string_view name) {
  std::string option = "--";
  option += name;
  return option;
}

// Reads the options and words of the arguments, in order.
class Reader {
 public:
  // Keeps a reference, and current_ is a view into the same strings, so the arguments must outlive
  // the Reader.
  explicit Reader(const std::vector<std::string>& arguments) : arguments_(arguments) {}

  // Good for one call per Reader: the result is moved out of line_ at the end.
  CommandLine Read() {
    bool options = true;
    while (!done() && Next()) {
      // A copy of the view, because an option that takes its value from the next argument moves
      // current_ on while this one is still in use.
      std::string_view argument = current_;
      if (AllBlank(argument)) continue;
      if (options && argument == "--") {
        options = false;
      } else if (options && argument[0] == '-') {
        if (argument.starts_with("--")) {
          LongOption(argument);
        } else {
          ShortOptions(argument);
        }
      } else {
        // The fixed table stops at kMaxWords, while all_words goes on growing for -r. Both hold
        // upper case, so "/s" is stored as "/S", the form CheckLayouts compares with.
        if (line_.word_count < kMaxWords) line_.words[line_.word_count++] = UpperAscii(argument);
        line_.all_words.push_back(UpperAscii(argument));
      }
    }
    // Left until all options are read, so that "--column 40 --layout wildcat" and the reverse
    // order get the same answer. It is skipped after help, version or a mistake, whose request it
    // could overwrite.
    if (!done()) CheckLayouts();
    // done() is asked again because CheckLayouts may just have recorded a mistake, and a second
    // one would replace its message. With both options given and no -r, only --list-name is named.
    if (!done() && !line_.recursive && (!line_.list_names.empty() || line_.cross_file_systems)) {
      Mistake(std::string(line_.list_names.empty() ? "--cross-file-systems" : "--list-name") +
              " goes with -r");
    }
    return std::move(line_);
  }

 private:
  // The request doubles as the stop flag: anything but kRun means the outcome is settled.
  bool done() const { return line_.request != Request::kRun; }

  // Moves to the next argument, cut at a CR or NUL; false when none is left.
  bool Next() {
    // After a cut argument there is no next one, even for an option still waiting for its value:
    // "-j" ending in a CR, followed by "4", is reported as needing a job count.
    if (cut_ || index_ == arguments_.size()) return false;
    current_ = arguments_[index_++];
    // The length 2 is given because the literal would otherwise be taken as ending at its NUL, and
    // only CR would be found.
    std::size_t end = current_.find_first_of(std::string_view("\r\0", 2));
    if (end != std::string_view::npos) {
      current_ = current_.substr(0, end);
      cut_ = true;
    }
    return true;
  }

  // Only records the message; the caller must still return. A second call would replace the first
  // message.
  void Mistake(std::string message) {
    line_.request = Request::kMistake;
    line_.mistake = std::move(message);
  }

  void Jobs(std::string_view count) {
    if (!ParseJobCount(count, &line_.jobs)) {
      Mistake("invalid job count " + Quoted(count) + ": give a whole number from 1 to " +
              std::to_string(std::numeric_limits<unsigned>::max()));
    }
  }

  // The job count in the next argument, as it stands.
  void JobsFromNext(std::string_view option) {
    if (!Next()) {
      Mistake("option " + Quoted(option) + " needs a job count");
      return;
    }
    Jobs(current_);
  }

  void Wait(std::string_view seconds) {
    if (!ParseSeconds(seconds, &line_.wait_seconds)) {
      Mistake("invalid wait " + Quoted(seconds) + ": give a whole number of seconds from 0 to " +
              std::to_string(std::numeric_limits<unsigned>::max()));
    }
  }

  // The seconds after "=", or else in the next argument.
  void WaitOption(std::string_view argument, std::size_t equals) {
    if (equals != std::string_view::npos) {
      // "--wait=" hands over empty text, which ParseSeconds refuses, so it does not fall back to
      // the next argument.
      Wait(argument.substr(equals + 1));
    } else {
      FromNext("--wait", "a number of seconds", &Reader::Wait);
    }
  }

  void Column(std::string_view column) {
    if (!ParseColumn(column, &line_.column)) {
      // The range is spelled out here, but ParseColumn takes it from kFirstColumn and
      // kLastDescriptionColumn; change them together.
      Mistake("invalid column " + Quoted(column) + ": give a whole number from 14 to 60");
    }
  }

  void Layout(std::string_view word) {
    if (!LayoutFromWord(word, &line_.layout)) {
      Mistake("unknown layout " + Quoted(word) + ": give " + std::string(kLayoutWords));
      return;
    }
    // Needed beside the layout itself, whose default is already kStandard: only this flag tells
    // "--layout standard" from no --layout.
    line_.layout_given = true;
  }

  // The value of an option in the next argument, as it stands.
  template <typename Take>
  void FromNext(std::string_view option, std::string_view what, Take take) {
    // Next skips nothing, unlike the loop in Read: a blank argument, "--" or another option is
    // taken as the value. "-c -q" is thus the invalid column '-q'.
    if (!Next()) {
      Mistake("option " + Quoted(option) + " needs " + std::string(what));
      return;
    }
    (this->*take)(current_);
  }

  // --column or --layout, its value after "=" or in the next argument.
  void ColumnOrLayout(std::string_view option, std::string_view argument, std::size_t equals) {
    const bool column = option == "column";
    if (equals != std::string_view::npos) {
      if (column) {
        Column(argument.substr(equals + 1));
      } else {
        Layout(argument.substr(equals + 1));
      }
    } else if (column) {
      FromNext("--column", "a column", &Reader::Column);
    } else {
      FromNext("--layout", "a layout name", &Reader::Layout);
    }
  }

  // One layout at most: /s (or -s) is the SpitFire layout, and --column
  // sets the standard layout's column.
  void CheckLayouts() {
    bool spitfire = line_.spitfire;
    for (const std::string& word : line_.all_words) spitfire |= word == "/S";
    // "--layout spitfire" beside /s asks for the same thing twice and is allowed.
    const bool other = line_.layout_given && line_.layout != LayoutName::kSpitFire;
    if (spitfire && other) {
      Mistake("/s is the spitfire layout; it cannot go with --layout " +
              std::string(LayoutWord(line_.layout)));
    } else if (line_.column != 0 && (spitfire || line_.layout_given) &&
               (spitfire || line_.layout != LayoutName::kStandard)) {
      // Reached with a column and a layout other than the standard one. --column alone passes,
      // since the standard layout is the default, and so does "--column 40 --layout standard".
      // With both -s and "--layout spitfire" the message names /s.
      Mistake("--column sets the standard layout's column; it cannot go with " +
              (spitfire ? std::string("/s") : "--layout " + std::string(LayoutWord(line_.layout))));
    }
  }

  // A list's name for -r: a file name, without a directory.
  void ListName(std::string_view name) {
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos || name == "." ||
        name == "..") {
      Mistake("invalid list name " + Quoted(name) + ": give a file name, such as FILES.BBS");
      return;
    }
    // Each --list-name adds a name; BuildTreeSettings puts in its default only when there is none.
    line_.list_names.push_back(UpperAscii(name));
  }

  // "--list-name=NAME", or "--list-name" and the name in the next argument.
  void ListNameOption(std::string_view argument, std::size_t equals) {
    if (equals != std::string_view::npos) {
      ListName(argument.substr(equals + 1));
    } else {
      FromNext("--list-name", "a file name", &Reader::ListName);
    }
  }

  void MaxSize(std::string_view size) {
    if (!ParseSize(size, &line_.max_size)) {
      Mistake("invalid size " + Quoted(size) +
              ": give a number of bytes, or of KiB, MiB or GiB with K, M or G after it");
    }
  }

  // --jobs and --max-size take a value: after "=" (`given`, from the "="),
  // or else in the next argument.
  void ValueOption(std::string_view option, std::string_view given) {
    const bool jobs = option == "jobs";
    // The "=" is still in `given`, which tells "--jobs=" from "--jobs". The first arrives as "=",
    // becomes empty below and is an invalid count; the second arrives empty and takes the next
    // argument.
    if (given.empty()) {
      if (!Next()) {
        Mistake("option " + Quoted(LongName(option)) +
                (jobs ? " needs a job count" : " needs a size"));
        return;
      }
      given = current_;
    } else {
      given.remove_prefix(1);
    }
    if (jobs) {
      Jobs(given);
    } else {
      MaxSize(given);
    }
  }

  void Formats(std::string_view list) {
    std::string unknown;
    FormatSet named;
    if (ParseFormatList(list, &named, &unknown)) {
      // Merged into what earlier options named, so "--formats=gif --formats=png" selects both. The
      // loop relies on the formats being numbered from 0 without gaps.
      for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
        const auto format = static_cast<PictureFormat>(i);
        if (named.Has(format)) line_.formats = line_.formats.With(format);
      }
    } else if (unknown.empty()) {
      // An empty `unknown` means an empty name rather than a wrong one, as in "gif,,png" or no
      // list at all.
      Mistake("option '--formats' needs a list of formats: some of " + std::string(kFormatNames) +
              ", separated by commas");
    } else {
      Mistake("unknown picture format " + Quoted(unknown) + ": give some of " +
              std::string(kFormatNames) + ", separated by commas");
    }
  }

  // The list after "--formats=", else the next argument (none: an empty
  // list).
  void FormatsOf(std::string_view argument, std::size_t equals) {
    if (equals != std::string_view::npos) {
      Formats(argument.substr(equals + 1));
    } else if (Next()) {
      Formats(current_);
    } else {
      Formats("");
    }
  }

  // "--dry-run", or any start of it that names no other option ("--dry"), as
  // GNU programs take them; an exact name always wins.
  void LongOption(std::string_view argument) {
    std::size_t equals = argument.find('=');
    // For "--jobs=4" the "=" is at 6, so 4 characters from position 2 give "jobs". The argument
    // begins with "--", so an "=" is at 2 or later and the subtraction cannot wrap. Without "=",
    // substr stops at the end.
    std::string_view given =
        argument.substr(2, equals == std::string_view::npos ? equals : equals - 2);
    std::vector<std::string_view> matches;
    for (std::string_view option : kLongOptions) {
      // Ending the search here keeps an exact name unambiguous even if a longer option beginning
      // with it is added to the table.
      if (option == given) {
        matches.assign(1, option);
        break;
      }
      // Every name starts with the empty text, so without the first test "--=x" would be ambiguous
      // among all options instead of unknown.
      if (!given.empty() && option.starts_with(given)) matches.push_back(option);
    }
    if (matches.empty()) {
      Mistake("unknown option " + Quoted(argument));
      return;
    }
    // "--ver" fits both verbose and version and ends here; "--vers" fits version alone.
    if (matches.size() > 1) {
      std::string message = "option " + Quoted(LongName(given)) + " is ambiguous; possibilities:";
      for (std::string_view option : matches) {
        message += ' ';
        message += Quoted(LongName(option));
      }
      Mistake(std::move(message));
      return;
    }
    const std::string_view option = matches[0];
    // Must come before the test for "=", which refuses a value to whatever option is left.
    if (ValuedOption(option, argument, equals)) return;
    // The others take no "=": "--help=yes" is no option.
    if (equals != std::string_view::npos) {
      Mistake("unknown option " + Quoted(argument));
    } else if (option == "help") {
      line_.request = Request::kHelp;
    } else if (option == "version") {
      line_.request = Request::kVersion;
    } else if (option == "dry-run") {
      line_.dry_run = true;
    } else if (option == "all-formats") {
      line_.formats = FormatSet::All();
    } else if (option == "quiet") {
      line_.quiet = true;
    } else if (!WalkOption(option)) {
      // Takes whatever no branch above has claimed. That is "verbose" now, but a name added to
      // kLongOptions without a branch of its own would also end up here.
      line_.verbose = true;
    }
  }

  // The options that take a value, after "=" or in the next argument; false
  // for any other.
  bool ValuedOption(std::string_view option, std::string_view argument, std::size_t equals) {
    if (option == "jobs" || option == "max-size") {
      ValueOption(option,
                  equals == std::string_view::npos ? std::string_view() : argument.substr(equals));
    } else if (option == "wait") {
      WaitOption(argument, equals);
    } else if (option == "list-name") {
      ListNameOption(argument, equals);
    } else if (option == "formats") {
      FormatsOf(argument, equals);
    } else if (option == "column" || option == "layout") {
      ColumnOrLayout(option, argument, equals);
    } else {
      return false;
    }
    // True says that the option was recognised, not that its value was good; a bad value shows in
    // the request.
    return true;
  }

  // -r's own options; false for any other.
  bool WalkOption(std::string_view option) {
    if (option == "recursive") {
      line_.recursive = true;
    } else if (option == "cross-file-systems") {
      line_.cross_file_systems = true;
    } else {
      return false;
    }
    return true;
  }

  // "-st", "-qj4", "-j 4": letters that bundle; -j takes the rest of the
  // argument, or else the next argument, as its count.
  void ShortOptions(std::string_view argument) {
    // A lone "-" has no letters, so the loop below would pass over it without a word.
    if (argument.size() == 1) {
      Mistake("unknown option " + Quoted(argument));
      return;
    }
    // Stops within a bundle too: "-hx" shows the help and never complains of the x.
    for (std::size_t i = 1; i < argument.size() && !done(); ++i) {
      switch (argument[i]) {
        case 'h':
          line_.request = Request::kHelp;
          break;
        case 'a':
          line_.formats = FormatSet::All();
          break;
        case 's':
          line_.spitfire = true;
          break;
        case 't':
          line_.no_tagline = true;
          break;
        case 'n':
          line_.dry_run = true;
          break;
        case 'q':
          line_.quiet = true;
          break;
        case 'v':
          line_.verbose = true;
          break;
        case 'r':
          line_.recursive = true;
          break;
        case 'j':
          // In "-qj4" the j is at 2, and the text from 3 on, "4", is the count. All the rest
          // belongs to the count, so "-j4q" is the invalid count '4q', not -j4 with -q.
          if (i + 1 < argument.size()) {
            Jobs(argument.substr(i + 1));
          } else {
            JobsFromNext("-j");
          }
          return;
        case 'c':
          if (i + 1 < argument.size()) {
            Column(argument.substr(i + 1));
          } else {
            FromNext("-c", "a column", &Reader::Column);
          }
          return;
        default:
          Mistake("unknown option " + Quoted(std::string("-") + argument[i]));
          break;
      }
    }
  }

  const std::vector<std::string>& arguments_;
  std::size_t index_ = 0;
  std::string_view current_;
  bool cut_ = false;  // a CR or NUL was met: nothing after it is read
  CommandLine line_;
};

}  // namespace

CommandLine ParseArguments(const std::vector<std::string>& arguments) {
  return Reader(arguments).Read();
}

bool ParseColumn(std::string_view text, std::size_t* column) {
  // Two digits at most rule out overflow, and also refuse "014" although 14 is in range.
  if (text.empty() || text.size() > 2) return false;
  std::size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  if (value < kFirstColumn || value > kLastDescriptionColumn) return false;
  *column = value;
  return true;
}

bool ParseSeconds(std::string_view text, unsigned* seconds) {
  if (text.empty()) return false;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so the value never exceeds an unsigned before the next
    // multiplication, and a long run of digits is refused early. Leading zeros are accepted: "007"
    // is 7.
    if (value > std::numeric_limits<unsigned>::max()) return false;
  }
  *seconds = static_cast<unsigned>(value);
  return true;
}

bool ParseJobCount(std::string_view text, unsigned* jobs) {
  unsigned value = 0;
  // Zero is refused because CommandLine uses it for "not given".
  if (!ParseSeconds(text, &value) || value == 0) return false;
  *jobs = value;
  return true;
}

bool ParseSize(std::string_view text, std::uint64_t* size) {
  unsigned shift = 0;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K':
      case 'k':
        shift = 10;
        break;
      case 'M':
      case 'm':
        shift = 20;
        break;
      case 'G':
      case 'g':
        shift = 30;
        break;
      default:
        break;
    }
    // Taken off before the test for empty text, so that a bare "K" is refused like "".
    if (shift != 0) text.remove_suffix(1);
  }
  if (text.empty()) return false;
  // The largest count that can be shifted without losing bits. For K it is 2^54 - 1.
  const std::uint64_t most = std::numeric_limits<std::uint64_t>::max() >> shift;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so nothing wraps. With G, `most` is 17179869183: after 1717986918
    // a final 3 passes, as (most - 3) / 10 is 1717986918, but a final 4 gives 1717986917 and is
    // refused.
    if (value > (most - digit) / 10) return false;
    value = value * 10 + digit;
  }
  *size = value << shift;
  return true;
}

bool ParseFormatList(std::string_view text, FormatSet* formats, std::string* unknown) {
  unknown->clear();
  FormatSet named;
  for (;;) {
    const std::size_t comma = text.find(',');
    const std::string_view name = text.substr(0, comma);
    // Also catches a comma at the end: "gif," leaves empty text for the second round.
    if (name.empty()) return false;
    std::optional<PictureFormat> format = FormatNamed(name);
    if (!format && LowerAscii(name) == "jpg") format = PictureFormat::kJpeg;
    if (!format) {
      unknown->assign(name);
      return false;
    }
    named = named.With(*format);
    // Must leave before the next line: npos + 1 is 0, which would remove nothing and repeat the
    // last name without end.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  *formats = named;
  return true;
}

bool IsSwitchWord(std::string_view word, host::Resolver& resolver) {
  if (word.empty() || word[0] != '/') return false;
  // Comes before the look at the file system, so a file of that name cannot turn "/s" or "/t" into
  // a path.
  if (IsLayoutSwitch(word)) return true;
  // Starts at 1 to pass over the leading "/".
  if (word.find_first_of("/\\", 1) != std::string_view::npos) return false;
  return !resolver.Exists(word);
}

bool IsLayoutSwitch(std::string_view word) {
  std::string lower = LowerAscii(word);
  return lower == "/s" || lower == "/t";
}

bool BuildSettings(const CommandLine& line, host::Resolver& resolver, RunSettings* settings) {
  const WordTable& words = line.words;
  // Unused places in the table are empty, so an empty first word means there were no words.
  // Nothing has been written to the settings at this point.
  if (words[0].empty() || IsSwitchWord(words[0], resolver)) return false;
  settings->list_name = words[0];
  // Any other word is the image directory, "/X" too: a path that must exist.
  settings->image_directory = IsLayoutSwitch(words[1]) ? std::string() : words[1];
  bool spitfire = line.spitfire;
  settings->add_tagline = !line.no_tagline;
  // Looks at every place, so "LIST GIFS /T" works as well as "LIST /T". Other words after the
  // second have no effect.
  for (const std::string& word : words) {
    std::string lower = LowerAscii(word);
    if (lower == "/s") spitfire = true;
    if (lower == "/t") settings->add_tagline = false;
  }
  settings->layout = spitfire ? LayoutName::kSpitFire : LayoutName::kStandard;
  // Can override /s without contradiction: CheckLayouts has already refused /s with any other
  // layout.
  if (line.layout_given) settings->layout = line.layout;
  settings->column = line.column;
  settings->dry_run = line.dry_run;
  settings->quiet = line.quiet;
  settings->verbose = line.verbose;
  settings->jobs = line.jobs;
  settings->wait_seconds = line.wait_seconds;
  settings->max_size = line.max_size;
  settings->formats = line.formats.empty() ? FormatSet{PictureFormat::kGif} : line.formats;
  std::string& directory = settings->image_directory;
  // "GIFS/" already ends in a separator on this host and stays as it is.
  if (!directory.empty() && directory.back() != '\\' && directory.back() != '/') directory += '\\';
  return true;
}

bool BuildTreeSettings(const CommandLine& line, RunSettings* settings, TreeSettings* tree) {
  bool spitfire = line.spitfire;
  settings->add_tagline = !line.no_tagline;
  for (const std::string& word : line.all_words) {
    const std::string lower = LowerAscii(word);
    if (lower == "/s") {
      spitfire = true;
    } else if (lower == "/t") {
      settings->add_tagline = false;
    } else {
      // Adds to what is there, so the caller must pass a TreeSettings without directories, or the
      // result below would count old ones.
      tree->directories.push_back(word);
    }
  }
  settings->layout = spitfire ? LayoutName::kSpitFire : LayoutName::kStandard;
  if (line.layout_given) settings->layout = line.layout;
  settings->column = line.column;
  settings->dry_run = line.dry_run;
  settings->quiet = line.quiet;
  settings->verbose = line.verbose;
  settings->jobs = line.jobs;
  settings->formats = line.formats.empty() ? FormatSet{PictureFormat::kGif} : line.formats;
  settings->max_size = line.max_size;
  tree->list_names = line.list_names;
  if (tree->list_names.empty()) tree->list_names.emplace_back("FILES.LST");
  tree->cross_file_systems = line.cross_file_systems;
  // Unlike BuildSettings, this has filled in the settings even when it returns false.
  return !tree->directories.empty();
}

}  // namespace pixdim

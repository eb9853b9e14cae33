/*
 * Checks the way from a program's arguments to the settings of a run: ParseArguments turns them
 * into a CommandLine, and BuildSettings, or BuildTreeSettings for -r, turns that into RunSettings.
 * The tests are tables of rows, each holding arguments and the expected outcome, and failure
 * messages print the row's input. Mistakes in options are expected from the parsing step, while a
 * line that parses but names nothing to work on is refused by the building step. The small parsers
 * and the two switch tests are also called directly, where their edge values are easier to reach.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rewrite/list_layout.h"

namespace pixdim {
namespace {

using ::testing::PrintToString;

// Both ends count: Numbered(1, 3) gives W1, W2, W3, and a `from` above `to` gives no words. The W
// is upper case so that parsing leaves the words as they are, and one call can serve both as input
// and as expected result.
std::vector<std::string> Numbered(int from, int to) {
  std::vector<std::string> words;
  for (int i = from; i <= to; ++i) words.push_back("W" + std::to_string(i));
  return words;
}

// Takes `a` by value, so the caller's vector stays as it was while the copy grows and is returned.
// Calls can be nested to put a switch at a chosen place in a long line of words.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Copies just the first word_count slots, which makes the result comparable to a plain list of
// expected words. word_count must not exceed the number of slots. The cast is there because
// iterator offsets are signed.
std::vector<std::string> WordsOf(const CommandLine& line) {
  return {line.words.begin(), line.words.begin() + static_cast<long>(line.word_count)};
}

// Each argument is one word: kept as given but for a-z, which is made upper
// case; empty (and blank) arguments skipped; a CR or NUL cuts the argument
// and ends the command line; a 21st word and later are dropped.
TEST(CommandLineTest, ArgumentsAreWords) {
  // `words` is what must come out, already in upper case and without the skipped or dropped
  // arguments.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
  };
  // The row with a NUL gives the string's length, 3, because a string made from the bare literal
  // would end at the NUL and the row would test nothing but "a". The rows with 20 and 21 words sit
  // on both sides of the limit: W20 is kept and W21 goes without a mistake being reported.
  const Case cases[] = {
      {{"files.lst"}, {"FILES.LST"}},
      {{"files.lst", "gifs", "/t"}, {"FILES.LST", "GIFS", "/T"}},
      {{"my area/files.lst", "my gifs"}, {"MY AREA/FILES.LST", "MY GIFS"}},
      {{"a\tb"}, {"A\tB"}},
      {{"  files.lst "}, {"  FILES.LST "}},
      {{"\"a b\""}, {"\"A B\""}},  // quotes are ordinary characters
      {{"", "files.lst", "", "gifs", ""}, {"FILES.LST", "GIFS"}},
      {{"   ", "\t", " \t ", "x"}, {"X"}},
      {{}, {}},
      {{""}, {}},
      {{"files.lst\rgifs", "/t"}, {"FILES.LST"}},
      {{"files.lst", "gifs\r", "/t"}, {"FILES.LST", "GIFS"}},
      {{"files.lst", "gifs\r\n/t"}, {"FILES.LST", "GIFS"}},
      {{"\r", "files.lst"}, {}},
      {{std::string("a\0b", 3), "c"}, {"A"}},
      {{"a\nb"}, {"A\nB"}},  // an LF is an ordinary character
      {{"c:\\gifs", "/s"}, {"C:\\GIFS", "/S"}},
      {{"@`[{az AZ"}, {"@`[{AZ AZ"}},
      {{"\xE9t\xE9", "\x80\xFF"}, {"\xE9T\xE9", "\x80\xFF"}},  // only a-z change
      {Numbered(1, 20), Numbered(1, 20)},
      {Numbered(1, 21), Numbered(1, 20)},
      {Joined(Numbered(1, 20), {"/T"}), Numbered(1, 20)},
      {Joined(Numbered(1, 5), {"", "", ""}), Numbered(1, 5)},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseArguments(c.args);
    // Even the rows that leave no words expect kRun: a missing list is no parsing mistake, and it
    // is BuildSettings that turns such a line down.
    EXPECT_EQ(line.request, Request::kRun) << PrintToString(c.args);
    EXPECT_EQ(WordsOf(line), c.words) << PrintToString(c.args);
    // Slots after the last word must hold empty strings, so a fixed slot can be looked at without
    // asking word_count first. The message counts the slots from 1, as the words are counted.
    for (std::size_t i = line.word_count; i < kMaxWords; ++i) {
      EXPECT_EQ(line.words[i], "") << "slot " << i + 1 << " of " << PrintToString(c.args);
    }
  }
}

// Every row of the option table, in every spelling, bundled, mixed with the
// words, and `--`.
TEST(CommandLineTest, Options) {
  // The defaults are what a line without options must give, so a row names just the fields it
  // changes: without --wait it expects 60, without -j it expects 0. The rows use designated
  // initializers, which must follow the order of the fields here; moving a field means reordering
  // the rows that name it.
  struct Expected {
    std::vector<std::string> words;
    bool spitfire = false;
    bool no_tagline = false;
    bool dry_run = false;
    bool quiet = false;
    bool verbose = false;
    unsigned jobs = 0;
    unsigned wait = 60;
    FormatSet formats = {};
  };
  // `expected` is looked at for kRun rows alone; the help, version and mistake rows leave it
  // empty.
  struct Case {
    std::vector<std::string> args;
    Request request;
    Expected expected;
  };
  const FormatSet all = FormatSet::All();
  // The rows name these formats in other orders, twice, and with jpg for jpeg, and must still give
  // an equal set: neither order nor repetition may show in the result.
  const FormatSet gif_jpeg_png = {PictureFormat::kGif, PictureFormat::kJpeg, PictureFormat::kPng};
  // In upper case because the rows pass "files.lst" and words are made upper case; option names
  // and their values are matched as typed or by their own rules.
  const std::vector<std::string> list = {"FILES.LST"};
  // The shortened names test where a prefix becomes unique. --verbose and --version share "ver"
  // and part at the fourth letter, so --verb and --vers each find one option, while --ver is among
  // the mistakes of the next test. In the row "-q\r-v", "-x" the q still counts, but neither the v
  // nor the unknown -x is reached, so the line is a plain run.
  const Case cases[] = {
      {{"-h"}, Request::kHelp, {}},
      {{"--help"}, Request::kHelp, {}},
      {{"files.lst", "gifs", "--help"}, Request::kHelp, {}},
      {{"-qh"}, Request::kHelp, {}},
      {{"-help"}, Request::kHelp, {}},         // the h comes first
      {{"--help", "-x"}, Request::kHelp, {}},  // nothing after the help is read
      {{"--help", "--version"}, Request::kHelp, {}},
      {{"--version"}, Request::kVersion, {}},
      {{"files.lst", "--version", "-h"}, Request::kVersion, {}},
      {{"files.lst", "-s"}, Request::kRun, {.words = list, .spitfire = true}},
      {{"-t", "files.lst"}, Request::kRun, {.words = list, .no_tagline = true}},
      {{"-n", "files.lst"}, Request::kRun, {.words = list, .dry_run = true}},
      {{"--dry-run", "files.lst"}, Request::kRun, {.words = list, .dry_run = true}},
      {{"files.lst", "-q"}, Request::kRun, {.words = list, .quiet = true}},
      {{"files.lst", "--quiet"}, Request::kRun, {.words = list, .quiet = true}},
      // Long options shortened while they name one option only.
      {{"--dry", "files.lst"}, Request::kRun, {.words = list, .dry_run = true}},
      {{"--d", "files.lst"}, Request::kRun, {.words = list, .dry_run = true}},
      {{"--q"}, Request::kRun, {.words = {}, .quiet = true}},
      {{"--verb"}, Request::kRun, {.words = {}, .verbose = true}},
      {{"--verbos"}, Request::kRun, {.words = {}, .verbose = true}},
      {{"--vers"}, Request::kVersion, {}},
      {{"--h"}, Request::kHelp, {}},
      {{"--jo=4"}, Request::kRun, {.words = {}, .jobs = 4}},
      {{"--j", "4"}, Request::kRun, {.words = {}, .jobs = 4}},
      {{"-v", "files.lst"}, Request::kRun, {.words = list, .verbose = true}},
      {{"--verbose", "files.lst"}, Request::kRun, {.words = list, .verbose = true}},
      {{"-j", "4", "files.lst"}, Request::kRun, {.words = list, .jobs = 4}},
      {{"-j4", "files.lst"}, Request::kRun, {.words = list, .jobs = 4}},
      {{"--jobs=16", "files.lst"}, Request::kRun, {.words = list, .jobs = 16}},
      {{"--jobs", "16", "files.lst"}, Request::kRun, {.words = list, .jobs = 16}},
      {{"-j", "1", "-j", "007"}, Request::kRun, {.words = {}, .jobs = 7}},  // the last count counts
      {{"-j", "4294967295"}, Request::kRun, {.words = {}, .jobs = 4294967295U}},
      {{"-j", "4\r", "-x"}, Request::kRun, {.words = {}, .jobs = 4}},
      // Picture formats: every one, or those named, in any case; given
      // twice, both.
      {{"-a", "files.lst"}, Request::kRun, {.words = list, .formats = all}},
      {{"--all-formats"}, Request::kRun, {.words = {}, .formats = all}},
      {{"--all"}, Request::kRun, {.words = {}, .formats = all}},
      {{"--formats", "gif,jpeg,png"}, Request::kRun, {.words = {}, .formats = gif_jpeg_png}},
      {{"--formats=PNG,Jpeg,gif"}, Request::kRun, {.words = {}, .formats = gif_jpeg_png}},
      {{"--form=png,jpg,GIF,png"}, Request::kRun, {.words = {}, .formats = gif_jpeg_png}},
      {{"--formats", "tga"}, Request::kRun, {.words = {}, .formats = {PictureFormat::kTga}}},
      {{"--formats=gif,bmp,pcx,ilbm,webp,tga,png,jpeg"},
       Request::kRun,
       {.words = {}, .formats = all}},
      {{"--formats=png", "--formats", "jpeg,gif"},
       Request::kRun,
       {.words = {}, .formats = gif_jpeg_png}},
      {{"--formats=png", "-a"}, Request::kRun, {.words = {}, .formats = all}},
      {{"--formats", "-a"}, Request::kMistake, {}},  // the list as it stands
      // Bundles.
      {{"-av", "files.lst"}, Request::kRun, {.words = list, .verbose = true, .formats = all}},
      {{"-qaj4"}, Request::kRun, {.words = {}, .quiet = true, .jobs = 4, .formats = all}},
      {{"-st", "files.lst"}, Request::kRun, {.words = list, .spitfire = true, .no_tagline = true}},
      {{"-qt", "files.lst"}, Request::kRun, {.words = list, .no_tagline = true, .quiet = true}},
      {{"-nqv"}, Request::kRun, {.words = {}, .dry_run = true, .quiet = true, .verbose = true}},
      {{"-qj8"}, Request::kRun, {.words = {}, .quiet = true, .jobs = 8}},
      {{"--wait=0", "files.lst"}, Request::kRun, {.words = list, .wait = 0}},
      {{"--wait", "5", "files.lst"}, Request::kRun, {.words = list, .wait = 5}},
      {{"--wa=4294967295"}, Request::kRun, {.words = {}, .wait = 4294967295U}},
      {{"-qj", "8"}, Request::kRun, {.words = {}, .quiet = true, .jobs = 8}},
      {{"-j8q"}, Request::kMistake, {}},  // the rest of the bundle is the count
      // Options anywhere among the words, which keep their order.
      {{"files.lst", "-q", "gifs", "-v", "/t"},
       Request::kRun,
       {.words = {"FILES.LST", "GIFS", "/T"}, .quiet = true, .verbose = true}},
      {Joined(Numbered(1, 21), {"-q"}), Request::kRun, {.words = Numbered(1, 20), .quiet = true}},
      // After "--" every argument is a word.
      {{"--", "-odd.lst"}, Request::kRun, {.words = {"-ODD.LST"}}},
      {{"-q", "--", "-q", "--", "-x"}, Request::kRun, {.words = {"-Q", "--", "-X"}, .quiet = true}},
      {{"files.lst", "--", "--help"}, Request::kRun, {.words = {"FILES.LST", "--HELP"}}},
      {{"", "--"}, Request::kRun, {}},
      // A CR ends the command line, options too.
      {{"files.lst", "-q\r-v", "-x"}, Request::kRun, {.words = list, .quiet = true}},
      {{"files.lst\r", "-x"}, Request::kRun, {.words = list}},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseArguments(c.args);
    const std::string what = PrintToString(c.args);
    // A wrong request ends the whole test here, since the fields below would then say nothing
    // useful. The parser's own mistake text is printed with it, which tells why a row meant to run
    // was refused.
    ASSERT_EQ(line.request, c.request) << what << ": " << line.mistake;
    if (c.request != Request::kRun) continue;
    const Expected& e = c.expected;
    // All fields are compared, also those the row does not name, so an option that sets a second
    // field by accident fails its row.
    EXPECT_EQ(WordsOf(line), e.words) << what;
    EXPECT_EQ(line.spitfire, e.spitfire) << what;
    EXPECT_EQ(line.no_tagline, e.no_tagline) << what;
    EXPECT_EQ(line.dry_run, e.dry_run) << what;
    EXPECT_EQ(line.quiet, e.quiet) << what;
    EXPECT_EQ(line.verbose, e.verbose) << what;
    EXPECT_EQ(line.jobs, e.jobs) << what;
    EXPECT_EQ(line.wait_seconds, e.wait) << what;
    EXPECT_EQ(line.formats, e.formats) << what;
  }
}

// Anything else that begins with "-", and every bad job count, is a mistake
// that names itself; the first mistake is the one told.
TEST(CommandLineTest, Mistakes) {
  // The upper limit is 2^32 - 1, the largest value of a 32-bit unsigned. 4294967295 is accepted in
  // the test above, and 4294967296 is the first count refused here.
  const std::string range = ": give a whole number from 1 to 4294967295";
  // Shared by two messages: the one for an unknown format name and the one for a list that is
  // absent or has an empty entry. The leading space joins it to the words before it.
  const std::string names = " gif, png, jpeg, bmp, pcx, ilbm, webp, tga, separated by commas";
  const std::string formats = ": give some of" + names;
  // An empty `mistake` marks a row that must parse as a run.
  struct Case {
    std::vector<std::string> args;
    std::string mistake;
  };
  // Unknown and ambiguous options are quoted as typed, but a bundle is told by its bad letter
  // alone: -qx gives '-x'. An option that was recognised is named in full, so --jo without a value
  // complains about '--jobs'. A value that is absent differs from an empty one: "-j\r4" leaves
  // nothing after the j and needs a count, while "-j", "\r4" has an argument that is cut to '' and
  // is an invalid count. An argument taken as a value is not read as an option, even when it is
  // "--" or "-a".
  const Case cases[] = {
      {{"-x"}, "unknown option '-x'"},
      {{"files.lst", "-x", "gifs"}, "unknown option '-x'"},
      {{"-"}, "unknown option '-'"},
      {{"files.lst", "-"}, "unknown option '-'"},
      {{"-qx"}, "unknown option '-x'"},
      {{"-S"}, "unknown option '-S'"},  // options keep their case
      {{"-H"}, "unknown option '-H'"},
      {{"--HELP"}, "unknown option '--HELP'"},
      {{"--Help"}, "unknown option '--Help'"},
      {{"-ehlp"}, "unknown option '-e'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--help=yes"}, "unknown option '--help=yes'"},
      {{"--dry-run=no"}, "unknown option '--dry-run=no'"},
      {{"--dry=no"}, "unknown option '--dry=no'"},
      // Shortened to what starts more than one option, or to what starts none.
      {{"--v"}, "option '--v' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"--ver"}, "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"--ver=2"}, "option '--ver' is ambiguous; possibilities: '--verbose' '--version'"},
      {{"--dry-runs"}, "unknown option '--dry-runs'"},
      {{"--D"}, "unknown option '--D'"},
      {{"--=4"}, "unknown option '--=4'"},
      {{"--jo"}, "option '--jobs' needs a job count"},
      {{"--jo=x"}, "invalid job count 'x'" + range},
      {{"---"}, "unknown option '---'"},
      {{"-x", "--help"}, "unknown option '-x'"},
      {{"-x", "-y"}, "unknown option '-x'"},
      {{"--", "-x", "--", "-y"}, ""},  // no mistake: words
      {{"-j", "0"}, "invalid job count '0'" + range},
      {{"-j0"}, "invalid job count '0'" + range},
      {{"--jobs=0"}, "invalid job count '0'" + range},
      {{"--jobs", "0"}, "invalid job count '0'" + range},
      {{"--jobs="}, "invalid job count ''" + range},
      {{"-j", ""}, "invalid job count ''" + range},
      {{"-j", "x"}, "invalid job count 'x'" + range},
      {{"-j", "-4"}, "invalid job count '-4'" + range},
      {{"-j", "+4"}, "invalid job count '+4'" + range},
      {{"-j", " 4"}, "invalid job count ' 4'" + range},
      {{"-j", "4 "}, "invalid job count '4 '" + range},
      {{"-j", "0x10"}, "invalid job count '0x10'" + range},
      {{"-j", "4294967296"}, "invalid job count '4294967296'" + range},
      {{"-j", "99999999999999999999999"}, "invalid job count '99999999999999999999999'" + range},
      {{"-j4x"}, "invalid job count '4x'" + range},
      {{"-j8q"}, "invalid job count '8q'" + range},
      {{"-j", "--"}, "invalid job count '--'" + range},
      {{"--wait"}, "option '--wait' needs a number of seconds"},
      {{"--wait=-1"}, "invalid wait '-1': give a whole number of seconds from 0 to 4294967295"},
      {{"--wait", "1m"}, "invalid wait '1m': give a whole number of seconds from 0 to 4294967295"},
      {{"--wait="}, "invalid wait '': give a whole number of seconds from 0 to 4294967295"},
      {{"-j"}, "option '-j' needs a job count"},
      {{"-qj"}, "option '-j' needs a job count"},
      {{"files.lst", "--jobs"}, "option '--jobs' needs a job count"},
      {{"-j\r4"}, "option '-j' needs a job count"},
      {{"-j", "\r4"}, "invalid job count ''" + range},
      {{"--formats", "gif,jpeg,xyz"}, "unknown picture format 'xyz'" + formats},
      {{"--formats=GIF,Gif89a"}, "unknown picture format 'Gif89a'" + formats},
      {{"--formats", "gif jpeg"}, "unknown picture format 'gif jpeg'" + formats},
      {{"--formats", "-a"}, "unknown picture format '-a'" + formats},
      {{"--formats", "iff"}, "unknown picture format 'iff'" + formats},
      {{"--formats"}, "option '--formats' needs a list of formats: some of" + names},
      {{"--formats="}, "option '--formats' needs a list of formats: some of" + names},
      {{"--formats", "gif,"}, "option '--formats' needs a list of formats: some of" + names},
      {{"--formats", ",gif"}, "option '--formats' needs a list of formats: some of" + names},
      {{"--formats", "gif,,png"}, "option '--formats' needs a list of formats: some of" + names},
      {{"--all-formats=yes"}, "unknown option '--all-formats=yes'"},
      {{"-A"}, "unknown option '-A'"},
  };
  for (const Case& c : cases) {
    CommandLine line = ParseArguments(c.args);
    const std::string what = PrintToString(c.args);
    if (c.mistake.empty()) {
      EXPECT_EQ(line.request, Request::kRun) << what;
      // No mistake is expected, so there is no text to compare.
      continue;
    }
    // Neither check stops the test, so a row with the wrong request still shows the text it got.
    EXPECT_EQ(line.request, Request::kMistake) << what;
    EXPECT_EQ(line.mistake, c.mistake) << what;
  }
}

// Accepts plain decimal digits with a value from 1 to 4294967295, and no sign, space, point or
// suffix. Leading zeros do no harm, so the length of the text says nothing about whether it fits:
// 27 digits can mean 42.
TEST(CommandLineTest, ParseJobCount) {
  struct Case {
    std::string text;
    bool valid;
    // For an invalid row this is not read; the output is then compared with the value it had
    // before the call.
    unsigned jobs;
  };
  // 18446744073709551617 is 2^64 + 1, which would wrap round to 1 in 64-bit arithmetic and pass
  // for a good count. The range must therefore be checked as the digits are taken in, not on the
  // final sum. The last row holds bytes outside ASCII, which must not count as digits.
  const Case cases[] = {
      {"1", true, 1},
      {"8", true, 8},
      {"007", true, 7},
      {"000000000000000000000000042", true, 42},
      {"4294967295", true, 4294967295U},
      {"0", false, 0},
      {"00", false, 0},
      {"", false, 0},
      {"4294967296", false, 0},
      {"18446744073709551617", false, 0},
      {"1a", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1.5", false, 0},
      {"\xD9\xA1", false, 0},
  };
  for (const Case& c : cases) {
    // No row yields 12345, so it shows whether the call wrote to the output.
    unsigned jobs = 12345;
    EXPECT_EQ(ParseJobCount(c.text, &jobs), c.valid) << PrintToString(c.text);
    // A refused text must leave the output alone: a caller keeps its earlier value, not a zero or
    // a half-read number.
    EXPECT_EQ(jobs, c.valid ? c.jobs : 12345U) << PrintToString(c.text);
  }
}

// A size is a decimal number with at most one letter after it, K, M or G in either case, standing
// for 2^10, 2^20 or 2^30. So 256M is 256 * 1048576 = 268435456. Unlike a job count, a size may be
// 0.
TEST(CommandLineTest, ParseSize) {
  struct Case {
    std::string text;
    bool valid;
    std::uint64_t size;
  };
  // Two overflows are tried, in the digits and in the scaling. 17179869183 is 2^34 - 1, so with G
  // it gives 2^64 - 2^30, which still fits. 17179869184G is exactly 2^64 and must be refused
  // although its digits alone fit easily.
  const Case cases[] = {
      {"0", true, 0},
      {"1", true, 1},
      {"268435456", true, 268435456},
      {"1K", true, 1024},
      {"1k", true, 1024},
      {"256M", true, 268435456},
      {"256m", true, 268435456},
      {"2G", true, 2147483648ULL},
      {"18446744073709551615", true, 18446744073709551615ULL},
      {"17179869183G", true, 17179869183ULL << 30},
      {"18446744073709551616", false, 0},
      {"17179869184G", false, 0},
      {"", false, 0},
      {"K", false, 0},
      {"1T", false, 0},
      {"1KB", false, 0},
      {"1 K", false, 0},
      {"-1", false, 0},
      {"1.5M", false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t size = 12345;
    EXPECT_EQ(ParseSize(c.text, &size), c.valid) << PrintToString(c.text);
    // As with job counts, a refused text must leave the earlier value in place.
    EXPECT_EQ(size, c.valid ? c.size : 12345U) << PrintToString(c.text);
  }
}

// A word such as /T may be a switch or a path, and the file system settles it: a single name after
// the slash is a switch if nothing of that name exists. That is why /PIXDIM-NO-SUCH-NAME counts as
// a switch and /TMP does not. The rows with a second separator, of either kind, are paths.
TEST(CommandLineTest, IsSwitchWord) {
  struct Case {
    std::string word;
    bool is_switch;
  };
  // These rows depend on the machine: they need a /tmp, which must also be found when written
  // /TMP, and nothing in the root directory named like the rows expected to be switches.
  const Case cases[] = {
      {"/S", true},         {"/T", true},     {"/s", true},
      {"/?", true},         {"/X", true},     {"/PIXDIM-NO-SUCH-NAME", true},
      {"/sT", true},        {"/TMP", false},  {"/tmp", false},
      {"/", false},  // these exist
      {"/SRV/BBS", false},  {"/A\\B", false}, {"/TMP/FILES.LST", false},
      {"FILES.LST", false}, {"-T", false},    {"", false},
  };
  host::Resolver resolver;
  for (const Case& c : cases) {
    EXPECT_EQ(IsSwitchWord(c.word, resolver), c.is_switch) << "IsSwitchWord(\"" << c.word << "\")";
  }
}

// In second place only these are switches.
TEST(CommandLineTest, IsLayoutSwitch) {
  // No resolver is passed: the word alone decides, whatever exists on the host, and it must be
  // exactly two characters long.
  for (const char* word : {"/s", "/S", "/t", "/T"}) EXPECT_TRUE(IsLayoutSwitch(word)) << word;
  // /? and /X are switches to IsSwitchWord but not here. The difference is what makes them image
  // directories in second place, where the next test expects "/X\\". /TMP shows that beginning
  // with /T is not enough.
  for (const char* word : {"/?", "/X", "/", "/st", "/s/", "-s", "s", "", "/TMP"}) {
    EXPECT_FALSE(IsLayoutSwitch(word)) << word;
  }
}

// Runs the parser and BuildSettings together. The first word is the list; the second is the image
// directory unless it is a layout switch; after that /s and /t count wherever they stand and other
// words are ignored.
TEST(CommandLineTest, BuildSettings) {
  // When `run` is false the remaining fields are mere filler and are not compared.
  struct Case {
    std::vector<std::string> args;
    bool run;  // false: the usage screen
    std::string list;
    std::string directory;
    // The column the layout works out, not a setting: 35 for the standard layout and 34 for the
    // spitfire one, which is how these rows tell whether /s or -s took effect.
    std::size_t column;
    bool tagline;
  };
  // The two long rows count up to the limit of 20 words. Two names and W3 to W20 make 20, so the
  // /t after them is the 21st, is dropped, and the tagline stays on. With W3 to W19 the /t is the
  // 20th word and turns the tagline off.
  const Case cases[] = {
      {{"FILES.LST"}, true, "FILES.LST", "", 35, true},
      {{"files.lst", "c:\\gifs", "/t"}, true, "FILES.LST", "C:\\GIFS\\", 35, false},
      {{"FILES.LST", "/s"}, true, "FILES.LST", "", 34, true},
      {{"FILES.LST", "/S"}, true, "FILES.LST", "", 34, true},
      {{"FILES.LST", "GIFS", "/T"}, true, "FILES.LST", "GIFS\\", 35, false},
      {{"files.lst", "gifs", "/s", "/t"}, true, "FILES.LST", "GIFS\\", 34, false},
      {{"FILES.LST", "GIFS", "/T", "/S"}, true, "FILES.LST", "GIFS\\", 34, false},
      {{"FILES.LST", "/t", "/s"}, true, "FILES.LST", "", 34, false},
      {{"FILES.LST", "GIFS", "EXTRA", "WORDS"}, true, "FILES.LST", "GIFS\\", 35, true},
      // The options for the switches, alone and with them.
      {{"-s", "FILES.LST", "GIFS"}, true, "FILES.LST", "GIFS\\", 34, true},
      {{"FILES.LST", "-t"}, true, "FILES.LST", "", 35, false},
      {{"-st", "FILES.LST", "/s", "/t"}, true, "FILES.LST", "", 34, false},
      // Only the exact switch words count.
      {{"FILES.LST", "GIFS", "/tt", "/sx", "/x", "s", "t"}, true, "FILES.LST", "GIFS\\", 35, true},
      // In second place any other word beginning with "/" is the image
      // directory, whether or not it names anything.
      {{"FILES.LST", "/?"}, true, "FILES.LST", "/?\\", 35, true},
      {{"FILES.LST", "/x"}, true, "FILES.LST", "/X\\", 35, true},
      {{"FILES.LST", "/PIXDIM-NO-SUCH-NAME"},
       true,
       "FILES.LST",
       "/PIXDIM-NO-SUCH-NAME\\",
       35,
       true},
      {{"FILES.LST", "/x", "/s"}, true, "FILES.LST", "/X\\", 34, true},
      // A switch first: the usage screen.
      {{"/s", "FILES.LST"}, false, "", "", 35, true},
      {{"/T"}, false, "", "", 35, true},
      {{"/t"}, false, "", "", 35, true},
      {{"/?"}, false, "", "", 35, true},
      {{"-q", "/t", "files.lst"}, false, "", "", 35, true},
      // No words: no list to work on.
      {{}, false, "", "", 35, true},
      {{"-s", "-t"}, false, "", "", 35, true},
      // The 21st word is not read.
      {Joined({"FILES.LST", "GIFS"}, Joined(Numbered(3, 20), {"/t"})), true, "FILES.LST", "GIFS\\",
       35, true},
      {Joined({"FILES.LST", "GIFS"}, Joined(Numbered(3, 19), {"/t"})), true, "FILES.LST", "GIFS\\",
       35, false},
      // The image directory ends in a separator.
      {{"FILES.LST", "GIFS/"}, true, "FILES.LST", "GIFS/", 35, true},
      {{"FILES.LST", "GIFS\\"}, true, "FILES.LST", "GIFS\\", 35, true},
      {{"FILES.LST", "C:"}, true, "FILES.LST", "C:\\", 35, true},
      {{"FILES.LST", "C:\\"}, true, "FILES.LST", "C:\\", 35, true},
      // Words with spaces are names.
      {{"my area/files.lst", "my area/gifs"},
       true,
       "MY AREA/FILES.LST",
       "MY AREA/GIFS\\",
       35,
       true},
      {{"files.lst", "gifs and more"}, true, "FILES.LST", "GIFS AND MORE\\", 35, true},
      // Words that begin with "/" and are paths.
      {{"FILES.LST", "/tmp"}, true, "FILES.LST", "/TMP\\", 35, true},
      {{"/tmp/files.lst"}, true, "/TMP/FILES.LST", "", 35, true},
      {{"/srv/bbs/files.lst", "/srv/bbs/gifs", "/t"},
       true,
       "/SRV/BBS/FILES.LST",
       "/SRV/BBS/GIFS\\",
       35,
       false},
      {{"FILES.LST", "/SRV/BBS"}, true, "FILES.LST", "/SRV/BBS\\", 35, true},
  };
  host::Resolver resolver;
  for (const Case& c : cases) {
    CommandLine line = ParseArguments(c.args);
    // The rows that lead to the usage screen must parse as runs too, /? among them: to the parser
    // it is an ordinary word, and BuildSettings is what refuses it.
    ASSERT_EQ(line.request, Request::kRun) << PrintToString(c.args);
    // Made anew for each row, so nothing set by one row can make the next one pass.
    RunSettings settings;
    const bool run = BuildSettings(line, resolver, &settings);
    EXPECT_EQ(run, c.run) << PrintToString(c.args);
    // Settings are compared only when a run was both expected and given. After a mismatch, already
    // reported above, they would just add noise.
    if (!run || !c.run) continue;
    EXPECT_EQ(settings.list_name, c.list) << PrintToString(c.args);
    EXPECT_EQ(settings.image_directory, c.directory) << PrintToString(c.args);
    // MakeLayout is called because the settings hold the choice of layout, not the column that
    // follows from it.
    EXPECT_EQ(MakeLayout(settings).description_column, c.column) << PrintToString(c.args);
    EXPECT_EQ(settings.add_tagline, c.tagline) << PrintToString(c.args);
  }
}

// The options reach the run settings as given.
TEST(CommandLineTest, BuildSettingsTakesTheOptions) {
  struct Case {
    std::vector<std::string> args;
    bool dry_run;
    bool quiet;
    bool verbose;
    unsigned jobs;
    // The parser leaves the set empty when no format is asked for; BuildSettings is where that
    // becomes GIF. Formats that are named replace GIF and do not add to it: --formats=png must
    // give PNG alone.
    FormatSet formats = {PictureFormat::kGif};  // GIF alone unless asked
  };
  // Each row has the word f as its list, since without a word BuildSettings would refuse the line.
  // In "-nqvj", "12" the j ends the bundle and takes its count from the next argument.
  const Case cases[] = {
      {{"f"}, false, false, false, 0},
      {{"f", "-n"}, true, false, false, 0},
      {{"f", "-q"}, false, true, false, 0},
      {{"f", "-v"}, false, false, true, 0},
      {{"f", "--jobs=3"}, false, false, false, 3},
      {{"-nqvj", "12", "f"}, true, true, true, 12},
      {{"f", "-a"}, false, false, false, 0, FormatSet::All()},
      {{"f", "--formats=png"}, false, false, false, 0, {PictureFormat::kPng}},
  };
  host::Resolver resolver;
  for (const Case& c : cases) {
    RunSettings settings;
    // Stops the test on a refusal, because the fields compared below would not have been filled in
    // as the row expects.
    ASSERT_TRUE(BuildSettings(ParseArguments(c.args), resolver, &settings))
        << PrintToString(c.args);
    EXPECT_EQ(settings.dry_run, c.dry_run) << PrintToString(c.args);
    EXPECT_EQ(settings.quiet, c.quiet) << PrintToString(c.args);
    EXPECT_EQ(settings.verbose, c.verbose) << PrintToString(c.args);
    EXPECT_EQ(settings.jobs, c.jobs) << PrintToString(c.args);
    EXPECT_EQ(settings.formats, c.formats) << PrintToString(c.args);
  }
}

// The layout options reach the settings; two layouts at once, or a column
// for a layout that has none of its own to move, are mistakes.
TEST(CommandLineTest, LayoutOptions) {
  // The defaults describe a row without layout options: the standard layout, and a column of 0,
  // which stands for no column given.
  struct Case {
    std::vector<std::string> args;
    std::string mistake;  // empty: none
    LayoutName layout = LayoutName::kStandard;
    std::size_t column = 0;
  };
  const std::string layouts =
      ": give 'standard', 'spitfire', 'pcboard', 'files-bbs', 'wildcat' or 'auto'";
  // Both limits are allowed: 14 and 60 pass, 13 and 61 do not. The text is stricter than for a job
  // count: 024 is refused as a column, while -j 007 means 7.
  const std::string columns = ": give a whole number from 14 to 60";
  // A second --layout replaces the first, but /s or -s beside --layout is a mistake unless the
  // layout named is spitfire. The messages use one fixed spelling, so -s is reported as /s and -c
  // as --column.
  const Case cases[] = {
      {{"f"}, ""},
      {{"f", "--layout", "pcboard"}, "", LayoutName::kPcBoard},
      {{"f", "--layout=files-bbs"}, "", LayoutName::kFilesBbs},
      {{"f", "--lay", "wildcat"}, "", LayoutName::kWildcat},
      {{"--la=auto", "f"}, "", LayoutName::kAuto},
      {{"f", "--layout", "standard"}, "", LayoutName::kStandard},
      {{"f", "--layout", "spitfire"}, "", LayoutName::kSpitFire},
      {{"f", "--layout", "spitfire", "/s"}, "", LayoutName::kSpitFire},
      {{"f", "-s", "--layout=spitfire"}, "", LayoutName::kSpitFire},
      {{"f", "/s"}, "", LayoutName::kSpitFire},
      {{"f", "--layout", "pcboard", "--layout", "auto"}, "", LayoutName::kAuto},  // the last
      {{"f", "--column", "24"}, "", LayoutName::kStandard, 24},
      {{"f", "--column=14"}, "", LayoutName::kStandard, 14},
      {{"f", "-c60"}, "", LayoutName::kStandard, 60},
      {{"f", "-qc", "35"}, "", LayoutName::kStandard, 35},
      {{"f", "--co", "30", "--layout", "standard"}, "", LayoutName::kStandard, 30},
      {{"f", "--layout", "PCBoard"}, "unknown layout 'PCBoard'" + layouts},
      {{"f", "--layout="}, "unknown layout ''" + layouts},
      {{"f", "--layout"}, "option '--layout' needs a layout name"},
      {{"f", "--column", "13"}, "invalid column '13'" + columns},
      {{"f", "--column", "61"}, "invalid column '61'" + columns},
      {{"f", "-c", "024"}, "invalid column '024'" + columns},
      {{"f", "-c", "x"}, "invalid column 'x'" + columns},
      {{"f", "-c"}, "option '-c' needs a column"},
      {{"f", "--column"}, "option '--column' needs a column"},
      {{"f", "/s", "--layout", "pcboard"},
       "/s is the spitfire layout; it cannot go with --layout pcboard"},
      {{"f", "--layout", "auto", "-s"},
       "/s is the spitfire layout; it cannot go with --layout auto"},
      {{"f", "-c", "24", "/S"}, "--column sets the standard layout's column; it cannot go with /s"},
      {{"f", "-c", "24", "--layout", "files-bbs"},
       "--column sets the standard layout's column; it cannot go with --layout files-bbs"},
      {{"f", "--layout=auto", "--column=40"},
       "--column sets the standard layout's column; it cannot go with --layout auto"},
  };
  host::Resolver resolver;
  for (const Case& c : cases) {
    const CommandLine line = ParseArguments(c.args);
    const std::string what = PrintToString(c.args);
    // Clashes between options must already be found by ParseArguments, including those with the
    // words /s and /S; these rows do not get as far as BuildSettings.
    if (!c.mistake.empty()) {
      EXPECT_EQ(line.request, Request::kMistake) << what;
      EXPECT_EQ(line.mistake, c.mistake) << what;
      continue;
    }
    // Ends the test with the parser's text if a good row is refused, since no settings could then
    // be built from it.
    ASSERT_EQ(line.request, Request::kRun) << what << ": " << line.mistake;
    RunSettings settings;
    ASSERT_TRUE(BuildSettings(line, resolver, &settings)) << what;
    EXPECT_EQ(settings.layout, c.layout) << what;
    // A column given is passed on as it is, and 0 stays 0 here; the layout's own column is not
    // filled in at this point.
    EXPECT_EQ(settings.column, c.column) << what;
  }
}

}  // namespace
}  // namespace pixdim

namespace pixdim {
namespace {

// -r: every word but /s and /t is a directory, none left out past the 20th;
// the lists' names in upper case, FILES.LST when none is given.
TEST(CommandLineTest, BuildTreeSettings) {
  // The defaults are those of a plain -r: the standard layout with a tagline, staying within one
  // file system.
  struct Case {
    std::vector<std::string> args;
    // In upper case and in the order given, but with no separator added, unlike the image
    // directory of a single list: "bbs" becomes "BBS", not "BBS\\".
    std::vector<std::string> directories;
    // Names given with --list-name take the place of FILES.LST and do not join it. They can be
    // given repeatedly, and their order is kept.
    std::vector<std::string> list_names;
    bool cross = false;
    bool spitfire = false;
    bool tagline = true;
  };
  // Switches are taken out wherever they stand: "a", "/t", "b", "/S" leaves A and B as
  // directories. The -r may follow the directories as well. The last row has 25 of them, five more
  // than a run on one list would keep.
  const Case cases[] = {
      {{"-r", "bbs"}, {"BBS"}, {"FILES.LST"}},
      {{"--recursive", "a", "/t", "b", "/S"}, {"A", "B"}, {"FILES.LST"}, false, true, false},
      {{"--rec", "-s", "a"}, {"A"}, {"FILES.LST"}, false, true},
      {{"-rqv", "--list-name=files.bbs", "--list-name", "Index.Lst", "a"},
       {"A"},
       {"FILES.BBS", "INDEX.LST"}},
      {{"a", "--cross-file-systems", "-r"}, {"A"}, {"FILES.LST"}, true},
      {Joined({"-r"}, Numbered(1, 25)), Numbered(1, 25), {"FILES.LST"}},
  };
  for (const Case& c : cases) {
    // Adds the row's arguments to any failure reported inside this loop, so the checks below need
    // not repeat them.
    SCOPED_TRACE(PrintToString(c.args));
    const CommandLine line = ParseArguments(c.args);
    ASSERT_EQ(line.request, Request::kRun) << line.mistake;
    EXPECT_TRUE(line.recursive);
    RunSettings settings;
    TreeSettings tree;
    EXPECT_TRUE(BuildTreeSettings(line, &settings, &tree));
    EXPECT_EQ(tree.directories, c.directories);
    EXPECT_EQ(tree.list_names, c.list_names);
    EXPECT_EQ(tree.cross_file_systems, c.cross);
    EXPECT_EQ(settings.layout == LayoutName::kSpitFire, c.spitfire);
    EXPECT_EQ(settings.add_tagline, c.tagline);
    // A tree run has its names in `tree`, so the fields for a single list and its image directory
    // must stay empty.
    EXPECT_TRUE(settings.list_name.empty());
    EXPECT_TRUE(settings.image_directory.empty());
  }
  RunSettings settings;
  TreeSettings tree;
  // With the two switches taken out no directory is left, and the call must say so by returning
  // false, as BuildSettings does for a line without words.
  EXPECT_FALSE(BuildTreeSettings(ParseArguments({"-r", "/s", "/T"}), &settings, &tree));
}

}  // namespace
}  // namespace pixdim

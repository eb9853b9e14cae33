// The rewrite driven in memory: its lines from bytes held here, its probes
// from a function, its new list and console kept in strings. No file is
// opened, so each rule is seen on its own; the real files are the end-to-end
// tests' part.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "probe/image_probe.h"
#include "rewrite/list_layout.h"
#include "rewrite/rewrite.h"
#include "text/console.h"
#include "text/textfile.h"

namespace pixdim {
namespace {

using ::testing::PrintToString;

// Columns in the layouts count from 1, so Spaces(34) puts the text that follows it in column 35.
std::string Spaces(std::size_t n) { return std::string(n, ' '); }

// The lines written, each ended by CR LF as a file would hold them.
class BytesSink : public LineSink {
 public:
  // Lines read are dropped here; only the lines written make up the list that the tests compare.
  void SourceLine(std::string_view) override {}
  void WrittenLine(std::string_view line) override {
    bytes += line;
    bytes += "\r\n";
  }
  std::string bytes;
};

// What a run leaves behind. InMemory's probe appends to `probed` while Rewrite fills the other
// fields of the same object; a test that calls Rewrite with a probe of its own leaves `probed`
// empty.
struct Rewritten {
  std::string list;
  std::string out;
  std::string err;
  RewriteCounts counts;
  bool failed = false;
  std::vector<std::string> probed;  // the names asked for, in order
};

// Declared ahead because InMemory calls it. A test that needs a probe with a memory of its own
// calls it directly.
void Rewrite(const std::string& list, const ImageProbe& probe, const RunSettings& settings,
             Rewritten& r);

// Rewrites `list` as from a backup that holds it. `tags`: the pictures'
// tags by name; "" for a file that is no picture; a name not there cannot be
// opened.
Rewritten InMemory(const std::string& list, const std::map<std::string, std::string>& tags,
                   LayoutName layout = LayoutName::kStandard, bool tagline = true,
                   unsigned jobs = 1, std::size_t column = 0) {
  Rewritten r;
  // With more than one job the probe can be called from several threads at once. The lock guards
  // r.probed alone: `tags` is only read, and the result is local to the call.
  std::mutex probed;
  const ProbeFunction probe([&](std::string_view name) {
    {
      // Held for this block only, so the lookup below runs outside the lock.
      std::lock_guard<std::mutex> hold(probed);
      r.probed.emplace_back(name);
    }
    ProbeResult result;
    // The map's default comparison takes std::string keys, so the view has to be copied for the
    // lookup.
    auto it = tags.find(std::string(name));
    if (it == tags.end()) {
      // Only the reason is set; the outcome stays as ProbeResult starts out, and the counting test
      // expects such an entry under not_opened.
      result.not_opened = host::Status::Failure(host::ErrorKind::kNotFound, "", "not there");
    } else {
      result.outcome = it->second.empty() ? ProbeOutcome::kNotPicture : ProbeOutcome::kPicture;
      result.tag = it->second;
    }
    return result;
  });
  RunSettings settings;
  settings.layout = layout;
  // 0 leaves the layout its own column, which is 35 for the standard one.
  settings.column = column;
  settings.add_tagline = tagline;
  settings.jobs = jobs;
  Rewrite(list, probe, settings, r);
  return r;
}

// Runs one rewrite over objects that live only for this call. The console writes straight into
// r.out and r.err, and the written lines are copied out of the sink at the end, so `r` must
// outlive the call but nothing else does.
void Rewrite(const std::string& list, const ImageProbe& probe, const RunSettings& settings,
             Rewritten& r) {
  TextFile source(list, "FILES.LBK");
  BytesSink sink;
  TextFile written(&sink, "FILES.LST");
  Console console(&r.out, &r.err);
  // The prefix shows up in the expected messages, as in GIFS/LOST.GIF, while the probe is asked
  // for the bare LOST.GIF. That is why the tags are keyed by bare names.
  const ListImages images{
      probe, [](std::string_view name) { return "GIFS/" + std::string(name); }, {}};
  r.failed = RewriteList(MakeLayout(settings), settings, source, written, images, console, nullptr,
                         &r.counts)
                 .failed();
  // Flushed before the strings are compared, so that r.out and r.err hold all that the run
  // reported.
  console.Flush();
  r.list = sink.bytes;
}

const std::string kTagline =
    "GIF resolutions added by PIXDIM ver 1.3 Copyright (C) 2026 the pixdim developers\r\n";
// The name, size, date and blanks take 34 columns (8 + 6 + 6 + 2 + 8 + 4), so the description
// starts in column 35.
const std::string kSunset =
    "NAME.GIF      123456  01-02-93    A sunset over the bay seen from the hill\r\n";
// The tag and its blank take 14 columns, up to 48, and the text up to "seen" ends in column 74.
// With " from" the line would end in column 79, past 78, so "from the hill" is carried.
const std::string kSunsetTagged =
    "NAME.GIF      123456  01-02-93    [640x480x256] A sunset over the bay seen\r\n";

// Compares the whole list and the console text byte for byte, so that lost blanks or a message too
// many also fail a case.
TEST(RewriteInMemory, Lines) {
  // LOST.GIF is absent, so a probe of it would lead to a message. The empty output expected where
  // it is already tagged therefore shows that it was not probed.
  const std::map<std::string, std::string> images = {
      {"NAME.GIF", "[640x480x256]"}, {"SEA.GIF", "[320x200x16]"}, {"ARC.ZIP", ""}};
  struct Case {
    const char* what;
    std::string list;
    LayoutName layout;
    bool tagline;
    std::string expected_list;
    std::string expected_out;
  };
  const LayoutName standard = LayoutName::kStandard;
  // The X entries start one column too early for their layout. In the standard rows 30 columns and
  // 3 blanks put the X in column 34 instead of 35; in the SpitFire row 2 blanks put it in column
  // 33 instead of 34. Such an entry is kept as read and named in a message, although its picture
  // has a tag.
  const Case cases[] = {
      {"the worked example", "NAME.GIF      123456  01-02-93    Sunset\r\n", standard, true,
       "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + kTagline, ""},
      {"carried text joined to the next continuation line, across a dropped tagline",
       kSunset + "GIF resolutions added by PIXDIM ver 1.2\r\n" + Spaces(34) + "in the evening\r\n",
       standard, true, kSunsetTagged + Spaces(34) + "from the hill in the evening\r\n" + kTagline,
       ""},
      {"carried text on a line of its own before the next entry, and no tagline",
       kSunset + "SEA.GIF       5000    01-02-93    Sea\r\n", standard, false,
       kSunsetTagged + Spaces(34) + "from the hill\r\n" +
           "SEA.GIF       5000    01-02-93    [320x200x16] Sea\r\n",
       ""},
      {"an entry tagged before is rebuilt and not probed; text lines are written as read",
       "  Pictures of the month\r\n"
       "LOST.GIF      100     01-02-93      [1x1x2]  tag  \r\n",
       standard, true,
       "  Pictures of the month\r\nLOST.GIF      100     01-02-93    [1x1x2]  tag\r\n" + kTagline,
       ""},
      {"what cannot be tagged is named and written as read",
       "LOST.GIF      100     01-02-93    Gone\r\n"
       "ARC.ZIP       2000    01-02-93      An archive   \r\n"
       "NAME.GIF      123456  01-02-93   XSunset\r\n",
       standard, true,
       "LOST.GIF      100     01-02-93    Gone\r\n"
       "ARC.ZIP       2000    01-02-93      An archive   \r\n"
       "NAME.GIF      123456  01-02-93   XSunset\r\n" +
           kTagline,
       "GIFS/LOST.GIF is not a valid file name.\nGIFS/ARC.ZIP is not a valid GIF.\n"
       "GIFS/NAME.GIF is not tagged: its description does not start in column 35.\n"},
      {"SpitFire: carried text joined at column 34, rebuilt entries from column 35",
       "NAME.GIF      123456  01-02-93   A sunset over the bay seen from the hill\r\n" +
           Spaces(33) + "in the evening\r\n" + "NAME.GIF      123456  01-02-93  XSunset\r\n",
       LayoutName::kSpitFire, true,
       kSunsetTagged + Spaces(33) + "from the hill in the evening\r\n" +
           "NAME.GIF      123456  01-02-93  XSunset\r\n" + kTagline,
       "GIFS/NAME.GIF is not tagged: its description does not start in column 34.\n"},
  };
  for (const Case& c : cases) {
    const Rewritten serial = InMemory(c.list, images, c.layout, c.tagline);
    EXPECT_FALSE(serial.failed) << c.what;
    EXPECT_EQ(serial.list, c.expected_list) << c.what;
    EXPECT_EQ(serial.out, c.expected_out) << c.what;
    EXPECT_EQ(serial.err, "") << c.what;
    // Workers probing ahead change nothing.
    const Rewritten parallel = InMemory(c.list, images, c.layout, c.tagline, 8);
    // The order of the probes is not compared, since workers may reach the names in any order; the
    // list and the messages must still come out in list order.
    EXPECT_EQ(parallel.list, serial.list) << c.what << ", 8 jobs";
    EXPECT_EQ(parallel.out, serial.out) << c.what << ", 8 jobs";
  }
}

// What is probed follows from each line's parts alone: every untagged
// entry, once, in list order; never a tagged one, a continuation line or a
// text line; and the counts say what became of each.
TEST(RewriteInMemory, ProbesEachUntaggedEntryOnceInOrder) {
  std::string list;
  std::vector<std::string> expected;
  // The 300 lines make 60 rounds of five: one tagged entry, one continuation line, one text line
  // and two untagged entries. The names run from P1000 to P1299 with the same number of digits, so
  // their sorted order is also their list order.
  for (int i = 0; i < 300; ++i) {
    const std::string name = "P" + std::to_string(1000 + i) + ".GIF";
    switch (i % 5) {
      case 0:
        // A name of 9 characters is padded to 14; size and date add 11 and the blanks 9, which
        // makes 34, so the description starts in column 35.
        list += name + Spaces(14 - name.size()) + "1  01-02-93" + Spaces(9) + "[1x1x2] Old\r\n";
        break;
      case 1:
        // The name inside the continuation text must not be taken for an entry.
        list += Spaces(34) + "more about " + name + "\r\n";
        break;
      case 2:
        // This line starts with a name in column 1 as an entry does, but no size and date follow
        // it.
        list += name + " is a heading, not an entry\r\n";
        break;
      default:
        list += name + Spaces(14 - name.size()) + "1  01-02-93" + Spaces(9) + "New\r\n";
        expected.push_back(name);
    }
  }
  std::map<std::string, std::string> images;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The 120 untagged entries split into three groups of 40 by i % 3: 0 is left out and cannot be
    // opened, 1 has a tag, 2 is no picture.
    if (i % 3 != 0) images[expected[i]] = i % 3 == 1 ? "[2x2x4]" : "";
  }
  const Rewritten serial = InMemory(list, images);
  // Exact order can be asked for here because this run has one job.
  EXPECT_EQ(serial.probed, expected);
  EXPECT_EQ(serial.counts.already_tagged, 60U);
  EXPECT_EQ(serial.counts.tagged, 40U);
  EXPECT_EQ(serial.counts.not_picture, 40U);
  EXPECT_EQ(serial.counts.not_opened, 40U);
  const Rewritten parallel = InMemory(list, images, LayoutName::kStandard, true, 8);
  std::vector<std::string> sorted = parallel.probed;
  // Workers give no fixed order. Comparing the sorted names still finds a name that was missed as
  // well as one that was probed twice.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, expected) << "with workers, each once";
  EXPECT_EQ(parallel.list, serial.list);
  EXPECT_EQ(parallel.out, serial.out);
}

// A probe made before the entry's turn (one job reads and probes a few
// lines at once, workers further ahead) that found no free handle, or found
// one of the run's own files, which holds what the run has written so far,
// is made again in its turn, and that one counts.
TEST(RewriteInMemory, ProbesAheadThatMustWaitAreMadeAgainInTheirTurn) {
  std::string list;
  for (int i = 0; i < 100; ++i) {
    const std::string name = "P" + std::to_string(1000 + i) + ".GIF";
    list += name + Spaces(14 - name.size()) + "1  01-02-93" + Spaces(9) + "New\r\n";
  }
  for (const unsigned jobs : {1U, 8U}) {
    SCOPED_TRACE(PrintToString(jobs) + " jobs");
    std::mutex held;
    // Made anew for each number of jobs, so the first probe of a name counts as the first in both
    // runs.
    std::map<std::string, int> asked;
    const ProbeFunction probe([&](std::string_view name) {
      int times = 0;
      {
        std::lock_guard<std::mutex> hold(held);
        // Counted and read under one lock, so two probes of the same name cannot both see 1.
        times = ++asked[std::string(name)];
      }
      ProbeResult result;
      result.outcome = ProbeOutcome::kPicture;
      // The tag tells which probe the list was built from: [1x1x2] is the first, [2x2x4] a later
      // one.
      result.tag = times == 1 ? "[1x1x2]" : "[2x2x4]";
      if (name == "P1010.GIF" && times == 1) {
        result.outcome = ProbeOutcome::kNotOpened;
        result.not_opened = host::Status::Failure(host::ErrorKind::kBusy, "", "no handle");
      }
      // This first answer is a picture with a tag, so only own_file tells the rewrite that it must
      // not be used.
      result.own_file = name == "P1050.GIF" && times == 1;
      return result;
    });
    RunSettings settings;
    settings.jobs = jobs;
    Rewritten r;
    Rewrite(list, probe, settings, r);
    EXPECT_NE(r.list.find("P1010.GIF     1  01-02-93" + Spaces(9) + "[2x2x4] New"),
              std::string::npos);
    EXPECT_NE(r.list.find("P1050.GIF     1  01-02-93" + Spaces(9) + "[2x2x4] New"),
              std::string::npos);
    // An entry with nothing to wait for keeps the answer of its first probe. Were it probed again
    // without need, [2x2x4] would stand here.
    EXPECT_NE(r.list.find("P1099.GIF     1  01-02-93" + Spaces(9) + "[1x1x2] New"),
              std::string::npos);
    // The two entries probed again count once, as tagged; the answers thrown away leave no trace
    // in the counts.
    EXPECT_EQ(r.counts.tagged, 100U);
  }
}

// Each layout puts the tag where the entry's description starts, breaks
// lines to end by column 78 from that line's own column, gives carried text
// the list's own continuation prefix, and keeps as read what it need not
// rebuild; a second run on what it wrote changes nothing.
TEST(RewriteInMemory, EachLayoutTagsWhereItsDescriptionStarts) {
  const std::map<std::string, std::string> images = {
      {"NAME.GIF", "[640x480x256]"}, {"SEA.GIF", "[320x200x16]"}, {"ARC.ZIP", ""}};
  struct Case {
    const char* what;
    LayoutName layout;
    std::size_t column;
    std::string list;
    std::string expected;  // without the tagline
  };
  // 62 characters, too long to fit after a tag in any of the layouts below, so part of it is
  // carried.
  const std::string long_text = "A sunset over the bay seen from the hill above the old harbour";
  // Where a line breaks depends on where its own description starts. In the first FILES.BBS row
  // the name and blank take 9 columns and the tag with its blank 14, so the text up to "old" ends
  // in column 77 and "harbour" would end in 85. With 13 columns before the tag, the text up to
  // "above the" ends in 77 and "old" is carried too.
  const Case cases[] = {
      {"PCBoard: the tag in column 34, the rest carried on its \"| \" line", LayoutName::kPcBoard,
       0,
       "NAME.GIF        51234  01-02-93  " + long_text + "\r\n" + Spaces(31) + "| at dusk\r\n" +
           "ARC.ZIP          2000  01-02-93   An archive  \r\n" + Spaces(31) + "|  two blanks \r\n",
       "NAME.GIF        51234  01-02-93  [640x480x256] A sunset over the bay seen\r\n" +
           Spaces(31) + "| from the hill above the old harbour at dusk\r\n" +
           "ARC.ZIP          2000  01-02-93   An archive  \r\n" + Spaces(31) +
           "|  two blanks \r\n"},
      {"PCBoard: carried text on a line of its own takes the \"| \" prefix", LayoutName::kPcBoard,
       0, "NAME.GIF        51234  01-02-93  " + long_text + "\r\nSEA.GIF\r\n",
       "NAME.GIF        51234  01-02-93  [640x480x256] A sunset over the bay seen\r\n" +
           Spaces(31) + "| from the hill above the old harbour\r\nSEA.GIF" + Spaces(26) +
           "[320x200x16]\r\n"},
      {"FILES.BBS: the tag after the name's blanks, whatever their number", LayoutName::kFilesBbs,
       0, "NAME.GIF " + long_text + "\r\n  and the boats\r\nSEA.GIF      Sea\r\nSEA.GIF\r\n",
       "NAME.GIF [640x480x256] A sunset over the bay seen from the hill above the old\r\n"
       "  harbour and the boats\r\nSEA.GIF      [320x200x16] Sea\r\n"
       "SEA.GIF [320x200x16]\r\n"},
      {"FILES.BBS: carried text takes the prefix of the list's last continuation line",
       LayoutName::kFilesBbs, 0,
       " A heading, indented\r\nSEA.GIF      Sea\r\n" + Spaces(12) + "| more\r\n" +
           "NAME.GIF     " + long_text + "\r\nARC.ZIP      An archive\r\n",
       " A heading, indented\r\nSEA.GIF      [320x200x16] Sea\r\n" + Spaces(12) +
           "| more\r\nNAME.GIF     [640x480x256] A sunset over the bay seen from the hill "
           "above the\r\n" +
           Spaces(12) + "| old harbour\r\nARC.ZIP      An archive\r\n"},
      {"FILES.BBS: before any, blanks up to the entry's column; headings do not count",
       LayoutName::kFilesBbs, 0, " A heading, indented\r\nNAME.GIF     " + long_text + "\r\n",
       " A heading, indented\r\nNAME.GIF     [640x480x256] A sunset over the bay seen "
       "from the hill above the\r\n" +
           Spaces(12) + " old harbour\r\n"},
      {"FILES.BBS: a mark alone is kept as read, carried text on a line before it",
       LayoutName::kFilesBbs, 0, "NAME.GIF     " + long_text + "\r\n   |\r\n   +\r\n",
       "NAME.GIF     [640x480x256] A sunset over the bay seen from the hill above the\r\n" +
           Spaces(12) + " old harbour\r\n   |\r\n   +\r\n"},
      {"Wildcat: the tag after the size, the date and the flag or counter", LayoutName::kWildcat, 0,
       "NAME.GIF      4,318 03/04/93 | " + long_text + "\r\n" +
           "SEA.GIF       50,304 03/04/93 [12] Sea\r\nSEA.GIF       1,024 03/04/93\r\n"
           "SEA.GIF       X Sea\r\n",
       "NAME.GIF      4,318 03/04/93 | [640x480x256] A sunset over the bay seen from\r\n" +
           Spaces(31) + "the hill above the old harbour\r\n" +
           "SEA.GIF       50,304 03/04/93 [12] [320x200x16] Sea\r\n"
           "SEA.GIF       1,024 03/04/93 [320x200x16]\r\nSEA.GIF       [320x200x16] X Sea\r\n"},
      {"--column 24: the standard layout, its column and limits moved", LayoutName::kStandard, 24,
       "NAME.GIF      01/02/93 " + long_text + "\r\n" + Spaces(23) + "at dusk\r\n" +
           " NAME.GIF is a sunset\r\n",
       "NAME.GIF      01/02/93 [640x480x256] A sunset over the bay seen from the hill\r\n" +
           Spaces(23) + "above the old harbour at dusk\r\n NAME.GIF is a sunset\r\n"},
      {"--column 35 is the standard layout", LayoutName::kStandard, 35, kSunset,
       kSunsetTagged + Spaces(34) + "from the hill\r\n"},
  };
  for (const Case& c : cases) {
    // Run without the tagline, so the expected lists hold nothing but the entries and their text.
    const Rewritten first = InMemory(c.list, images, c.layout, false, 1, c.column);
    EXPECT_FALSE(first.failed) << c.what;
    EXPECT_EQ(first.list, c.expected) << c.what;
    // The first run's output is now the input: its tags must be recognised in this layout and its
    // broken lines left where they are, or the list would change with each run.
    const Rewritten again = InMemory(first.list, images, c.layout, false, 1, c.column);
    EXPECT_EQ(again.list, first.list) << c.what << ", the second run";
    // Starts from the original list again, so the workers have untagged entries to probe.
    const Rewritten parallel = InMemory(c.list, images, c.layout, false, 8, c.column);
    EXPECT_EQ(parallel.list, first.list) << c.what << ", 8 jobs";
  }
}

}  // namespace
}  // namespace pixdim

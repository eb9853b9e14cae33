// Failures of every kind during a run: every file operation failing in turn
// (serially, and with eight jobs the same fault named by call and file),
// a full disk, a locked list, a closed output pipe, termination signals, and
// files that refuse access. Whatever happens, the list holds its original
// bytes or the complete new list, or is restored from the backup, and every
// failure is reported as one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

constexpr uid_t kNobody = 65534;
const std::string kTemp = ".FILES.LST.pixdim-new";
const std::string kOldBackup = "AN OLD BACKUP\r\n";

std::string Pad(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

// An entry line in the standard layout.
std::string Entry(std::string_view name, std::string_view description) {
  return Pad(name, 14) + Pad("123456  01-02-93", 20) + std::string(description);
}

std::string Continuation(std::string_view description) {
  return std::string(34, ' ') + std::string(description);
}

using Images = std::map<std::string, std::string>;

// In Images: a directory of that name, not a file.
const std::string kADirectory = "<a directory>";

// The images of the scenario, by their names in the image directory.
Images ScenarioImages() {
  return {
      {"SUNSET.GIF", GifHeader(640, 480, 0xF7)},
      {"HARBOR.GIF", GifHeader(320, 200, 0xF3)},
      {"BRIDGE.GIF", GifHeader(1024, 768, 0xF7)},
      {"CASTLE.GIF", GifHeader(800, 600, 0xF5)},
      {"TAGGED.GIF", GifHeader(800, 600, 0xF7)},
      {"FOREST.GIF", GifHeader(640, 400, 0xF7, "87a")},
      {"RIVER.GIF", GifHeader(1280, 1024, 0xF0)},
      {"DESERT.GIF", GifHeader(300, 300, 0xF1)},
      {"CITY.GIF", GifHeader(1600, 1200, 0xF7)},
      {"LAKE.GIF", GifHeader(720, 348, 0x80)},
      {"LAST.GIF", GifHeader(64, 64, 0xF2)},
      {"ARCHIVE.ZIP", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + "payload"},
      {"TINY.GIF", "GIF89"},
  };
}

// A list of a few dozen lines: GIFs (one named in lower case), an archive,
// a missing file, a file too short to be a GIF, a heading, continuation lines,
// descriptions that wrap, an old tagline, and a last line without a line end.
std::string ScenarioList() {
  std::vector<std::string> lines = {
      std::string(70, '='),
      "            Pictures of the bay area, collected over the years",
      std::string(70, '='),
      "",
      Entry("SUNSET.GIF", "Sunset over the bay"),
      Entry("harbor.gif", "Harbor at night"),
      Entry("BRIDGE.GIF", "The old bridge seen from the north bank on a foggy morning"),
      Continuation("with the ferry in the foreground"),
      Entry("CASTLE.GIF", "The castle on the hill above the town, in winter light"),
      Entry("TAGGED.GIF", "[800x600x256] Already tagged by an earlier run"),
      Entry("ARCHIVE.ZIP", "All of the pictures above, packed for download"),
      Entry("MISSING.GIF", "Gone from the disk"),
      Entry("FOREST.GIF", "Forest"),
      Continuation("in autumn"),
      Continuation("a third line of text for the forest, long enough to wrap once more"),
      "GIF resolutions added by PIXDIM ver 1.2 Copyright (C) 1993 somebody",
      Entry("RIVER.GIF", "River"),
      Entry("DESERT.GIF", "Desert dunes at noon"),
      Entry("GONE.GIF", "Another missing picture"),
      Entry("CITY.GIF", "The city skyline by night, seen from the top of the tower"),
      "",
      Entry("LAKE.GIF", "Lake"),
      Entry("TINY.GIF", "Too short to be a GIF"),
  };
  std::string list;
  for (const std::string& line : lines) list += line + "\r\n";
  // No line end: the backup ends it, so the backup's lines differ from the
  // list's bytes.
  return list + Entry("LAST.GIF", "The last picture");
}

// Where a run takes place. Normal: a directory the run may write, as root.
// In place: a directory that user 65534 may not write, so no file can be
// created beside the list; the list and an old backup belong to that user.
enum class Place { kNormal, kInPlace };

struct Outcome {
  RunResult run;
  std::string list;
  std::string backup;
  bool has_backup = false;
  std::vector<std::string> names;  // in the list's directory
  std::string log;                 // the fault log, when asked for
  bool images_intact = true;
};

// Leaves the list and an old backup to user 65534 and takes away that user's
// right to create files in their directory.
void MakeInPlace(const std::string& bbs) {
  WriteFile(bbs + "/FILES.LBK", kOldBackup);
  for (const char* name : {"/FILES.LST", "/FILES.LBK"}) {
    EXPECT_EQ(::chown((bbs + name).c_str(), kNobody, kNobody), 0);
    ::chmod((bbs + name).c_str(), 0644);
  }
  ::chmod(bbs.c_str(), 0755);
  ::chmod((bbs + "/GIFS").c_str(), 0755);
}

class Scene {
 public:
  Scene(Place place, const Images& images, const std::string& list = ScenarioList())
      : place_(place), list_(list), images_(images) {
    MakeDirectory(bbs());
    MakeDirectory(bbs() + "/GIFS");
    WriteFile(bbs() + "/FILES.LST", list_);
    for (const auto& [name, bytes] : images_) {
      if (bytes == kADirectory) {
        MakeDirectory(bbs() + "/GIFS/" + name);
      } else {
        WriteFile(bbs() + "/GIFS/" + name, bytes);
      }
    }
    if (place_ == Place::kInPlace) MakeInPlace(bbs());
  }

  std::string bbs() const { return dir_ / "bbs"; }
  std::string log_path() const { return dir_ / "fault.log"; }

  RunOptions Options(const std::string& binary = PixdimBinary()) const {
    RunOptions options;
    options.binary = binary;
    options.cwd = bbs();
    options.args = {"files.lst", "gifs"};
    options.unprivileged = place_ == Place::kInPlace;
    return options;
  }

  Outcome Collect(RunResult run) const {
    Outcome o;
    o.run = std::move(run);
    o.list = ReadFile(bbs() + "/FILES.LST");
    o.has_backup = PathExists(bbs() + "/FILES.LBK");
    struct stat st {};
    // Not a FIFO's bytes: opening it would wait for a writer.
    if (::stat((bbs() + "/FILES.LBK").c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      o.backup = ReadFile(bbs() + "/FILES.LBK");
    }
    o.names = ListDirectory(bbs());
    if (PathExists(log_path())) o.log = ReadFile(log_path());
    for (const auto& [name, bytes] : images_) {
      if (ReadFile(bbs() + "/GIFS/" + name) != bytes) o.images_intact = false;
    }
    return o;
  }

  Outcome RunWith(const RunOptions& options) const { return Collect(Run(options)); }

 private:
  TempDir dir_;
  Place place_;
  std::string list_;
  Images images_;
};

// What the normal binary makes of the scenario, with the given images.
Outcome Reference(Place place, const Images& images, const std::string& list = ScenarioList()) {
  Scene scene(place, images, list);
  Outcome o = scene.RunWith(scene.Options());
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  return o;
}

// ---------------------------------------------------------------------------
// Every file operation failing in turn.

struct FaultFigures {
  int runs = 0;
  int list_failures = 0;
  int restored = 0;
  int image_or_console = 0;
  int tolerated = 0;
};

// The image directory as the image names it after a failure of `op` on it:
// a failed open is an entry of that name that cannot be opened (the messages
// name it as on disk), a failed read a file that is not a GIF.
Images ImagesAfterFault(const std::string& op, const std::string& image) {
  Images images = ScenarioImages();
  if (op == "open") images[image] = kADirectory;
  if (op == "read") images[image].clear();
  return images;
}

void CheckFault(Place place, const Outcome& o, const std::string& op, const std::string& path,
                const Outcome& normal, std::map<std::string, Outcome>& references,
                FaultFigures& figures) {
  const std::string original = ScenarioList();
  EXPECT_TRUE(o.images_intact) << "an image was changed";
  for (const std::string& name : o.names) {
    EXPECT_TRUE(name == "FILES.LST" || name == "FILES.LBK" || name == "GIFS")
        << "left behind: " << name;
  }

  if (path == "<stdout>") {
    ++figures.image_or_console;
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.list, normal.list);
    EXPECT_EQ(o.backup, normal.backup);
    EXPECT_TRUE(normal.run.out.starts_with(o.run.out)) << o.run.out;
    return;
  }
  if (ScenarioImages().contains(path)) {
    ++figures.image_or_console;
    std::string key = op + " " + path;
    if (!references.contains(key)) {
      references.emplace(key, Reference(place, ImagesAfterFault(op, path)));
    }
    const Outcome& expected = references.at(key);
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.list, expected.list);
    EXPECT_EQ(o.backup, expected.backup);
    EXPECT_EQ(o.run.out, expected.run.out);
    return;
  }
  // The list's own files, and the directories that hold them.
  if (o.run.status == 0) {
    // A failure the run can do without: closing a file it only read or a
    // directory it only passed through, or (in place) narrowing the access of
    // an old backup that grants no more than the list anyway.
    ++figures.tolerated;
    EXPECT_TRUE(op == "close" || (place == Place::kInPlace && op == "chmod"))
        << "only a close may fail without a word";
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.list, normal.list);
    EXPECT_EQ(o.backup, normal.backup);
    EXPECT_EQ(o.run.out, normal.run.out);
    return;
  }
  ++figures.list_failures;
  EXPECT_EQ(o.run.status, 1) << "a failure on the list's files must end the run with status 1";
  const std::string& err = o.run.err;
  EXPECT_TRUE(err.starts_with("pixdim: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The reason given is the host's for the failure that was made.
  EXPECT_TRUE(err.find(std::strerror(EIO)) != std::string::npos ||
              err.find(std::strerror(ENOSPC)) != std::string::npos)
      << err;
  if (o.list == original) {
    // Before the list is reached nothing was changed; rewritten in place, it
    // was put back from the backup, which is the list byte for byte.
    const bool unreached = err.ends_with("; nothing was changed\n");
    const bool restored =
        place == Place::kInPlace && err.ends_with("; FILES.LST was restored from FILES.LBK\n");
    if (restored) ++figures.restored;
    EXPECT_TRUE(unreached || restored || err.ends_with("; FILES.LST is unchanged\n")) << err;
    EXPECT_TRUE(!unreached || err.find(": cannot open: ") != std::string::npos) << err;
    // Where the directory takes new files, the backup is replaced in one
    // step; in place it is written through, and the list is the copy that
    // counts.
    if (place == Place::kNormal) {
      EXPECT_TRUE(o.backup == normal.backup || !o.has_backup)
          << "the backup is the complete new one";
    }
  } else if (o.list == normal.list) {
    EXPECT_NE(err.find("the new list is in place"), std::string::npos) << err;
  } else {
    EXPECT_TRUE(err.ends_with("; the original list is in FILES.LBK\n")) << err;
    EXPECT_EQ(o.backup, normal.backup);
  }
  EXPECT_TRUE(o.backup == normal.backup || o.list == original)
      << "neither the list nor its backup holds the original bytes";
}

// The random part of the run's temporary names, as "*": ".FILES.LST.pixdim-*".
std::string WithoutRandomPart(const std::string& text) {
  static const std::regex random(R"(\.pixdim-[A-Za-z0-9]{8})");
  return std::regex_replace(text, random, ".pixdim-*");
}

// The calls a fault-free serial run makes, "OP NAME" each, the random part of
// temporary names left out.
std::vector<std::string> SerialTrace(Place place) {
  Scene scene(place, ScenarioImages());
  RunOptions options = scene.Options(FaultyPixdimBinary());
  options.args.insert(options.args.begin(), "-j1");
  const std::string trace = scene.log_path() + ".trace";
  options.env = {{"PIXDIM_FAULT_TRACE", trace}};
  Outcome o = scene.RunWith(options);
  EXPECT_EQ(o.run.status, 0) << o.run.err;
  std::vector<std::string> calls;
  std::istringstream lines(ReadFile(trace));
  for (std::string line; std::getline(lines, line);) calls.push_back(WithoutRandomPart(line));
  return calls;
}

// The fault of the k-th serial call, named so that it does not depend on the
// order of calls: "OP NAME N" for the N-th call OP on NAME.
std::string FaultOn(const std::vector<std::string>& calls, std::size_t k) {
  const std::string& call = calls[k - 1];
  long n = std::count(calls.begin(), calls.begin() + static_cast<long>(k), call);
  return call + " " + std::to_string(n);
}

// The run with eight jobs and the fault of the k-th serial call gives what
// the serial run with that fault gave.
void CheckWithWorkers(Place place, const std::vector<std::string>& calls, std::size_t k,
                      const Outcome& serial) {
  Scene scene(place, ScenarioImages());
  RunOptions options = scene.Options(FaultyPixdimBinary());
  options.args.insert(options.args.begin(), "-j8");
  const std::string fault = FaultOn(calls, k);
  options.env = {{"PIXDIM_FAULT_ON", fault}, {"PIXDIM_FAULT_LOG", scene.log_path()}};
  Outcome o = scene.RunWith(options);
  SCOPED_TRACE("with -j8 and PIXDIM_FAULT_ON=\"" + fault + "\"");
  EXPECT_EQ(WithoutRandomPart(o.log), WithoutRandomPart(serial.log));
  EXPECT_EQ(o.run.status, serial.run.status);
  EXPECT_EQ(o.run.signaled, serial.run.signaled);
  EXPECT_EQ(WithoutRandomPart(o.run.err), WithoutRandomPart(serial.run.err));
  EXPECT_EQ(o.run.out, serial.run.out);
  EXPECT_EQ(o.list, serial.list);
  EXPECT_EQ(o.has_backup, serial.has_backup);
  EXPECT_EQ(o.backup, serial.backup);
  EXPECT_EQ(o.names, serial.names);
  EXPECT_TRUE(o.images_intact);
}

// Each call of the serial run failing in turn (PIXDIM_FAULT_AT, -j1); and the
// same fault, named by call and file, in a run with eight jobs, which must
// give the same.
FaultFigures InjectEveryFault(Place place) {
  FaultFigures figures;
  const Outcome normal = Reference(place, ScenarioImages());
  const std::vector<std::string> calls = SerialTrace(place);
  std::map<std::string, Outcome> references;
  for (long k = 1; k < 10000; ++k) {
    Scene scene(place, ScenarioImages());
    RunOptions options = scene.Options(FaultyPixdimBinary());
    options.args.insert(options.args.begin(), "-j1");
    options.env = {{"PIXDIM_FAULT_AT", std::to_string(k)}, {"PIXDIM_FAULT_LOG", scene.log_path()}};
    Outcome o = scene.RunWith(options);
    ++figures.runs;
    std::string log = o.log;
    if (!log.empty() && log.back() == '\n') log.pop_back();
    SCOPED_TRACE("fault " + std::to_string(k) + ": " + log + "\nstderr: " + o.run.err);
    std::size_t space = log.find(' ');
    if (space == std::string::npos) {
      ADD_FAILURE() << "no fault log";
      break;
    }
    std::string op = log.substr(0, space);
    std::string path = log.substr(space + 1);
    if (op == "none") {
      EXPECT_EQ(o.run.status, 0);
      EXPECT_EQ(o.run.err, "");
      EXPECT_EQ(o.list, normal.list);
      EXPECT_EQ(o.backup, normal.backup);
      EXPECT_EQ(o.run.out, normal.run.out);
      EXPECT_EQ(path, std::to_string(k - 1));
      EXPECT_EQ(calls.size(), static_cast<std::size_t>(k - 1));
      break;
    }
    CheckFault(place, o, op, path, normal, references, figures);
    if (static_cast<std::size_t>(k) > calls.size()) {
      ADD_FAILURE() << "the serial run made more calls than its trace shows";
      break;
    }
    EXPECT_EQ(WithoutRandomPart(log), calls[static_cast<std::size_t>(k) - 1])
        << "the serial run made its calls in another order";
    CheckWithWorkers(place, calls, static_cast<std::size_t>(k), o);
    if (::testing::Test::HasFatalFailure()) break;
  }
  return figures;
}

TEST(FaultInjection, EveryOperationFailingInTurnLosesNothing) {
  FaultFigures f = InjectEveryFault(Place::kNormal);
  std::cout << "[ figures  ] fault injection, list replaced by rename: " << f.runs << " runs, "
            << f.list_failures << " on the list's files, " << f.image_or_console
            << " on images or the console\n";
  ::testing::Test::RecordProperty("fault_injection_runs", f.runs);
  EXPECT_GT(f.list_failures, 20);
  EXPECT_EQ(f.restored, 0);
}

TEST(FaultInjection, EveryOperationFailingInTurnInPlaceRestoresTheList) {
  FaultFigures f = InjectEveryFault(Place::kInPlace);
  std::cout << "[ figures  ] fault injection, list rewritten in place: " << f.runs << " runs, "
            << f.list_failures << " on the list's files (" << f.restored
            << " restored from the backup), " << f.image_or_console
            << " on images or the console\n";
  ::testing::Test::RecordProperty("fault_injection_runs_in_place", f.runs);
  // A failed read of the backup and a failed write, flush and close of the
  // list at least.
  EXPECT_GE(f.restored, 4);
}

// The order of the operations that keep the list safe: the backup complete,
// flushed and in place (its directory flushed) before the new list is begun;
// the new list flushed before it replaces the list, and the directory
// flushed after. Each operation is listed as the faulty build logs it, with
// the random part of the run's own file names as "*".
TEST(FaultInjection, TheOperationsComeInTheirOrder) {
  const std::vector<std::string> beside = {
      "open .",
      "open LOCK",
      "lock LOCK",  // the list's directory, and the runs' lock
      "open FILES.LST",
      "open .",
      "open GIFS",
      "close .",  // the image directory
      "seek FILES.LST",
      "read FILES.LST",
      "read FILES.LST",
      "seek FILES.LST",  // line ends
      "open .FILES.LBK.pixdim-*",
      "chmod .FILES.LBK.pixdim-*",
      "seek FILES.LST",
      "read FILES.LST",
      "write .FILES.LBK.pixdim-*",
      "read FILES.LST",  // the backup, a copy of the list's bytes
      "fsync .FILES.LBK.pixdim-*",
      "rename FILES.LBK",
      "open .",
      "fsync .",
      "close .",
      "seek .FILES.LBK.pixdim-*",  // the backup, read back through its own descriptor
      "open .FILES.LST.pixdim-*",
      "chmod .FILES.LST.pixdim-*",
      "read .FILES.LBK.pixdim-*",
      "read .FILES.LBK.pixdim-*",  // the line after the entry's, read ahead: there is none
      "open SUNSET.GIF",
      "read SUNSET.GIF",
      "close SUNSET.GIF",
      "write .FILES.LST.pixdim-*",
      "fsync .FILES.LST.pixdim-*",
      "close .FILES.LST.pixdim-*",
      "close FILES.LST",
      "rename FILES.LST",
      "open .",
      "fsync .",
      "close .",
      "close .FILES.LBK.pixdim-*",
      "close LOCK",
      "close .",
      "close GIFS"};
  const std::vector<std::string> in_place = {
      "open .",
      "open LOCK",
      "lock LOCK",
      "open FILES.LST",
      "open .",
      "open GIFS",
      "close .",
      "seek FILES.LST",
      "read FILES.LST",
      "read FILES.LST",
      "seek FILES.LST",
      "open .FILES.LBK.pixdim-*",  // refused: the directory takes no new files
      "open FILES.LBK",
      "chmod FILES.LBK",
      "seek FILES.LBK",
      "truncate FILES.LBK",
      "seek FILES.LST",
      "read FILES.LST",
      "write FILES.LBK",
      "read FILES.LST",
      "fsync FILES.LBK",
      "seek FILES.LBK",
      "open .FILES.LST.pixdim-*",  // refused too
      "mark FILES.LST",
      "seek FILES.LST",
      "truncate FILES.LST",
      "read FILES.LBK",
      "read FILES.LBK",
      "open SUNSET.GIF",
      "read SUNSET.GIF",
      "close SUNSET.GIF",
      "write FILES.LST",
      "fsync FILES.LST",
      "unmark FILES.LST",
      "close FILES.LST",
      "close FILES.LBK",
      "close LOCK",
      "close .",
      "close GIFS"};
  struct Case {
    const char* what;
    Place place;
    const std::vector<std::string>& operations;
  };
  const Case cases[] = {{"beside the list", Place::kNormal, beside},
                        {"in place", Place::kInPlace, in_place}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(c.place, {{"SUNSET.GIF", GifHeader(640, 480, 0xF7)}},
                Entry("SUNSET.GIF", "Sunset") + "\r\n");
    const std::string trace = scene.bbs() + "/../trace.log";
    WriteFile(trace, "");
    ::chmod(trace.c_str(), 0666);
    RunOptions options = scene.Options(FaultyPixdimBinary());
    options.args.push_back("-j1");  // the serial run: images probed in turn, a line read ahead
    options.env = {{"PIXDIM_FAULT_TRACE", trace}};
    Outcome o = scene.RunWith(options);
    ASSERT_EQ(o.run.status, 0) << o.run.err;
    std::vector<std::string> logged;
    std::istringstream lines(ReadFile(trace));
    for (std::string line; std::getline(lines, line);) {
      if (std::size_t at = line.find(".pixdim-"); at != std::string::npos) {
        line.replace(at + 8, std::string::npos, "*");
      }
      logged.push_back(line);
    }
    EXPECT_EQ(logged, c.operations);
  }
}

// ---------------------------------------------------------------------------
// A full disk, for real: a limit on the size of any file the run writes.

std::string PrintNames(const std::string& directory) {
  return ::testing::PrintToString(ListDirectory(directory));
}

bool OnlyTheListsFiles(const std::vector<std::string>& names) {
  return std::ranges::all_of(names, [](const std::string& name) {
    return name == "FILES.LST" || name == "FILES.LBK" || name == "GIFS";
  });
}

TEST(DiskFull, TheListSurvivesAFileSizeLimit) {
  const Outcome normal = Reference(Place::kNormal, ScenarioImages());
  const long long backup_size = static_cast<long long>(normal.backup.size());
  const long long new_size = static_cast<long long>(normal.list.size());
  ASSERT_GT(new_size, backup_size + 100);
  const std::string too_large = std::strerror(EFBIG);
  enum class Expect { kOriginal, kRestored };
  struct Case {
    const char* what;
    Place place;
    long long limit;
    std::string message;  // how standard error ends
    Expect list;
  };
  const long long between = (backup_size + new_size) / 2;
  const Case cases[] = {
      {"the new list does not fit", Place::kNormal, between,
       "FILES.LST: cannot write the new list: " + too_large + "; FILES.LST is unchanged\n",
       Expect::kOriginal},
      {"the backup does not fit", Place::kNormal, backup_size / 2,
       "FILES.LBK: cannot write the backup: " + too_large + "; FILES.LST is unchanged\n",
       Expect::kOriginal},
      {"in place, the new list does not fit", Place::kInPlace, between,
       "FILES.LST: cannot write the new list: " + too_large +
           "; FILES.LST was restored from FILES.LBK\n",
       Expect::kRestored},
      {"in place, the backup does not fit", Place::kInPlace, backup_size / 2,
       "FILES.LBK: cannot write the backup: " + too_large + "; FILES.LST is unchanged\n",
       Expect::kOriginal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(c.place, ScenarioImages());
    RunOptions options = scene.Options();
    options.file_size_limit = c.limit;
    Outcome o = scene.RunWith(options);
    EXPECT_EQ(o.run.status, 1);
    EXPECT_TRUE(o.run.err.starts_with("pixdim: ")) << o.run.err;
    EXPECT_TRUE(o.run.err.ends_with(c.message)) << o.run.err;
    EXPECT_EQ(o.list, c.list == Expect::kOriginal ? ScenarioList() : normal.backup);
    if (c.limit > backup_size) {
      EXPECT_EQ(o.backup, normal.backup);
    }
    EXPECT_TRUE(OnlyTheListsFiles(o.names)) << ::testing::PrintToString(o.names);
  }
}

// ---------------------------------------------------------------------------
// Another run at the same moment.

std::string Snapshot(const std::string& directory) {
  std::string all;
  for (const std::string& name : ListDirectory(directory)) {
    all += name + "\n";
    if (name != "GIFS") all += ReadFile(directory + "/" + name) + "\n";
  }
  return all;
}

// The lock that counts is the one pixdim runs take on the list's directory:
// a reader that locks the list itself does not stop a run, and a run finds
// the directory locked by another and leaves everything alone.
TEST(Locking, OnlyAnotherRunsLockStopsARun) {
  {
    Scene scene(Place::kNormal, ScenarioImages());
    int fd = ::open((scene.bbs() + "/FILES.LST").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    Outcome o = scene.RunWith(scene.Options());
    ::close(fd);
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_EQ(o.list, Reference(Place::kNormal, ScenarioImages()).list);
  }
  Scene scene(Place::kNormal, ScenarioImages());
  WriteFile(scene.bbs() + "/FILES.LBK", kOldBackup);
  int fd = HoldRunsLock(scene.bbs());
  ASSERT_GE(fd, 0);
  const std::string before = Snapshot(scene.bbs());
  RunOptions options = scene.Options();
  options.args.push_back("--wait=0");
  Outcome o = scene.RunWith(options);
  ::close(fd);
  EXPECT_EQ(o.run.status, 1);
  EXPECT_EQ(o.run.err,
            "pixdim: FILES.LST: another pixdim run is working in this list's directory (it holds "
            "the directory's lock); FILES.LST is unchanged\n");
  EXPECT_EQ(o.run.out, "");
  EXPECT_EQ(Snapshot(scene.bbs()), before);
}

// A user's lock lives in a directory "pixdim" of his runtime directory, which
// must be his alone; what is not is refused, and a runtime directory that
// others may enter is passed over for the next place.
TEST(Locking, TheLocksDirectoryIsTheUsersAlone) {
  struct Case {
    const char* what;
    unsigned runtime_mode;
    std::function<void(const std::string& runtime)> plant;  // as root
    int status;
    std::string err;  // "%s" for the runtime directory
    bool lock_in_runtime;
  };
  const std::string nobody = "nobody (uid 65534)";
  const Case cases[] = {
      {"a runtime directory of his", 0700, [](const std::string&) {}, 0, "", true},
      {"a lock directory of root's in it", 0700,
       [](const std::string& runtime) { ::mkdir((runtime + "/pixdim").c_str(), 0700); }, 1,
       "pixdim: FILES.LST: cannot lock: the lock's directory %s/pixdim cannot be opened: " +
           std::string(std::strerror(EACCES)) + "; FILES.LST is unchanged\n",
       false},
      {"a lock directory that others may enter", 0700,
       [](const std::string& runtime) {
         ::mkdir((runtime + "/pixdim").c_str(), 0755);
         ::chown((runtime + "/pixdim").c_str(), 65534, 65534);
         ::chmod((runtime + "/pixdim").c_str(), 0755);
       },
       1,
       "pixdim: FILES.LST: cannot lock: the lock's directory %s/pixdim must belong to " + nobody +
           " and have mode 0700; remove it or make it so; FILES.LST is unchanged\n",
       false},
      {"a link as the lock directory", 0700,
       [](const std::string& runtime) {
         ::mkdir((runtime + "/elsewhere").c_str(), 0700);
         ::chown((runtime + "/elsewhere").c_str(), 65534, 65534);
         ::symlink("elsewhere", (runtime + "/pixdim").c_str());
         ::lchown((runtime + "/pixdim").c_str(), 65534, 65534);
       },
       1,
       "pixdim: FILES.LST: cannot lock: the lock's directory %s/pixdim is not a directory; "
       "remove it, so that the lock can be made; FILES.LST is unchanged\n",
       false},
      {"a runtime directory that others may enter", 0755, [](const std::string&) {}, 0, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string area = dir / "area";
    const std::string runtime = dir / "runtime";
    MakeDirectory(area);
    ::chmod(area.c_str(), 0777);
    WriteFile(area + "/FILES.LST", Entry("SUNSET.GIF", "Sunset") + "\r\n");
    ::chmod((area + "/FILES.LST").c_str(), 0666);
    MakeDirectory(runtime);
    ::chown(runtime.c_str(), 65534, 65534);
    ::chmod(runtime.c_str(), c.runtime_mode);
    c.plant(runtime);
    RunOptions options;
    options.cwd = area;
    options.args = {"-q", "files.lst"};
    options.unprivileged = true;
    options.env = {{"XDG_RUNTIME_DIR", runtime}};
    RunResult r = pixdim::testing::Run(options);
    std::string err = c.err;
    if (std::size_t at = err.find("%s"); at != std::string::npos) err.replace(at, 2, runtime);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, err);
    struct stat st {};
    ASSERT_EQ(::stat(area.c_str(), &st), 0);
    const std::string lock = std::to_string(st.st_dev) + "-" + std::to_string(st.st_ino) + ".lock";
    EXPECT_EQ(PathExists(runtime + "/pixdim/" + lock), c.lock_in_runtime);
  }
}

// The list size for runs that are caught in the middle.
int LargeListLines() { return BuiltWithSanitizers() ? 40000 : 200000; }

// What the normal binary makes of the large list.
struct LargeReference {
  std::string original;
  std::string list;
  std::string backup;
};

const LargeReference& Large() {
  static const LargeReference* reference = [] {
    TempDir dir;
    auto* r = new LargeReference;
    r->original = WriteLargeList(dir.path(), LargeListLines());
    RunResult run = RunPixdim(dir.path(), {"files.lst", "gifs"});
    EXPECT_EQ(run.status, 0) << run.err;
    r->list = ReadFile(dir / "FILES.LST");
    r->backup = ReadFile(dir / "FILES.LBK");
    return r;
  }();
  return *reference;
}

// The lock is the directory's: a run on another list of the same directory
// is kept off too.
TEST(Locking, ASecondRunAtTheSameMomentTouchesNothing) {
  TempDir dir;
  WriteLargeList(dir.path(), LargeListLines());
  WriteFile(dir / "OTHER.LST", kOldBackup);
  RunOptions options;
  options.cwd = dir.path();
  options.args = {"files.lst", "gifs"};
  Child first(options);
  ASSERT_TRUE(WaitForFileSize(dir / "FILES.LBK", 1, first));
  // Stopped while it holds the lock, the first run stays in the middle.
  ASSERT_TRUE(first.Stop());
  const std::string before = Snapshot(dir.path());
  RunOptions no_wait = options;
  no_wait.args.push_back("--wait=0");
  RunResult second = pixdim::testing::Run(no_wait);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err,
            "pixdim: FILES.LST: another pixdim run is working in this list's directory (it holds "
            "the directory's lock); FILES.LST is unchanged\n");
  RunOptions other = options;
  other.args = {"other.lst", "gifs", "--wait", "1"};
  const auto start = std::chrono::steady_clock::now();
  RunResult third = pixdim::testing::Run(other);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_EQ(third.status, 1);
  EXPECT_EQ(third.err,
            "pixdim: OTHER.LST: another pixdim run is working in this list's directory (it still "
            "held the directory's lock after 1 second); OTHER.LST is unchanged\n");
  EXPECT_EQ(Difference(Snapshot(dir.path()), before), "");
  // A run that waits long enough goes on once the first is done.
  RunOptions waiting = options;
  waiting.args = {"other.lst", "gifs", "--wait=60"};
  Child waiter(waiting);
  ::usleep(200 * 1000);
  EXPECT_FALSE(waiter.Ended()) << "it did not wait";
  if (!RunsTestCommand(waiting)) {
    // A termination request ends a wait at once. (Wine ends its process by
    // the signal itself.)
    Child stopped(waiting);
    ::usleep(200 * 1000);
    stopped.Signal(SIGTERM);
    const auto signalled = std::chrono::steady_clock::now();
    RunResult ended = stopped.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(2));
    EXPECT_EQ(ended.status, 128 + SIGTERM);
    EXPECT_EQ(ended.err,
              "pixdim: OTHER.LST: stopped by a termination signal while waiting for the lock; "
              "OTHER.LST is unchanged\n");
  }
  first.Signal(SIGCONT);
  RunResult r = first.Wait();
  EXPECT_EQ(r.status, 0) << r.err;
  RunResult waited = waiter.Wait();
  EXPECT_EQ(waited.status, 0) << waited.err;
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"), Large().list), "");
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LBK"), Large().backup), "");
}

// ---------------------------------------------------------------------------
// Signals.

TEST(Signals, AClosedOutputPipeStopsOnlyTheConsole) {
  std::string list;
  for (int i = 0; i < 3000; ++i)
    list += Entry("M" + std::to_string(10000 + i) + ".GIF", "Gone") + "\r\n";
  const Outcome normal = Reference(Place::kNormal, ScenarioImages(), list);
  // More than the console holds back, so that it writes during the run.
  ASSERT_GT(normal.run.out.size(), 64U * 1024U);
  Scene scene(Place::kNormal, ScenarioImages(), list);
  RunOptions options = scene.Options();
  options.stdout_closed_pipe = true;
  Outcome o = scene.RunWith(options);
  EXPECT_FALSE(o.run.signaled);
  EXPECT_EQ(o.run.status, 0);
  EXPECT_EQ(o.run.err, "");
  EXPECT_EQ(o.list, normal.list);
  EXPECT_EQ(o.backup, normal.backup);
}

// Stops the child once `ready` holds. False when it ended first.
bool StopWhen(Child& child, const std::function<bool()>& ready) {
  while (!ready()) {
    if (child.Ended()) return false;
    ::usleep(100);
  }
  return child.Stop();
}

// True once a file of the run's, ".NAME.pixdim-...", holds bytes.
bool TemporaryUnderWay(const std::string& directory, const std::string& name) {
  for (const std::string& entry : ListDirectory(directory)) {
    struct stat st {};
    if (entry.starts_with("." + name + ".pixdim-") &&
        ::stat((directory + "/" + entry).c_str(), &st) == 0 && st.st_size > 0) {
      return true;
    }
  }
  return false;
}

bool Marked(const std::string& path) {
  return ::getxattr(path.c_str(), "user.pixdim.incomplete", nullptr, 0) >= 0;
}

RunOptions LargeRun(const std::string& directory, bool unprivileged) {
  RunOptions options;
  options.cwd = directory;
  options.args = {"files.lst", "gifs"};
  options.unprivileged = unprivileged;
  return options;
}

// Where the list is replaced by rename, a termination request or an
// interrupt (Ctrl-C) ends the run at once: the files it made are removed, the
// list and the backup are as they were (or the backup complete), and the run
// ends by the signal (status 130 for SIGINT).
TEST(Signals, TerminationEndsARunAtOnceAndCleanly) {
  struct Case {
    const char* what;
    int signal;
    const char* file;      // the run's file under way when the signal comes
    bool backup_complete;  // the new backup is surely in place by then
  };
  const Case cases[] = {
      {"SIGTERM while the backup is written", SIGTERM, "FILES.LBK", false},
      {"SIGHUP while the backup is written", SIGHUP, "FILES.LBK", false},
      {"SIGINT while the backup is written", SIGINT, "FILES.LBK", false},
      {"SIGTERM while the new list is written", SIGTERM, "FILES.LST", true},
      {"SIGINT while the new list is written", SIGINT, "FILES.LST", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string original = WriteLargeList(dir.path(), LargeListLines());
    WriteFile(dir / "FILES.LBK", kOldBackup);
    Child child(LargeRun(dir.path(), false));
    ASSERT_TRUE(StopWhen(child, [&] { return TemporaryUnderWay(dir.path(), c.file); }))
        << "the run ended too soon";
    child.Signal(c.signal);
    child.Signal(SIGCONT);
    RunResult r = child.Wait();
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.status, 128 + c.signal) << r.err;
    EXPECT_EQ(r.err,
              "pixdim: FILES.LST: stopped by a termination signal; FILES.LST is unchanged\n");
    EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"), original), "");
    // The backup is copied in large blocks: caught while it was written, it
    // may be complete and in place before the stop takes effect, never partial.
    const std::string backup = ReadFile(dir / "FILES.LBK");
    if (c.backup_complete || backup != kOldBackup) {
      EXPECT_EQ(Difference(backup, Large().backup), "");
    }
    EXPECT_TRUE(OnlyTheListsFiles(ListDirectory(dir.path()))) << PrintNames(dir.path());
  }
}

// Rewritten in place, the list is only in the backup until it is complete:
// termination waits for that, and then ends the run by the signal.
TEST(Signals, TerminationWaitsWhileTheListIsRewrittenInPlace) {
  TempDir dir;
  std::string bbs = dir / "bbs";
  MakeDirectory(bbs);
  WriteLargeList(bbs, LargeListLines());
  MakeInPlace(bbs);
  Child child(LargeRun(bbs, true));
  ASSERT_TRUE(StopWhen(child, [&] { return Marked(bbs + "/FILES.LST"); }))
      << "the run ended too soon";
  child.Signal(SIGTERM);
  child.Signal(SIGCONT);
  RunResult r = child.Wait();
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Difference(ReadFile(bbs + "/FILES.LST"), Large().list), "");
  EXPECT_EQ(Difference(ReadFile(bbs + "/FILES.LBK"), Large().backup), "");
  EXPECT_FALSE(Marked(bbs + "/FILES.LST"));
  EXPECT_TRUE(OnlyTheListsFiles(ListDirectory(bbs)));
}

// SIGQUIT and a closed pipe's SIGPIPE have no effect on a run.
TEST(Signals, QuitAndPipeSignalsHaveNoEffect) {
  {
    TempDir dir;
    WriteLargeList(dir.path(), LargeListLines());
    Child child(LargeRun(dir.path(), false));
    ASSERT_TRUE(StopWhen(child, [&] { return TemporaryUnderWay(dir.path(), "FILES.LST"); }))
        << "the run ended too soon";
    child.Signal(SIGQUIT);
    child.Signal(SIGPIPE);
    child.Signal(SIGCONT);
    RunResult r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"), Large().list), "");
  }
  {
    // A stream of them while the run goes on.
    TempDir dir;
    WriteLargeList(dir.path(), LargeListLines());
    RunOptions options;
    options.cwd = dir.path();
    options.args = {"files.lst", "gifs"};
    Child child(options);
    ASSERT_TRUE(WaitForFileSize(dir / "FILES.LBK", 1, child));
    while (!child.Ended()) {
      child.Signal(SIGQUIT);
      child.Signal(SIGPIPE);
      ::usleep(200);
    }
    RunResult r = child.Wait();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"), Large().list), "");
  }
}

// ---------------------------------------------------------------------------
// Every failure says what became of the list.

// One failure of each kind, its whole line: the message, then what became of
// the list, from the one place that words it.
TEST(Failures, EveryLineSaysWhatBecameOfTheList) {
  const std::string missing = std::strerror(ENOENT);
  const std::string is_dir = std::strerror(EISDIR);
  const std::string not_dir = std::strerror(ENOTDIR);
  const std::string list = Entry("SUNSET.GIF", "Sunset") + "\r\n";
  struct Case {
    const char* what;
    std::function<void(const std::string& bbs)> setup;
    std::vector<std::string> args;
    std::string err;
  };
  auto none = [](const std::string&) {};
  const Case cases[] = {
      {"no such list",
       none,
       {"filse.lst", "gifs"},
       "pixdim: FILSE.LST: no such list; nothing was created\n"},
      {"no such list, but its backup",
       [](const std::string& bbs) { WriteFile(bbs + "/FILSE.LBK", kOldBackup); },
       {"filse.lst"},
       "pixdim: FILSE.LST: no such list, but its backup FILSE.LBK is there (to put the list "
       "back, copy FILSE.LBK to FILSE.LST); nothing was created\n"},
      {"no such list, but one moved aside",
       [](const std::string& bbs) { WriteFile(bbs + "/FILSE.LST.pixdim-old", kOldBackup); },
       {"filse.lst"},
       "pixdim: FILSE.LST: no such list, but FILSE.LST.pixdim-old is there and may be it; rename "
       "it back and run again; nothing was created\n"},
      {"a list in a missing directory",
       none,
       {"nodir/files.lst"},
       "pixdim: NODIR: cannot open: " + missing + "; nothing was changed\n"},
      {"a list that is a directory",
       [](const std::string& bbs) { MakeDirectory(bbs + "/LISTS"); },
       {"lists"},
       "pixdim: LISTS: cannot open: " + is_dir + "; nothing was changed\n"},
      {"a list whose dangling link leads nowhere",
       [](const std::string& bbs) {
         ASSERT_EQ(::symlink("nowhere/FILES.LST", (bbs + "/LINK.LST").c_str()), 0);
       },
       {"link.lst"},
       "pixdim: nowhere: cannot open: " + missing + "; nothing was changed\n"},
      {"no image directory",
       none,
       {"files.lst", "nosuch"},
       "pixdim: NOSUCH: cannot open the image directory: " + missing +
           "; FILES.LST is unchanged\n"},
      {"an image directory that is a file",
       none,
       {"files.lst", "gifs/sunset.gif"},
       "pixdim: GIFS/SUNSET.GIF: cannot open the image directory: " + not_dir +
           "; FILES.LST is unchanged\n"},
      {"an image directory word /X naming nothing",
       none,
       {"files.lst", "/x"},
       "pixdim: /X: cannot open the image directory: " + missing + "; FILES.LST is unchanged\n"},
      {"LF line ends",
       [](const std::string& bbs) {
         WriteFile(bbs + "/FILES.LST",
                   Entry("SUNSET.GIF", "Sunset") + "\n" + Entry("A", "B") + "\n");
       },
       {"files.lst"},
       "pixdim: FILES.LST: lines end in LF only; convert the list to CR LF line ends (for example "
       "with unix2dos) and run again; FILES.LST is unchanged\n"},
      {"LF and CR LF line ends",
       [](const std::string& bbs) {
         WriteFile(bbs + "/FILES.LST",
                   Entry("SUNSET.GIF", "Sunset") + "\n" + Entry("A", "B") + "\r\n");
       },
       {"files.lst"},
       "pixdim: FILES.LST: some lines end in LF alone and others in CR LF, and an LF alone ends "
       "no line here; convert the list to CR LF line ends (for example with unix2dos, which "
       "leaves CR LF as it is) and run again; FILES.LST is unchanged\n"},
      {"a list that would be its own backup",
       [](const std::string& bbs) { WriteFile(bbs + "/FILES.LBK", kOldBackup); },
       {"files.lbk"},
       "pixdim: FILES.LBK: the list would be its own backup; rename the list; FILES.LBK is "
       "unchanged\n"},
      {"a read-only list",
       [](const std::string& bbs) { ::chmod((bbs + "/FILES.LST").c_str(), 0444); },
       {"files.lst"},
       "pixdim: FILES.LST: cannot open for writing: the file is read-only; FILES.LST is "
       "unchanged\n"},
      {"a backup name that is a directory",
       [](const std::string& bbs) { MakeDirectory(bbs + "/FILES.LBK"); },
       {"files.lst"},
       "pixdim: FILES.LBK: the backup's name is held by a directory of root (uid 0), which is "
       "not replaced; move it away and run again; FILES.LST is unchanged\n"},
      {"another run at work in the directory",
       [](const std::string&) {},
       {"--wait=0", "files.lst"},
       "pixdim: FILES.LST: another pixdim run is working in this list's directory (it holds the "
       "directory's lock); FILES.LST is unchanged\n"},
  };
  for (const Case& c : cases) {
    for (bool dry_run : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dry_run ? ", dry run" : ""));
      // The lock is a real run's only, and a dry run creates no backup.
      const bool locked = std::string(c.what).starts_with("another run");
      if (dry_run && locked) continue;
      Scene scene(Place::kNormal, ScenarioImages(), list);
      c.setup(scene.bbs());
      int lock = -1;
      if (locked) {
        lock = HoldRunsLock(scene.bbs());
        ASSERT_GE(lock, 0);
      }
      // A file the run made and removed again changes no contents.
      const std::string before = TreeContents(scene.bbs());
      RunOptions options = scene.Options();
      options.args = c.args;
      if (dry_run) options.args.insert(options.args.begin(), "-n");
      Outcome o = scene.RunWith(options);
      if (lock >= 0) ::close(lock);
      EXPECT_EQ(o.run.status, 1);
      EXPECT_EQ(o.run.out, "");
      EXPECT_EQ(o.run.err, c.err);
      EXPECT_EQ(TreeContents(scene.bbs()), before);
    }
  }
}

// A list that another program replaces while the run writes the new one is
// left as that program made it; what the run read is in the backup.
TEST(Failures, AListReplacedDuringTheRunIsLeftAlone) {
  TempDir dir;
  const std::string original = WriteLargeList(dir.path(), LargeListLines());
  Child child(LargeRun(dir.path(), false));
  ASSERT_TRUE(StopWhen(child, [&] { return TemporaryUnderWay(dir.path(), "FILES.LST"); }))
      << "the run ended too soon";
  const std::string replacement = Continuation("Written by another program") + "\r\n";
  WriteFile(dir / "OTHER", replacement);
  ASSERT_EQ(::rename((dir / "OTHER").c_str(), (dir / "FILES.LST").c_str()), 0);
  child.Signal(SIGCONT);
  RunResult r = child.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "pixdim: FILES.LST: the list was replaced during the run; nothing was renamed; "
            "FILES.LST is left as the other program made it, and what this run read is in "
            "FILES.LBK\n");
  EXPECT_EQ(ReadFile(dir / "FILES.LST"), replacement);
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LBK"), original), "");
  EXPECT_TRUE(OnlyTheListsFiles(ListDirectory(dir.path()))) << PrintNames(dir.path());
}

// ---------------------------------------------------------------------------
// Files that refuse access.

struct FileState {
  std::string bytes;
  unsigned mode = 0;
  uid_t owner = 0;
};

FileState StateOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Not a FIFO's: opening it would wait for a writer.
  std::string bytes = S_ISREG(st.st_mode) ? ReadFile(path) : "";
  return FileState{bytes, static_cast<unsigned>(st.st_mode) & 07777U, st.st_uid};
}

TEST(RefusedAccess, StatusMessageAndFiles) {
  const Outcome normal = Reference(Place::kNormal, ScenarioImages());
  enum class ListAfter { kOriginal, kNew };
  enum class BackupAfter { kAsBefore, kNew };
  struct Case {
    const char* what;
    Place place;
    bool unprivileged;
    std::function<void(const std::string& bbs)> setup;
    int status;
    std::string err;
    ListAfter list;
    BackupAfter backup;
  };
  const std::string denied = std::strerror(EACCES);
  const Case cases[] = {
      {"a read-only list", Place::kNormal, true,
       [](const std::string& bbs) { ::chmod((bbs + "/FILES.LST").c_str(), 0444); }, 1,
       "pixdim: FILES.LST: cannot open for writing: " + denied + "; FILES.LST is unchanged\n",
       ListAfter::kOriginal, BackupAfter::kAsBefore},
      {"a read-only list, as root", Place::kNormal, false,
       [](const std::string& bbs) { ::chmod((bbs + "/FILES.LST").c_str(), 0444); }, 1,
       "pixdim: FILES.LST: cannot open for writing: the file is read-only; FILES.LST is "
       "unchanged\n",
       ListAfter::kOriginal, BackupAfter::kAsBefore},
      {"a directory that takes no new files", Place::kInPlace, true, [](const std::string&) {}, 0,
       "", ListAfter::kNew, BackupAfter::kNew},
      {"a directory that takes no new files, and no backup yet", Place::kInPlace, true,
       [](const std::string& bbs) { ::unlink((bbs + "/FILES.LBK").c_str()); }, 1,
       "pixdim: FILES.LBK: cannot create the backup: " + denied + "; FILES.LST is unchanged\n",
       ListAfter::kOriginal, BackupAfter::kAsBefore},
      // The backup is always a new file put in place of the old name.
      {"an old read-only backup in the way", Place::kNormal, true,
       [](const std::string& bbs) {
         WriteFile(bbs + "/FILES.LBK", kOldBackup);
         ::chmod((bbs + "/FILES.LBK").c_str(), 0444);
         EXPECT_EQ(::chown((bbs + "/FILES.LST").c_str(), kNobody, kNobody), 0);
       },
       0, "", ListAfter::kNew, BackupAfter::kNew},
      {"a backup name that is a FIFO", Place::kNormal, false,
       [](const std::string& bbs) { EXPECT_EQ(::mkfifo((bbs + "/FILES.LBK").c_str(), 0666), 0); },
       0, "", ListAfter::kNew, BackupAfter::kNew},
      {"a backup name that is a directory", Place::kNormal, false,
       [](const std::string& bbs) { MakeDirectory(bbs + "/FILES.LBK"); }, 1,
       "pixdim: FILES.LBK: the backup's name is held by a directory of root (uid 0), which is "
       "not replaced; move it away and run again; FILES.LST is unchanged\n",
       ListAfter::kOriginal, BackupAfter::kAsBefore},
      {"a backup name that is a directory, for a user", Place::kNormal, true,
       [](const std::string& bbs) {
         MakeDirectory(bbs + "/FILES.LBK");
         ::chmod((bbs + "/FILES.LST").c_str(), 0666);
       },
       1,
       "pixdim: FILES.LBK: the backup's name is held by a directory of root (uid 0), which is "
       "not replaced; move it away and run again; FILES.LST is unchanged\n",
       ListAfter::kOriginal, BackupAfter::kAsBefore},
      // Names an older run used, or that others could plant, are no obstacle:
      // the run's own files have names no one can know beforehand.
      {"a FIFO by the old temporary name", Place::kNormal, false,
       [](const std::string& bbs) { EXPECT_EQ(::mkfifo((bbs + "/" + kTemp).c_str(), 0666), 0); }, 0,
       "", ListAfter::kNew, BackupAfter::kNew},
      {"a directory by the old temporary name", Place::kNormal, false,
       [](const std::string& bbs) { MakeDirectory(bbs + "/" + kTemp); }, 0, "", ListAfter::kNew,
       BackupAfter::kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene scene(c.place, ScenarioImages());
    c.setup(scene.bbs());
    const FileState list_before = StateOf(scene.bbs() + "/FILES.LST");
    const FileState backup_before = StateOf(scene.bbs() + "/FILES.LBK");
    struct stat before {};
    ::lstat((scene.bbs() + "/FILES.LST").c_str(), &before);
    const std::vector<std::string> names_before = ListDirectory(scene.bbs());
    RunOptions options = scene.Options();
    options.unprivileged = c.unprivileged;
    Outcome o = scene.RunWith(options);
    EXPECT_EQ(o.run.status, c.status);
    EXPECT_EQ(o.run.err, c.err);
    const FileState list_after = StateOf(scene.bbs() + "/FILES.LST");
    EXPECT_EQ(list_after.mode, list_before.mode);
    EXPECT_EQ(list_after.owner, list_before.owner);
    if (c.list == ListAfter::kOriginal) {
      EXPECT_EQ(list_after.bytes, list_before.bytes);
    } else {
      EXPECT_EQ(list_after.bytes, normal.list);
      EXPECT_EQ(o.run.out, normal.run.out);
    }
    // Rewritten in place, the list stays the file it was.
    struct stat after {};
    ::lstat((scene.bbs() + "/FILES.LST").c_str(), &after);
    if (c.place == Place::kInPlace) {
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    const FileState backup_after = StateOf(scene.bbs() + "/FILES.LBK");
    if (c.backup == BackupAfter::kNew) {
      EXPECT_EQ(backup_after.bytes, normal.backup);
      EXPECT_EQ(backup_after.mode, list_before.mode) << "the backup has the list's access";
      EXPECT_EQ(backup_after.owner, list_before.owner);
    } else {
      EXPECT_EQ(backup_after.bytes, backup_before.bytes);
      EXPECT_EQ(backup_after.mode, backup_before.mode);
    }
    std::vector<std::string> names_after = ListDirectory(scene.bbs());
    std::erase(names_after, "FILES.LBK");
    std::vector<std::string> names_expected = names_before;
    std::erase(names_expected, "FILES.LBK");
    EXPECT_EQ(names_after, names_expected) << "a file was left behind or removed";
  }
}

}  // namespace
}  // namespace pixdim::testing

// Failures of every kind during a run: every file operation failing in turn,
// a full disk, a locked list, a closed output pipe, termination signals, and
// files that refuse access. Whatever happens, the list holds its original
// bytes or the complete new list, or is restored from the backup, and every
// failure is reported as one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e.h"
#include "support/process.h"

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

class Scene {
 public:
  Scene(Place place, const Images& images, const std::string& list = ScenarioList())
      : place_(place), list_(list), images_(images) {
    MakeDirectory(bbs());
    MakeDirectory(bbs() + "/GIFS");
    WriteFile(bbs() + "/FILES.LST", list_);
    for (const auto& [name, bytes] : images_) WriteFile(bbs() + "/GIFS/" + name, bytes);
    if (place_ == Place::kInPlace) {
      WriteFile(bbs() + "/FILES.LBK", kOldBackup);
      for (const char* name : {"/FILES.LST", "/FILES.LBK"}) {
        EXPECT_EQ(::chown((bbs() + name).c_str(), kNobody, kNobody), 0);
        ::chmod((bbs() + name).c_str(), 0644);
      }
      ::chmod(bbs().c_str(), 0755);
      ::chmod((bbs() + "/GIFS").c_str(), 0755);
    }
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
    if (o.has_backup) o.backup = ReadFile(bbs() + "/FILES.LBK");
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

bool EndsWith(const std::string& text, std::string_view end) { return text.ends_with(end); }

// ---------------------------------------------------------------------------
// Every file operation failing in turn.

struct FaultFigures {
  int runs = 0;
  int list_failures = 0;
  int restored = 0;
  int image_or_console = 0;
};

// The image directory as the image names it after a failure of `op` on it:
// a failed open is a missing file, a failed read one that is not a GIF.
Images ImagesAfterFault(const std::string& op, const std::string& image) {
  Images images = ScenarioImages();
  if (op == "open") images.erase(image);
  if (op == "read") images[image].clear();
  return images;
}

void CheckFault(Place place, long k, const Outcome& o, const std::string& op,
                const std::string& path, const Outcome& normal,
                std::map<std::string, Outcome>& references, FaultFigures& figures) {
  const std::string original = ScenarioList();
  EXPECT_TRUE(o.images_intact) << "an image was changed";
  for (const std::string& name : o.names) {
    EXPECT_TRUE(name == "FILES.LST" || name == "FILES.LBK" || name == "GIFS")
        << "left behind: " << name;
  }

  Images images = ScenarioImages();
  if (path == "<stdout>") {
    ++figures.image_or_console;
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.list, normal.list);
    EXPECT_EQ(o.backup, normal.backup);
    EXPECT_TRUE(normal.run.out.starts_with(o.run.out)) << o.run.out;
    return;
  }
  if (images.count(path) != 0) {
    ++figures.image_or_console;
    std::string key = op + " " + path;
    if (references.count(key) == 0)
      references.emplace(key, Reference(place, ImagesAfterFault(op, path)));
    const Outcome& expected = references.at(key);
    EXPECT_EQ(o.run.status, 0);
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.list, expected.list);
    EXPECT_EQ(o.backup, expected.backup);
    EXPECT_EQ(o.run.out, expected.run.out);
    return;
  }
  ASSERT_TRUE(path == "FILES.LST" || path == "FILES.LBK" || path.find('/') != std::string::npos)
      << "a failure on an unknown file";
  if (k == 1) {
    // The check that the list can be opened at all: the usage screen, as for
    // a name that cannot be opened.
    EXPECT_EQ(o.run.status, 0);
    EXPECT_NE(o.run.out.find("Usage:"), std::string::npos) << o.run.out;
    EXPECT_EQ(o.run.err, "");
    EXPECT_EQ(o.list, original);
    EXPECT_EQ(o.has_backup, place == Place::kInPlace);
    if (place == Place::kInPlace) {
      EXPECT_EQ(o.backup, kOldBackup);
    }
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
    EXPECT_TRUE(EndsWith(err, "; FILES.LST is unchanged\n")) << err;
  } else if (place == Place::kInPlace && o.list == normal.backup) {
    ++figures.restored;
    EXPECT_TRUE(EndsWith(err, "; FILES.LST was restored from FILES.LBK\n")) << err;
  } else if (o.list == normal.list) {
    EXPECT_NE(err.find("the new list is in place"), std::string::npos) << err;
  } else {
    EXPECT_TRUE(EndsWith(err, "; the original list is in FILES.LBK\n")) << err;
    EXPECT_EQ(o.backup, normal.backup);
  }
  EXPECT_TRUE(o.backup == normal.backup || o.list == original)
      << "neither the list nor its backup holds the original lines";
}

FaultFigures InjectEveryFault(Place place) {
  FaultFigures figures;
  const Outcome normal = Reference(place, ScenarioImages());
  std::map<std::string, Outcome> references;
  for (long k = 1; k < 10000; ++k) {
    Scene scene(place, ScenarioImages());
    RunOptions options = scene.Options(FaultyPixdimBinary());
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
      break;
    }
    CheckFault(place, k, o, op, path, normal, references, figures);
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

}  // namespace
}  // namespace pixdim::testing

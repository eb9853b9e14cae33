// The decoders on real pictures that nobody here wrote: those that the
// machine's packages installed, and others made from some of them by
// ImageMagick, netpbm and libwebp's tools, each at several depths. Nothing
// is kept: the files are found, or made in a temporary directory, when the
// test runs, and what each holds is asked of `identify` and `file` (and of
// netpbm's ilbmtoppm, as ImageMagick reads no ILBM) at the same time.
//
// PIXDIM_PICTURE_DIRS, a list of directories separated by ":", replaces the
// directories searched; PIXDIM_PICTURE_MOST=N takes up to N files of each
// format instead of 300; PIXDIM_PICTURE_LIST=1 prints every file with what
// the decoders and the tools found.
#include "support/picture_corpus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "probe/picture_detector.h"
#include "probe/picture_format.h"
#include "probe/picture_tag.h"
#include "support/picture_sources.h"
#include "support/temp_files.h"

namespace pixdim {
namespace {

std::string Describe(const Detection& d) {
  switch (d.outcome) {
    case Detected::kNoFormat:
      return "no format";
    case Detected::kInvalid:
      return "invalid " + std::string(FormatName(d.format));
    case Detected::kPicture:
      return std::string(FormatName(d.format)) + " " +
             FormatPictureTag(d.picture.width, d.picture.height, d.picture.colours);
    case Detected::kReadFailed:
      return "read failed: " + d.failure.reason();
  }
  return "?";
}

std::string Describe(const testing::ExpectedPicture& e) {
  if (!e.format) return "unknown";
  return std::string(FormatName(*e.format)) + " " +
         FormatPictureTag(e.picture.width, e.picture.height, e.picture.colours);
}

struct Tally {
  std::map<std::string, unsigned> agreed;  // by format
  std::vector<std::string> unread;         // the tools could not tell
  std::vector<std::string> disagreements;
  std::vector<unsigned> jpeg_blocks;
};

void Check(const std::vector<std::string>& paths, Tally* tally) {
  const testing::ToolViews views = testing::AskTools(paths);
  for (const std::string& path : paths) {
    testing::ExpectedPicture expected = testing::FromTools(path, views);
    testing::FileSource source(path);
    ASSERT_TRUE(source.opened()) << path;
    const std::string name = std::filesystem::path(path).filename().string();
    Detection d = DetectPicture(source, FormatSet::All(), name);
    if (std::getenv("PIXDIM_PICTURE_LIST") != nullptr) {
      std::cout << "[ corpus   ]   " << path << ": " << Describe(d) << " in " << d.reads.blocks
                << " blocks; the tools " << Describe(expected) << "\n";
    }
    if (!expected.format) {
      tally->unread.push_back(path + " (" + Describe(d) + "; " + expected.said + ")");
      continue;
    }
    if (d.outcome == Detected::kPicture && d.format == *expected.format &&
        d.picture == expected.picture) {
      ++tally->agreed[std::string(FormatName(d.format))];
      if (d.format == PictureFormat::kJpeg) tally->jpeg_blocks.push_back(d.reads.blocks);
    } else {
      tally->disagreements.push_back(path + ": " + Describe(d) + ", the tools " +
                                     Describe(expected) + " (" + expected.said + ")");
    }
  }
}

void Report(const std::string& what, const Tally& tally) {
  std::cout << "[ corpus   ] " << what << ":";
  for (const auto& [format, count] : tally.agreed) std::cout << " " << format << " " << count;
  std::cout << "; the tools could not tell " << tally.unread.size() << ", disagreements "
            << tally.disagreements.size() << "\n";
  for (const std::string& u : tally.unread) std::cout << "[ corpus   ]   unread: " << u << "\n";
  if (!tally.jpeg_blocks.empty()) {
    unsigned most = 0;
    double sum = 0;
    for (unsigned b : tally.jpeg_blocks) {
      most = std::max(most, b);
      sum += b;
    }
    std::printf(
        "[ corpus   ] JPEG blocks of 4 KiB read: %.3f a file on average, %u at most (%zu files)\n",
        sum / static_cast<double>(tally.jpeg_blocks.size()), most, tally.jpeg_blocks.size());
    std::fflush(stdout);
  }
  for (const std::string& d : tally.disagreements) ADD_FAILURE() << d;
}

TEST(PictureCorpus, InstalledPictures) {
  std::string missing;
  if (!testing::ToolsPresent(&missing)) GTEST_SKIP() << "not installed: " << missing;
  std::map<std::string, std::vector<std::string>> found = testing::InstalledPictures();
  std::vector<std::string> paths;
  for (const auto& [kind, list] : found) paths.insert(paths.end(), list.begin(), list.end());
  if (paths.empty()) GTEST_SKIP() << "no pictures installed under the directories searched";
  Tally tally;
  Check(paths, &tally);
  Report("installed pictures", tally);
}

// Made from a few installed pictures: each tool's output at the depths and
// layouts it writes. Extensions in three cases, as names on disk come.
TEST(PictureCorpus, MadePictures) {
  std::string missing;
  if (!testing::ToolsPresent(&missing)) GTEST_SKIP() << "not installed: " << missing;
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::vector<std::string> failures;
  std::string none;
  const std::vector<std::string> made = testing::MakePictures(dir.path(), &failures, &none);
  if (!none.empty()) GTEST_SKIP() << none;
  for (const std::string& f : failures) ADD_FAILURE() << "a tool failed: " << f;
  Tally tally;
  Check(made, &tally);
  Report("made pictures", tally);
  EXPECT_TRUE(tally.unread.empty()) << "every picture made can be told by the tools";
}

}  // namespace
}  // namespace pixdim

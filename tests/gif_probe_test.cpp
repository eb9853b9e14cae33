#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "host/host.h"
#include "probe/image_probe.h"
#include "probe/picture_tag.h"
#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"
#include "text/console.h"

namespace pixdim {
namespace {

using ::testing::PrintToString;

// The first six bytes given, then width, height and the packed byte, then
// the two bytes that end the logical screen descriptor.
std::string Gif(std::string_view first_six, unsigned char w0, unsigned char w1, unsigned char h0,
                unsigned char h1, unsigned char packed) {
  std::string bytes(first_six);
  for (unsigned char b : {w0, w1, h0, h1, packed}) bytes += static_cast<char>(b);
  return bytes + std::string(2, '\0');
}

// 640 x 480 with 256 colours, as in the Part's worked example.
const std::string kSunset = Gif("GIF89a", 0x80, 0x02, 0xE0, 0x01, 0xF7);

TEST(GifProbeTest, TagFromHeader) {
  struct Case {
    std::string header;
    std::optional<std::string> tag;
  };
  const Case cases[] = {
      {kSunset, "[640x480x256]"},
      {Gif("GIF87a", 0x40, 0x01, 0xC8, 0x00, 0x80), "[320x200x2]"},    // the flag alone: 2
      {Gif("GIF87a", 0x40, 0x01, 0xC8, 0x00, 0x07), "[320x200x256]"},  // no flag: still 256
      {Gif("GIF87a", 0x40, 0x01, 0xC8, 0x00, 0x03), "[320x200x16]"},
      {Gif("GIF87a", 0x40, 0x01, 0xC8, 0x00, 0xF8), "[320x200x2]"},
      {Gif("GIF89a", 0x40, 0x9C, 0x01, 0x00, 0x00), "[40000x1x2]"},
      {Gif("GIF89a", 0x00, 0x00, 0x00, 0x00, 0x00), "[0x0x2]"},
      {Gif("GIF89a", 0xFF, 0xFF, 0xFF, 0xFF, 0x07), "[65535x65535x256]"},
      // CR, LF and 0x1A are numbers here, nothing more.
      {Gif("GIF89a", 0x0D, 0x0A, 0x1A, 0x0D, 0x01), "[2573x3354x4]"},
      {Gif("GIFxyz", 0x02, 0x00, 0x03, 0x00, 0x00), "[2x3x2]"},
      {Gif(std::string("GIF\0\0\0", 6), 0x02, 0x00, 0x03, 0x00, 0x00), "[2x3x2]"},
      {Gif("GIF89a", 0x02, 0x00, 0x03, 0x00, 0x00).substr(0, 11), "[2x3x2]"},
      {Gif("GIF89a", 0x02, 0x00, 0x03, 0x00, 0x00) + "trailing data", "[2x3x2]"},
      {Gif("gif89a", 0x80, 0x02, 0xE0, 0x01, 0xF7), std::nullopt},
      {Gif("Gif89a", 0x80, 0x02, 0xE0, 0x01, 0xF7), std::nullopt},
      {Gif("GIG89a", 0x80, 0x02, 0xE0, 0x01, 0xF7), std::nullopt},
      {Gif(" GIF89", 0x80, 0x02, 0xE0, 0x01, 0xF7), std::nullopt},
      {"PK\x03\x04 not an image at all", std::nullopt},
      {kSunset.substr(0, 10), std::nullopt},  // fewer than 11 bytes
      {"GIF89a", std::nullopt},
      {"GIF", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TagFromHeader(c.header), c.tag) << "TagFromHeader(" << PrintToString(c.header) << ")";
  }
}

TEST(GifProbeTest, FormatResolutionTag) {
  EXPECT_EQ(FormatResolutionTag(640, 480, 8), "[640x480x256]");
  EXPECT_EQ(FormatResolutionTag(0, 0, 1), "[0x0x2]");
  EXPECT_EQ(FormatResolutionTag(65535, 65535, 8), "[65535x65535x256]");
  const char* colours[] = {"2", "4", "8", "16", "32", "64", "128", "256"};
  for (unsigned bits = 1; bits <= 8; ++bits) {
    EXPECT_EQ(FormatResolutionTag(320, 200, bits),
              "[320x200x" + std::string(colours[bits - 1]) + "]")
        << "colour bits " << bits;
  }
}

struct Probed {
  std::string outcome;  // NotOpened, NotGif, IsGif, or what went wrong
  std::string tag;
  std::string out;  // what the probe printed
};

const char* NameOf(ProbeOutcome outcome) {
  switch (outcome) {
    case ProbeOutcome::kNotOpened:
      return "NotOpened";
    case ProbeOutcome::kNotPicture:
      return "NotGif";
    case ProbeOutcome::kPicture:
      return "IsGif";
  }
  return "?";
}

// Probes `name` in `folder` in a child, so that a probe that blocks fails
// instead of hanging the test. An image left open shows in the outcome as
// "+left-open".
Probed ProbeInChild(const std::string& folder, const std::string& name) {
  testing::ChildOutcome child = testing::InChild(
      [&](std::string& reply) {
        host::Resolver resolver;
        std::shared_ptr<host::Directory> directory;
        if (!resolver.OpenDirectory(folder, &directory).ok()) {
          reply = "NotOpened ";  // no folder: nothing opens
          return 0;
        }
        host::ImageFolder images(directory, resolver.ListingOf(*directory));
        const int free_before = ::dup(STDIN_FILENO);
        ::close(free_before);
        ProbeResult r = FolderProbe(images).Probe(name);
        // The image must be closed again: the lowest free descriptor is the same.
        const int free_after = ::dup(STDIN_FILENO);
        reply = std::string(NameOf(r.outcome)) + (free_after == free_before ? "" : "+left-open") +
                " " + r.tag;
        return 0;
      },
      false, 5);
  if (child.status == -2) return {"blocked", "", child.out};
  if (child.status != 0) return {"child failed", "", child.out};
  std::size_t space = child.reply.find(' ');
  return {child.reply.substr(0, space),
          space == std::string::npos ? "" : child.reply.substr(space + 1), child.out};
}

// An image folder GIFS beside a GIF that lies outside it.
class ProbeGifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    folder_ = dir_ / "GIFS";
    ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
    testing::WriteFile(dir_ / "OUTSIDE.GIF", Gif("GIF89a", 9, 0, 9, 0, 0));
    Put("NAME.GIF", kSunset);
    Put("ARC.ZIP", "PK\x03\x04 an archive, not an image");
    Put("SHORT.GIF", kSunset.substr(0, 8));
    Put("EMPTY.GIF", "");
    Put("LOWER.GIF", Gif("gif89a", 0x80, 0x02, 0xE0, 0x01, 0xF7));
    Put("RAW.GIF", Gif("GIF89a", 0x0D, 0x0A, 0x1A, 0x0D, 0x01));
    Put("ODD.GIF", Gif("GIFxyz", 0x02, 0x00, 0x03, 0x00, 0x00));
    Put("sunset.gif", Gif("GIF87a", 0x40, 0x01, 0xC8, 0x00, 0x03));
    Put("Both.gif", Gif("GIF89a", 1, 0, 1, 0, 0));
    Put("both.GIF", Gif("GIF89a", 2, 0, 2, 0, 0));
    Put("Pic.gif", Gif("GIF89a", 3, 0, 3, 0, 0));
    Put("PIC.GIF", Gif("GIF89a", 4, 0, 4, 0, 0));
    Put("pic.gif", Gif("GIF89a", 5, 0, 5, 0, 0));
    // Names that a host accepts but the probe must never open.
    Put("C:NAME.GIF", kSunset);
    Put("BACK\\SLASH.GIF", kSunset);
    // The separator in every part of a name the probe tests in words.
    for (const char* name :
         {"A:", "ABCDEFG\\", "ABCDEFGH:IJ", "LONGNAME.GI\\", "ABCDEFGHIJKLMNO:"}) {
      Put(name, kSunset);
    }
    ASSERT_EQ(::mkdir((folder_ + "/SUB").c_str(), 0755), 0);
    Put("SUB/IN.GIF", kSunset);
    ASSERT_EQ(::mkdir((folder_ + "/DIR.GIF").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((folder_ + "/PIPE.GIF").c_str(), 0666), 0);
    ASSERT_EQ(::symlink("NAME.GIF", (folder_ + "/LINK.GIF").c_str()), 0);
    ASSERT_EQ(::symlink("NOWHERE.GIF", (folder_ + "/DANGLING.GIF").c_str()), 0);
  }

  void Put(const std::string& name, std::string_view bytes) {
    testing::WriteFile(folder_ + "/" + name, bytes);
  }

  testing::TempDir dir_;
  std::string folder_;
};

TEST_F(ProbeGifTest, Outcomes) {
  struct Case {
    std::string name;
    std::string outcome;
    std::string tag;
  };
  const Case cases[] = {
      {"NAME.GIF", "IsGif", "[640x480x256]"},
      {"RAW.GIF", "IsGif", "[2573x3354x4]"},
      {"ODD.GIF", "IsGif", "[2x3x2]"},
      {"LINK.GIF", "IsGif", "[640x480x256]"},
      // Names in another case.
      {"SUNSET.GIF", "IsGif", "[320x200x16]"},
      {"name.gif", "IsGif", "[640x480x256]"},
      {"BOTH.GIF", "IsGif", "[1x1x2]"},  // Both.gif comes before both.GIF in byte order
      {"pic.gif", "IsGif", "[5x5x2]"},   // an exact match wins
      {"Pic.gif", "IsGif", "[3x3x2]"},
      {"PIC.GIF", "IsGif", "[4x4x2]"},
      {"pIC.gif", "IsGif", "[4x4x2]"},
      {"ARC.ZIP", "NotGif", ""},
      {"SHORT.GIF", "NotGif", ""},
      {"EMPTY.GIF", "NotGif", ""},
      {"LOWER.GIF", "NotGif", ""},
      {"LOST.GIF", "NotOpened", ""},
      {"DANGLING.GIF", "NotOpened", ""},
      {"DIR.GIF", "NotOpened", ""},
      {"SUB", "NotOpened", ""},
      // Names that could reach outside the folder are not opened at all.
      {"../OUTSIDE.GIF", "NotOpened", ""},
      {"..\\OUTSIDE.GIF", "NotOpened", ""},
      {"SUB/IN.GIF", "NotOpened", ""},
      {"SUB\\IN.GIF", "NotOpened", ""},
      {"C:NAME.GIF", "NotOpened", ""},
      {"BACK\\SLASH.GIF", "NotOpened", ""},
      {"A:", "NotOpened", ""},
      {"ABCDEFG\\", "NotOpened", ""},
      {"ABCDEFGH:IJ", "NotOpened", ""},
      {"LONGNAME.GI\\", "NotOpened", ""},
      {"ABCDEFGHIJKLMNO:", "NotOpened", ""},
      {".", "NotOpened", ""},
      {"..", "NotOpened", ""},
  };
  for (const Case& c : cases) {
    Probed p = ProbeInChild(folder_, c.name);
    EXPECT_EQ(p.outcome, c.outcome) << "ProbeGif of " << PrintToString(c.name);
    EXPECT_EQ(p.tag, c.tag) << "ProbeGif of " << PrintToString(c.name);
    EXPECT_EQ(p.out, "") << "the probe prints nothing: " << PrintToString(c.name);
  }
  std::ifstream image(folder_ + "/NAME.GIF", std::ios::binary);
  std::ostringstream bytes;
  bytes << image.rdbuf();
  EXPECT_EQ(bytes.str(), kSunset) << "the image was changed";
}

TEST_F(ProbeGifTest, AFifoDoesNotBlock) {
  Probed p = ProbeInChild(folder_, "PIPE.GIF");
  EXPECT_TRUE(p.outcome == "NotGif" || p.outcome == "NotOpened") << p.outcome;
}

TEST(ProbeGifMissingFolderTest, NothingOpens) {
  testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  Probed p = ProbeInChild(dir / "NOWHERE", "NAME.GIF");
  EXPECT_EQ(p.outcome, "NotOpened");
}

}  // namespace
}  // namespace pixdim

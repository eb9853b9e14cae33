// Pictures beyond GIF, end to end: what -a and --formats tag, the lines they
// print and the summary's counts, and that a run without them is a GIF run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/picture_headers.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

using namespace pictures;  // NOLINT(google-build-using-namespace): the builders read as a table

// An entry of the standard layout: the name in 14 columns, size and date,
// the description from column 35.
std::string Entry(const std::string& name, const std::string& description) {
  std::string line = name;
  line.resize(14, ' ');
  return line + "123456  01-02-93    " + description;
}

struct Image {
  std::string name;   // on disk and in the list
  std::string bytes;  // none: no file
  std::string all;    // the entry's description after a run with -a, or the message
  std::string gif;    // the same after a run with GIF alone
};

const std::string kTga = Tga(0, 2, 0, 0, 0, 640, 480, 24);

// A file of each format, in the order of the list; the message after the
// image's path for those left untagged.
const std::vector<Image>& Images() {
  static const std::vector<Image> images = {
      {"A.GIF", Gif(640, 480, 0xF7), "[640x480x256] a", "[640x480x256] a"},
      {"B.PNG", Png(800, 600, 8, 2), "[800x600x16M] b", " is not a valid GIF."},
      {"C.PNG", Png(32, 32, 4, 3), "[32x32x16] c", " is not a valid GIF."},
      // Told by its bytes, whatever its name.
      {"PHOTO.DAT", Jpeg(Sof(0xC0, 8, 480, 640, 3)), "[640x480x16M] photo", " is not a valid GIF."},
      {"GREY.JPG", Jpeg(Sof(0xC2, 8, 200, 320, 1)), "[320x200x256] grey", " is not a valid GIF."},
      {"D.BMP", Bmp(40, 320, -200, 16), "[320x200x65536] d", " is not a valid GIF."},
      {"E.PCX", Pcx(1, 4, 0, 0, 639, 349, 80), "[640x350x16] e", " is not a valid GIF."},
      {"F.IFF", Form(Bmhd(320, 200, 6) + Camg(0x800) + kCmap + kBody), "[320x200x4096] f",
       " is not a valid GIF."},
      {"G.LBM", Form(Bmhd(320, 256, 8) + Camg(0x800) + kCmap + kBody), "[320x256x256K] g",
       " is not a valid GIF."},
      {"H.TGA", kTga, "[640x480x16M] h", " is not a valid GIF."},
      {"map.tga", Tga(1, 1, 0, 200, 24, 320, 200, 8), "[320x200x200] map", " is not a valid GIF."},
      // A TGA has no signature: only its name lets it be tried.
      {"TGA.DAT", kTga, " is not a valid picture.", " is not a valid GIF."},
      {"W.WEBP", Riff(Vp8l(100, 50)), "[100x50x16M] w", " is not a valid GIF."},
      // Started like a format, but cut short or inconsistent.
      {"CUT.PNG", Png(800, 600, 8, 2).substr(0, 20), " is not a valid PNG.",
       " is not a valid GIF."},
      {"ZERO.JPG", Jpeg(Sof(0xC0, 8, 0, 640, 3)), " is not a valid JPEG.", " is not a valid GIF."},
      {"CUT.GIF", Gif(640, 480, 0xF7).substr(0, 8), " is not a valid GIF.", " is not a valid GIF."},
      {"ARC.ZIP", std::string("PK\3\4", 4) + std::string(100, 'z'), " is not a valid picture.",
       " is not a valid GIF."},
      {"LOST.GIF", "", " is not a valid file name.", " is not a valid file name."},
  };
  return images;
}

struct Outcome {
  std::string list;
  std::string out;
};

// Lays out the images and a list of them, runs pixdim with `options` and
// says what it should have made of it, the descriptions from `which`.
void RunAndCheck(const std::vector<std::string>& options, std::string Image::*which,
                 const std::string& summary) {
  TempDir dir;
  MakeDirectory(dir / "GIFS");
  std::string list;
  std::string expected_list;
  std::string expected_out;
  for (const Image& image : Images()) {
    if (!image.bytes.empty()) WriteFile(dir / ("GIFS/" + image.name), image.bytes);
    std::string description = image.name.substr(0, image.name.find('.'));
    for (char& c : description) c = static_cast<char>(c | 0x20);
    list += Entry(image.name, description) + "\r\n";
    const std::string& result = image.*which;
    if (result.starts_with("[")) {
      expected_list += Entry(image.name, result) + "\r\n";
    } else {
      expected_list += Entry(image.name, description) + "\r\n";
      expected_out += ShownImage("GIFS", image.name) + result + "\n";
    }
  }
  WriteFile(dir / "FILES.LST", list);
  std::vector<std::string> args = options;
  args.insert(args.end(), {"-v", "-j1", "files.lst", "gifs"});
  RunResult r = RunPixdim(dir.path(), args);
  NormaliseConsoleLineEnds(&r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, expected_out + summary + "\n");
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"), expected_list + TaglineLine()), "");
}

TEST(Formats, AllFormatsTagsEveryFormatByItsBytes) {
  for (const char* option :
       {"-a", "--all-formats", "--formats=gif,png,jpg,bmp,pcx,ilbm,tga,webp"}) {
    SCOPED_TRACE(option);
    RunAndCheck({option}, &Image::all,
                "FILES.LST: 12 tagged (GIF 1, PNG 2, JPEG 2, BMP 1, PCX 1, ILBM 2, WebP 1, "
                "TGA 2), 0 already tagged, 5 not a picture (invalid: GIF 1, PNG 1, JPEG 1), "
                "1 not opened, 0 not tagged (layout), 0 carried lines written; backup FILES.LBK");
  }
}

TEST(Formats, WithoutTheOptionOnlyGifsAreTagged) {
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--formats", "GIF"}}) {
    SCOPED_TRACE(options.empty() ? "no option" : "--formats GIF");
    RunAndCheck(options, &Image::gif,
                "FILES.LST: 1 tagged, 0 already tagged, 16 not GIF, 1 not opened, 0 not tagged "
                "(layout), 0 carried lines written; backup FILES.LBK");
  }
}

// Formats not asked for are not pictures, whatever they hold.
TEST(Formats, OnlyTheFormatsListedAreTagged) {
  TempDir dir;
  MakeDirectory(dir / "GIFS");
  WriteFile(dir / "GIFS/A.GIF", Gif(640, 480, 0xF7));
  WriteFile(dir / "GIFS/B.PNG", Png(800, 600, 1, 0));
  WriteFile(dir / "GIFS/C.JPG", Jpeg(Sof(0xC0, 8, 480, 640, 3)));
  WriteFile(dir / "FILES.LST", Entry("A.GIF", "a") + "\r\n" + Entry("B.PNG", "b") + "\r\n" +
                                   Entry("C.JPG", "c") + "\r\n");
  RunResult r = RunPixdim(dir.path(), {"--formats", "png,jpeg", "-v", "files.lst", "gifs"});
  NormaliseConsoleLineEnds(&r);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, ShownImage("GIFS", "A.GIF") +
                       " is not a valid picture.\n"
                       "FILES.LST: 2 tagged (PNG 1, JPEG 1), 0 already tagged, 1 not a picture, "
                       "0 not opened, 0 not tagged (layout), 0 carried lines written; backup "
                       "FILES.LBK\n");
  EXPECT_EQ(Difference(ReadFile(dir / "FILES.LST"),
                       Entry("A.GIF", "a") + "\r\n" + Entry("B.PNG", "[800x600x2] b") + "\r\n" +
                           Entry("C.JPG", "[640x480x16M] c") + "\r\n" + TaglineLine()),
            "");
}

}  // namespace
}  // namespace pixdim::testing

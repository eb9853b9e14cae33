// Real pictures that nobody here wrote, gathered when a test runs: those
// that the machine's packages installed, and others made from some of them
// by ImageMagick, netpbm and libwebp's tools, each at several depths; and
// what `identify` and `file` (and netpbm's ilbmtoppm, as ImageMagick reads
// no ILBM) say each holds, asked at the same time. Nothing is kept.
//
// PIXDIM_PICTURE_DIRS, a list of directories separated by ":", replaces the
// directories searched; PIXDIM_PICTURE_MOST=N takes up to N files of each
// format instead of 300.
#ifndef PIXDIM_TESTS_SUPPORT_PICTURE_CORPUS_H_
#define PIXDIM_TESTS_SUPPORT_PICTURE_CORPUS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "probe/picture_format.h"
#include "support/processes.h"

namespace pixdim::testing {

// The tools by their Debian paths: /usr/local/bin may hold stand-ins of the
// same names that are not the tools. ImageMagick's are checked to be it.
// Empty for a tool that is not there.
struct PictureTools {
  std::string identify;
  std::string convert;
  std::string file;
  std::string ilbmtoppm;
  std::string ppmtopcx;
  std::string ppmtoilbm;
  std::string pamtotga;
  std::string ppmtobmp;
  std::string cwebp;
  std::string gif2webp;
};
const PictureTools& TheTools();
// False, with the missing ones named in *missing, unless all are there.
bool ToolsPresent(std::string* missing);
RunResult RunTool(const std::string& binary, std::vector<std::string> args);

// What the tools say a file holds.
struct ExpectedPicture {
  std::optional<PictureFormat> format;  // none: not a picture the tools read
  Picture picture;
  std::string said;  // what they said, for messages
};

struct IdentifyLine {
  std::string magick;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t page_width = 0;
  std::uint32_t page_height = 0;
  std::string colorspace;
  std::string png_depth;
  std::string png_type;
};

// identify and file, once for many files: for each path, the line that
// identify gave for its first image and what file said.
struct ToolViews {
  std::map<std::string, IdentifyLine> identify;
  std::map<std::string, std::string> file;
};
ToolViews AskTools(const std::vector<std::string>& paths);

// The format, size and colours by the tag's rule, from the fields the tools
// give: identify tells the format, the size and (for PNG) the header's own
// depth and colour type; file tells a JPEG's components, a BMP's bits, a
// PCX's bits and planes and a TGA's colour map. identify's count of the
// colours used is not the rule's and is not asked for.
ExpectedPicture FromTools(const std::string& path, const ToolViews& views);

// Installed pictures by their names' extensions ("PNG", "JPEG", ...), at most
// PIXDIM_PICTURE_MOST of each, spread evenly over the sorted list so that the
// choice is the same on every run on the same machine.
std::map<std::string, std::vector<std::string>> InstalledPictures();

// Makes pictures in `directory` (which exists) from a few installed ones:
// each tool's output at the depths and layouts it writes, TGA names in three
// cases. Returns the paths of those made; a tool that failed is named in
// *failures. None, with the reason in *none, when no installed picture is
// large enough to make others from. Needs every tool (ToolsPresent).
std::vector<std::string> MakePictures(const std::string& directory,
                                      std::vector<std::string>* failures, std::string* none);

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_PICTURE_CORPUS_H_

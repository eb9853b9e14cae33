/*
 * Builds a set of sample pictures on the running machine and works out, from independent
 * command-line tools, what each should be reported as. Paths come from a directory walk or from
 * converting a few of the pictures found; AskTools runs the tools over a whole list of paths, and
 * FromTools then turns the raw text for one path into a format, size and colour count. AskTools
 * must have been given a path before FromTools is asked about it. The tool locations are looked up
 * once and shared by everything here, so ToolsPresent should have passed before the rest is used.
 */
#include "support/picture_corpus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "probe/picture_tag.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

// An unset or empty variable means 300. Text that does not start with a number reads as 0, which
// leaves InstalledPictures with an empty list for each format it found.
std::size_t MostPerFormat() {
  const char* most = std::getenv("PIXDIM_PICTURE_MOST");
  if (most != nullptr && *most != '\0') return std::strtoul(most, nullptr, 10);
  return 300;
}

// The first candidate that can be executed wins, so the order of the list is the order of
// preference. With `imagemagick` set, a candidate must also name ImageMagick in its -version
// output, or the search moves on. An empty string means that none would do.
std::string Found(std::initializer_list<const char*> candidates, bool imagemagick = false) {
  for (const char* path : candidates) {
    if (::access(path, X_OK) != 0) continue;
    if (imagemagick && RunTool(path, {"-version"}).out.find("ImageMagick") == std::string::npos) {
      continue;
    }
    return path;
  }
  return "";
}

// 4 bits give 16 and 8 give 256. From 24 bits up the answer is kTrueColour, which also keeps the
// shift below the width of the type.
std::uint32_t PowerOfTwo(unsigned bits) {
  return bits >= 24 ? kTrueColour : std::uint32_t{1} << bits;
}

// Empty parts between separators are kept, but a separator at the very end adds no empty part
// after it: "a||" gives "a" and "". AskTools pads its fields for that reason.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The result points into `text`, so the string passed must outlive it; a temporary would leave the
// groups dangling. The result is empty when the pattern is not found, which is what callers test.
std::smatch Match(const std::string& text, const char* pattern) {
  std::smatch m;
  std::regex_search(text, m, std::regex(pattern));
  return m;
}

// Names that the tools take as they are: no "[", ":" or blank, which
// identify would read as a frame, a format or a second name.
bool PlainName(const std::string& path) {
  // The same limit keeps "|", tabs and line ends out of installed names, and AskTools splits the
  // tools' output on those.
  return path.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+-/") ==
         std::string::npos;
}

std::vector<std::string> SearchedDirectories() {
  const char* dirs = std::getenv("PIXDIM_PICTURE_DIRS");
  if (dirs != nullptr && *dirs != '\0') return Split(dirs, ':');
  return {"/usr/share", "/usr/lib", "/usr/local/share", "/usr/local/lib", "/opt"};
}

// Only plain digits are taken, at most ten of them, so stoull cannot throw. Empty text, as
// identify leaves in the PNG fields of other formats, gives nullopt rather than 0.
std::optional<std::uint32_t> Number(const std::string& text) {
  if (text.empty() || text.size() > 10 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(std::stoull(text));
}

}  // namespace

RunResult RunTool(const std::string& binary, std::vector<std::string> args) {
  RunOptions options;
  options.binary = binary;
  options.args = std::move(args);
  return Run(options);
}

const PictureTools& TheTools() {
  // The search runs on the first call only, since it starts processes to check ImageMagick's
  // version; later calls return the same object. A tool installed after that is not noticed by the
  // running test.
  static const PictureTools tools = [] {
    PictureTools t;
    t.identify = Found(
        {"/usr/bin/identify-im6.q16", "/usr/bin/identify-im7.q16", "/usr/bin/identify-im6"}, true);
    t.convert = Found(
        {"/usr/bin/convert-im6.q16", "/usr/bin/convert-im7.q16", "/usr/bin/convert-im6"}, true);
    t.file = Found({"/usr/bin/file"});
    t.ilbmtoppm = Found({"/usr/bin/ilbmtoppm"});
    t.ppmtopcx = Found({"/usr/bin/ppmtopcx"});
    t.ppmtoilbm = Found({"/usr/bin/ppmtoilbm"});
    t.pamtotga = Found({"/usr/bin/pamtotga"});
    t.ppmtobmp = Found({"/usr/bin/ppmtobmp"});
    t.cwebp = Found({"/usr/bin/cwebp"});
    t.gif2webp = Found({"/usr/bin/gif2webp"});
    return t;
  }();
  return tools;
}

ToolViews AskTools(const std::vector<std::string>& paths) {
  const PictureTools& tools = TheTools();
  ToolViews views;
  // Batches of 200 keep each command line bounded while starting two processes per batch instead
  // of two per file. The exit statuses are not looked at: a file that identify cannot read just
  // has no entry, and the lines for the others still count.
  for (std::size_t start = 0; start < paths.size(); start += 200) {
    const std::size_t end = std::min(paths.size(), start + 200);
    std::vector<std::string> args = {
        "-ping", "-format",
        "%i|%m|%w|%h|%W|%H|%[colorspace]|%[png:IHDR.bit-depth-orig]|%[png:IHDR.color-type-orig]\n"};
    // "[0]" asks for the first image only, so an animation gives one line. The name that %i prints
    // becomes the key, and FromTools looks it up by the plain path, without the "[0]".
    for (std::size_t i = start; i < end; ++i) args.push_back(paths[i] + "[0]");
    for (const std::string& line : Split(RunTool(tools.identify, args).out, '\n')) {
      std::vector<std::string> f = Split(line, '|');
      // Seven fields reach as far as the colour space. The two PNG fields may be blank, and Split
      // drops the last blank one, so the list is padded to nine before f[7] and f[8] are read.
      if (f.size() < 7) continue;
      f.resize(9);
      IdentifyLine l{f[1],
                     Number(f[2]).value_or(0),
                     Number(f[3]).value_or(0),
                     Number(f[4]).value_or(0),
                     Number(f[5]).value_or(0),
                     f[6],
                     f[7],
                     f[8]};
      // emplace keeps the first line given for a path, should there be more.
      views.identify.emplace(f[0], l);
    }
    // -N turns off the padding that lines up the answers and -F sets a tab as the separator, so
    // the first tab ends the name whatever the description holds.
    std::vector<std::string> file_args = {"-N", "-F", "\t"};
    for (std::size_t i = start; i < end; ++i) file_args.push_back(paths[i]);
    for (const std::string& line : Split(RunTool(tools.file, file_args).out, '\n')) {
      const std::size_t tab = line.find('\t');
      if (tab != std::string::npos) views.file[line.substr(0, tab)] = line.substr(tab + 1);
    }
  }
  return views;
}

// The number of colours by the tag's rule, from the fields the tools give:
// identify tells the format, the size and (for PNG) the header's own depth
// and colour type; file tells a JPEG's components, a BMP's bits, a PCX's
// bits and planes and a TGA's colour map. identify's count of the colours
// used is not the rule's and is not asked for.
ExpectedPicture FromTools(const std::string& path, const ToolViews& views) {
  // `format` stays unset on each early return, and `picture` then keeps its default, so a caller
  // must test `format` before using the size or colours. `said` is filled first so that a message
  // can still show what the tools answered.
  ExpectedPicture e;
  auto id = views.identify.find(path);
  auto fi = views.file.find(path);
  const std::string file_said = fi == views.file.end() ? "" : fi->second;
  e.said = "file: " + file_said;
  // This comes before the identify lookup because an ILBM has no line there, and the lookup would
  // return with no format.
  if (file_said.find("ILBM") != std::string::npos) {
    // ImageMagick reads no ILBM: netpbm says what it holds.
    const std::string verbose = RunTool(TheTools().ilbmtoppm, {"-verbose", path}).err;
    e.said += "; ilbmtoppm: " + verbose;
    std::smatch size = Match(verbose, R"(dimensions: (\d+)x(\d+))");
    if (size.empty()) return e;
    std::uint32_t colours = 0;
    std::smatch m;
    if (verbose.find("HAM6") != std::string::npos) {
      // The special modes are tested before the plain plane count, which would mislead: HAM6 has
      // six planes, or 64 by count, but reaches 16 levels for each of three channels, 4096. HAM8
      // reaches 64 levels for each, 262144, and EHB adds 32 half-bright colours to its 32.
      colours = 4096;
    } else if (verbose.find("HAM8") != std::string::npos) {
      colours = 262144;
    } else if (verbose.find("EHB") != std::string::npos) {
      colours = 64;
    } else if (verbose.find("deep") != std::string::npos) {
      colours = kTrueColour;
    } else if (!(m = Match(verbose, R"((\d+):(\d+):(\d+) direct color)")).empty()) {
      // The bits of the three channels are added: 4:4:4 makes 12 bits and 4096 colours, 8:8:8
      // makes 24 and so true colour.
      colours = PowerOfTwo(std::stoi(m[1]) + std::stoi(m[2]) + std::stoi(m[3]));
    } else if (!(m = Match(verbose, R"(input is an? (\d+)-plane ILBM)")).empty()) {
      colours = PowerOfTwo(std::stoi(m[1]));
    } else {
      return e;
    }
    e.format = PictureFormat::kIlbm;
    e.picture = {static_cast<std::uint32_t>(std::stoul(size[1])),
                 static_cast<std::uint32_t>(std::stoul(size[2])), colours};
    return e;
  }
  if (id == views.identify.end()) return e;
  const IdentifyLine& l = id->second;
  e.said = "identify: " + l.magick + " " + std::to_string(l.width) + "x" +
           std::to_string(l.height) + " page " + std::to_string(l.page_width) + "x" +
           std::to_string(l.page_height) + " " + l.colorspace + " depth " + l.png_depth + " type " +
           l.png_type + "; " + e.said;
  Picture p{l.width, l.height, 0};
  std::smatch m;
  // Left null for TGA and PCX, whose size is then identify's alone. A pattern set here must
  // capture the width first and the height second.
  const char* file_size = nullptr;  // where file tells the size too
  if (l.magick == "PNG") {
    std::optional<std::uint32_t> depth = Number(l.png_depth);
    std::optional<std::uint32_t> type = Number(l.png_type);
    if (!depth || !type) return e;
    // Types 2 and 6 are RGB without and with alpha, true colour at either depth. Grey and palette
    // types go by the header's depth: a 4-bit palette counts 16 and 16-bit grey counts 65536,
    // however many colours are used.
    p.colours = *type == 2 || *type == 6 ? kTrueColour : PowerOfTwo(*depth);
    e.format = PictureFormat::kPng;
    file_size = R"(image data, (\d+) x (\d+),)";
  } else if (l.magick == "JPEG") {
    m = Match(file_said, R"(components (\d+))");
    if (m.empty()) return e;
    const int components = std::stoi(m[1]);
    // One component is grey, three are colour and four are CMYK or similar; other counts have no
    // expected answer.
    if (components != 1 && components != 3 && components != 4) return e;
    p.colours = components == 1 ? 256 : kTrueColour;
    e.format = PictureFormat::kJpeg;
    file_size = R"(precision \d+, (\d+)x(\d+),)";
  } else if (l.magick.starts_with("BMP")) {
    // The third number is the bits per pixel. The height may carry a minus sign, which marks rows
    // stored from the top down. The prefix test above lets in BMP2 and BMP3 as well as BMP.
    m = Match(file_said, R"(\d+ x -?\d+ x (\d+))");
    if (m.empty()) return e;
    const int bits = std::stoi(m[1]);
    p.colours = bits <= 8 ? PowerOfTwo(bits) : bits == 16 ? 65536 : kTrueColour;
    e.format = PictureFormat::kBmp;
    file_size = R"((\d+) x (-?\d+) x \d+)";
  } else if (l.magick == "GIF") {
    // The logical screen, and the colours as the GIF probe reads them.
    p = {l.page_width, l.page_height, 0};
    std::ifstream in(path, std::ios::binary);
    char header[11] = {};
    in.read(header, sizeof header);
    // Eleven bytes hold the six of the signature, the four of the screen size and the packed byte
    // with the colour table's size. gcount passes on only what was read, so a shorter file is not
    // filled out with zeros.
    std::optional<std::string> tag = TagFromHeader(std::string_view(header, in.gcount()));
    if (!tag) return e;
    // The last number in the tag is the colours, so a tag ending in "x16]" gives 16.
    m = Match(*tag, R"(x(\d+)\]$)");
    p.colours = static_cast<std::uint32_t>(std::stoul(m[1]));
    e.format = PictureFormat::kGif;
    file_size = R"(version \w+, (\d+) x (\d+))";
  } else if (l.magick == "WEBP") {
    // The page size is used because the first frame of an animation can be smaller than the
    // canvas. The colours do not depend on the file.
    p = {l.page_width, l.page_height, kTrueColour};  // the canvas
    e.format = PictureFormat::kWebp;
    file_size = R"(encoding, (\d+)x(\d+),)";
  } else if (l.magick == "TGA") {
    // A colour map's stated length is the count, even when it is not a power of two. Without a
    // map, grey counts 256, and colour goes by depth: up to 16 bits gives 32768, five bits for
    // each channel, and more gives true colour.
    if (!(m = Match(file_said, R"(Map \((\d+)\))")).empty()) {
      p.colours = static_cast<std::uint32_t>(std::stoul(m[1]));
    } else if (file_said.find("Mono") != std::string::npos) {
      p.colours = 256;
    } else if (!(m = Match(file_said, R"(RGBA? .*\d+ x \d+ x (\d+))")).empty()) {
      const int depth = std::stoi(m[1]);
      p.colours = depth <= 16 ? 32768 : kTrueColour;
    } else {
      return e;
    }
    e.format = PictureFormat::kTga;
  } else if (l.magick == "PCX") {
    int bits = 0;
    int planes = 1;
    if (!(m = Match(file_said, R"((\d+) planes each of (\d+)-bit)")).empty()) {
      planes = std::stoi(m[1]);
      bits = std::stoi(m[2]);
    } else if (!(m = Match(file_said, R"((\d+)-bit colour)")).empty()) {
      bits = std::stoi(m[1]);
    } else {
      return e;
    }
    // Bits and planes multiply: four planes of one bit make 4 bits and 16 colours, three planes of
    // eight make 24 and true colour. A file described without planes counts as having one.
    p.colours = bits * planes <= 8 ? PowerOfTwo(bits * planes) : kTrueColour;
    e.format = PictureFormat::kPcx;
  } else {
    return e;
  }
  // file's own view of the size, where it gives one, must be identify's.
  if (file_size != nullptr && !(m = Match(file_said, file_size)).empty()) {
    const std::uint32_t w = static_cast<std::uint32_t>(std::stoul(m[1]));
    const std::uint32_t h = static_cast<std::uint32_t>(std::abs(std::stol(m[2])));
    if (w != p.width || h != p.height) {
      e.said += " [the tools disagree on the size]";
      // Dropping the format marks the picture as one without a settled answer, so a quarrel
      // between the tools is not taken for an error in the probe.
      e.format.reset();
      return e;
    }
  }
  e.picture = p;
  return e;
}

// Installed pictures by their names' extensions, at most MostPerFormat() of
// each, spread evenly over the sorted list so that the choice is the same
// on every run on the same machine.
std::map<std::string, std::vector<std::string>> InstalledPictures() {
  // The keys are in lower case because extensions are lowered before the lookup. The extension
  // only sorts files into lists; what a file really holds is for FromTools to say.
  const std::map<std::string, std::string> kinds = {
      {".png", "PNG"}, {".jpg", "JPEG"}, {".jpeg", "JPEG"}, {".jpe", "JPEG"},
      {".bmp", "BMP"}, {".gif", "GIF"},  {".webp", "WebP"}, {".pcx", "PCX"},
      {".tga", "TGA"}, {".iff", "ILBM"}, {".lbm", "ILBM"},  {".ilbm", "ILBM"}};
  std::map<std::string, std::vector<std::string>> found;
  for (const std::string& dir : SearchedDirectories()) {
    std::error_code ec;
    // A directory that does not exist sets `ec` at once and the loop body never runs. An error
    // from the tests on one entry does not end the walk, because increment sets `ec` afresh before
    // the condition reads it.
    for (auto it = std::filesystem::recursive_directory_iterator(
             dir, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      // is_regular_file follows links, so links need their own test; without it a picture with
      // several linked names would be taken several times.
      if (!it->is_regular_file(ec) || it->is_symlink(ec) || it->file_size(ec) == 0) continue;
      std::string extension = it->path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      auto kind = kinds.find(extension);
      const std::string path = it->path().string();
      if (kind != kinds.end() && PlainName(path)) found[kind->second].push_back(path);
    }
  }
  const std::size_t most = MostPerFormat();
  for (auto& [kind, paths] : found) {
    // The walk gives entries in no fixed order, so the spread below is repeatable only after
    // sorting.
    std::sort(paths.begin(), paths.end());
    if (paths.size() <= most) continue;
    std::vector<std::string> chosen;
    // Multiplying before dividing spreads the picks: 4 out of 10 paths takes indices 0, 2, 5 and
    // 7. As there are more paths than picks here, no index comes up twice.
    for (std::size_t i = 0; i < most; ++i) chosen.push_back(paths[i * paths.size() / most]);
    paths = chosen;
  }
  return found;
}

// Names are appended to *missing, and the result is whether it is empty, so it must be empty on
// entry. Two absent tools read as "file, cwebp (webp)".
bool ToolsPresent(std::string* missing) {
  const PictureTools& t = TheTools();
  const std::pair<const char*, const std::string*> needed[] = {
      {"identify (imagemagick)", &t.identify},
      {"convert (imagemagick)", &t.convert},
      {"file", &t.file},
      {"ilbmtoppm (netpbm)", &t.ilbmtoppm},
      {"ppmtopcx (netpbm)", &t.ppmtopcx},
      {"ppmtoilbm (netpbm)", &t.ppmtoilbm},
      {"pamtotga (netpbm)", &t.pamtotga},
      {"ppmtobmp (netpbm)", &t.ppmtobmp},
      {"cwebp (webp)", &t.cwebp},
      {"gif2webp (webp)", &t.gif2webp}};
  for (const auto& [name, path] : needed) {
    if (path->empty()) *missing += std::string(missing->empty() ? "" : ", ") + name;
  }
  return missing->empty();
}

std::vector<std::string> MakePictures(const std::string& directory,
                                      std::vector<std::string>* failures_out, std::string* none) {
  const PictureTools& t = TheTools();
  // Sources: pictures of some size, spread over the installed PNGs and
  // JPEGs.
  std::map<std::string, std::vector<std::string>> found = InstalledPictures();
  // operator[] makes an empty list for a format that was not found, so a machine with only PNGs or
  // only JPEGs works too.
  std::vector<std::string> candidates = found["PNG"];
  candidates.insert(candidates.end(), found["JPEG"].begin(), found["JPEG"].end());
  const ToolViews views = AskTools(candidates);
  std::vector<std::string> big;
  for (const std::string& c : candidates) {
    auto id = views.identify.find(c);
    // Pictures that identify could not read have no entry and are passed over here with the small
    // ones.
    if (id != views.identify.end() && id->second.width >= 48 && id->second.height >= 32) {
      big.push_back(c);
    }
  }
  if (big.empty()) {
    *none = "no installed picture of 48 by 32 or more to make others from";
    return {};
  }
  std::vector<std::string> sources;
  for (std::size_t i = 0; i < 3 && i < big.size(); ++i) {
    // With nine large pictures this takes indices 0, 3 and 6. PNGs come before JPEGs in the list,
    // so the spread can reach both.
    sources.push_back(big[i * big.size() / 3]);
  }

  std::vector<std::string> made;
  std::vector<std::string>& failures = *failures_out;
  const char* const cases[] = {"tga", "TGA", "Tga"};
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const std::string base = directory + "/s" + std::to_string(s);
    // A failure is noted and the work goes on. The output must be the last argument, because the
    // message names it from there. If an intermediate file fails, the steps that read it fail too
    // and add their own entries.
    auto convert = [&](std::vector<std::string> args) {
      RunResult r = RunTool(t.convert, args);
      if (r.status != 0) failures.push_back("convert " + args.back() + ": " + r.err);
    };
    // Flattened and not too large, and the same with fewer colours.
    convert({sources[s] + "[0]", "-background", "white", "-alpha", "remove", "-alpha", "off",
             "-resize", "320x240>", base + ".ppm"});
    for (const char* n : {"2", "4", "16", "64", "256"}) {
      convert({base + ".ppm", "+dither", "-colors", n, base + "_" + n + ".ppm"});
    }
    convert({base + ".ppm", "-colorspace", "Gray", base + "_grey.pgm"});
    convert({sources[s] + "[0]", "-resize", "320x240>", "-alpha", "set", base + "_alpha.png"});
    const std::string in = base + ".ppm";
    // Notes the name before any tool has run; the PathExists pass at the end removes those that
    // never appeared. The stem and extension together must be unique within a source, or one
    // sample overwrites another. The spelling of "tga" goes by the source's index, so all three
    // spellings need three sources.
    auto out = [&](const std::string& stem, const std::string& extension) {
      std::string name = base + "_" + stem + ".";
      name += std::string(extension == "tga" ? cases[s % 3] : extension.c_str());
      made.push_back(name);
      return name;
    };
    // Building this table already records every output through out(), but runs nothing. A prefix
    // such as "PNG8:" makes ImageMagick write that variant, whatever it would choose for the
    // colours. The two long comments push a JPEG's frame header far into the file, and 60000 bytes
    // still fit in one segment, whose length field has 16 bits.
    const std::vector<std::vector<std::string>> by_convert = {
        // PNG
        {in, "PNG24:" + out("rgb", "png")},
        {base + "_256.ppm", "PNG8:" + out("p8", "png")},
        {base + "_16.ppm", "PNG8:" + out("p4", "png")},
        {base + "_4.ppm", "PNG8:" + out("p2", "png")},
        {base + "_2.ppm", "-type", "bilevel", out("g1", "png")},
        {base + "_grey.pgm", "-depth", "16", out("g16", "png")},
        {in, "PNG48:" + out("rgb48", "png")},
        {base + "_alpha.png", "PNG64:" + out("rgba64", "png")},
        {base + "_alpha.png", "-colorspace", "Gray", "PNG:" + out("ga", "png")},
        // JPEG
        {in, out("baseline", "jpg")},
        {in, "-colorspace", "Gray", out("grey", "jpg")},
        {in, "-interlace", "Plane", out("progressive", "jpg")},
        {in, "-colorspace", "CMYK", out("cmyk", "jpg")},
        {in, "-sampling-factor", "2x2", "-quality", "95", out("sampled", "jpg")},
        {in, "-set", "comment", std::string(6000, 'c'), out("comment", "jpg")},
        {in, "-set", "comment", std::string(60000, 'c'), out("long_comment", "jpg")},
        // BMP
        {in, "BMP3:" + out("24", "bmp")},
        {base + "_256.ppm", "BMP3:" + out("8", "bmp")},
        {base + "_256.ppm", "-compress", "RLE", "BMP3:" + out("rle8", "bmp")},
        {base + "_16.ppm", "BMP3:" + out("4", "bmp")},
        {base + "_2.ppm", "-type", "bilevel", "BMP3:" + out("1", "bmp")},
        {base + "_alpha.png", "BMP:" + out("32", "bmp")},
        {in, "-define", "bmp:subtype=RGB565", "BMP:" + out("565", "bmp")},
        {in, "BMP2:" + out("os2", "bmp")},
        // GIF
        {base + "_2.ppm", out("2", "gif")},
        {base + "_16.ppm", out("16", "gif")},
        {base + "_256.ppm", out("256", "gif")},
        // TGA
        {in, out("rgb", "tga")},
        {base + "_alpha.png", out("rgba", "tga")},
        {base + "_16.ppm", "-type", "Palette", out("map", "tga")},
        {base + "_256.ppm", "-type", "Palette", "-compress", "RLE", out("map_rle", "tga")},
        {base + "_grey.pgm", out("grey", "tga")},
        {in, "-compress", "RLE", out("rgb_rle", "tga")},
        // PCX
        {in, "PCX:" + out("24", "pcx")},
        {base + "_16.ppm", "-type", "Palette", "PCX:" + out("8", "pcx")},
        // WebP, as ImageMagick writes it
        {in, "WEBP:" + out("im", "webp")},
    };
    // These must finish before the cwebp steps below, which read the _rgb.png made here.
    for (const std::vector<std::string>& args : by_convert) convert(args);
    // For tools that write the picture to standard output. Nothing is written after a failure, so
    // no partial file is left to be taken for a sample.
    auto to_file = [&](const std::string& tool, const std::vector<std::string>& args,
                       const std::string& path) {
      RunResult r = RunTool(tool, args);
      if (r.status != 0) {
        failures.push_back(tool + " " + path + ": " + r.err);
        return;
      }
      WriteFile(path, r.out);
    };
    // netpbm
    to_file(t.ppmtopcx, {base + "_2.ppm"}, out("nb1", "pcx"));
    to_file(t.ppmtopcx, {"-packed", base + "_4.ppm"}, out("nb2", "pcx"));
    to_file(t.ppmtopcx, {base + "_16.ppm"}, out("nb_planes", "pcx"));
    to_file(t.ppmtopcx, {"-8bit", base + "_16.ppm"}, out("nb8", "pcx"));
    to_file(t.ppmtopcx, {"-24bit", in}, out("nb24", "pcx"));
    to_file(t.ppmtoilbm, {base + "_2.ppm"}, out("1", "iff"));
    to_file(t.ppmtoilbm, {base + "_16.ppm"}, out("4", "iff"));
    // 64 colours need six planes. The next line stores 16 colours in eight planes, where the
    // expected count follows the planes and is 256, not 16.
    to_file(t.ppmtoilbm, {"-maxplanes", "8", base + "_64.ppm"}, out("6", "iff"));
    to_file(t.ppmtoilbm, {"-fixplanes", "8", base + "_16.ppm"}, out("8", "lbm"));
    to_file(t.ppmtoilbm, {"-ham6", in}, out("ham6", "iff"));
    to_file(t.ppmtoilbm, {"-ham8", in}, out("ham8", "iff"));
    to_file(t.ppmtoilbm, {"-24force", in}, out("deep", "iff"));
    to_file(t.ppmtoilbm, {"-dcforce", in}, out("direct", "iff"));
    to_file(t.ppmtoilbm, {"-cmethod", "none", base + "_16.ppm"}, out("raw", "iff"));
    to_file(t.pamtotga, {"-cmap", base + "_16.ppm"}, out("nb_map", "tga"));
    to_file(t.pamtotga, {"-rgb", "-norle", in}, out("nb_rgb", "tga"));
    to_file(t.pamtotga, {"-mono", base + "_grey.pgm"}, out("nb_mono", "tga"));
    to_file(t.ppmtobmp, {"-windows", in}, out("nb_win", "bmp"));
    to_file(t.ppmtobmp, {"-os2", base + "_16.ppm"}, out("nb_os2", "bmp"));
    to_file(t.ppmtobmp, {"-bpp", "1", base + "_2.ppm"}, out("nb1", "bmp"));
    to_file(t.ppmtobmp, {"-bpp", "8", base + "_16.ppm"}, out("nb8", "bmp"));
    // libwebp
    const std::string png = base + "_rgb.png";
    for (const auto& [stem, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"lossy", {png}},
             {"lossless", {"-lossless", png}},
             {"lossy_alpha", {base + "_alpha.png"}},
             {"lossless_alpha", {"-lossless", base + "_alpha.png"}},
             {"metadata", {"-metadata", "all", png}}}) {
      std::vector<std::string> full = {"-quiet"};
      full.insert(full.end(), args.begin(), args.end());
      // cwebp writes its own file, so it does not go through to_file. The output goes last, where
      // the failure message finds it.
      full.push_back("-o");
      full.push_back(out(stem, "webp"));
      RunResult r = RunTool(t.cwebp, full);
      if (r.status != 0) failures.push_back("cwebp " + full.back() + ": " + r.err);
    }
    const std::string animated = base + "_animated.gif";
    // The second frame is a flipped quarter of the picture, so its size differs from the canvas.
    // The brackets are plain arguments, as no shell is involved. Only the WebP made from this GIF
    // is returned.
    convert({base + "_16.ppm", "(", base + "_16.ppm", "-flip", "-crop", "50%x50%+0+0", ")", "-loop",
             "0", animated});
    RunResult r = RunTool(t.gif2webp, {"-quiet", animated, "-o", out("animated", "webp")});
    if (r.status != 0) failures.push_back("gif2webp: " + r.err);
  }
  std::vector<std::string> present;
  // What counts is that the file exists, not the exit status: a convert run that reported failure
  // but left a file is both listed in the failures and returned.
  for (const std::string& m : made) {
    if (PathExists(m)) present.push_back(m);
  }
  return present;
}

}  // namespace pixdim::testing

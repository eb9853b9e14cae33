// pixdim -a on real pictures nobody here wrote, end to end: those the
// machine's packages installed and others made from some of them by
// ImageMagick, netpbm and libwebp's tools (support/picture_corpus.h), copied
// under short names into an image directory, one list entry each. Every tag
// written must be the one that `identify` and `file` (ilbmtoppm for ILBM)
// give, and -v's counts by format must agree. Nothing is kept.
//
// The names on disk come in either case (and some with an extension of no
// format, as the format is told by the bytes); a TGA keeps its .TGA, in the
// case it was made with.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "probe/picture_format.h"
#include "probe/picture_tag.h"
#include "support/fixtures.h"
#include "support/picture_corpus.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

struct Listed {
  std::string source;    // where the picture came from
  std::string name;      // on disk in the image directory
  std::string expected;  // the line pixdim should write
  ExpectedPicture picture;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Entry(const std::string& name, const std::string& description) {
  std::string line = name;
  line.resize(14, ' ');
  return line + "123456  01-02-93    " + description;
}

// "P00012.JPG", in the case the index picks; TGAs keep their extension as
// it is, and every fourth of the others gets one of no format.
std::string ShortName(std::size_t index, const std::string& source, PictureFormat format) {
  std::string extension = std::filesystem::path(source).extension().string();
  if (extension.size() > 5) extension.resize(5);
  char stem[16];
  std::snprintf(stem, sizeof stem, "p%05zu", index);
  if (format == PictureFormat::kTga) return (index % 2 == 0 ? Upper(stem) : stem) + extension;
  if (index % 4 == 3) extension = ".bin";
  const std::string name = stem + extension;
  return index % 2 == 0 ? Upper(name) : Lower(name);
}

void TagEndToEnd(const std::string& what, const std::vector<std::string>& paths) {
  const ToolViews views = AskTools(paths);
  TempDir dir;
  MakeDirectory(dir / "PICS");
  std::vector<Listed> listed;
  std::map<PictureFormat, std::size_t> by_format;
  std::size_t unread = 0;
  for (const std::string& path : paths) {
    ExpectedPicture e = FromTools(path, views);
    if (!e.format) {
      ++unread;
      continue;
    }
    Listed l;
    l.source = path;
    l.name = ShortName(listed.size(), path, *e.format);
    std::error_code ec;
    std::filesystem::copy_file(path, dir / ("PICS/" + l.name), ec);
    ASSERT_FALSE(ec) << path << ": " << ec.message();
    const std::string description = "picture " + std::to_string(listed.size());
    l.expected = Entry(
        Upper(l.name),
        FormatPictureTag(e.picture.width, e.picture.height, e.picture.colours) + " " + description);
    l.picture = e;
    ++by_format[*e.format];
    listed.push_back(l);
  }
  if (listed.empty()) GTEST_SKIP() << "no picture that the tools can tell (" << unread << " not)";
  std::string list;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    list += Entry(Upper(listed[i].name), "picture " + std::to_string(i)) + "\r\n";
  }
  WriteFile(dir / "FILES.LST", list);

  RunResult r = RunPixdim(dir.path(), {"-a", "-v", "files.lst", "pics"});
  NormaliseConsoleLineEnds(&r);
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> written = DosLines(ReadFile(dir / "FILES.LST"));
  ASSERT_EQ(written.size(), listed.size() + 1) << r.out;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(written[i], listed[i].expected)
        << listed[i].source << " as " << listed[i].name << " (" << listed[i].picture.said << ")";
  }
  std::string tagged;
  for (const auto& [format, count] : by_format) {
    tagged += (tagged.empty() ? " (" : ", ") + std::string(FormatName(format)) + " " +
              std::to_string(count);
  }
  EXPECT_EQ(r.out, "FILES.LST: " + std::to_string(listed.size()) + " tagged" + tagged +
                       "), 0 already tagged, 0 not a picture, 0 not opened, 0 not tagged "
                       "(layout), 0 carried lines written; backup FILES.LBK\n");
  std::printf("[ corpus   ] %s: %zu tagged end to end%s), %zu the tools could not tell\n",
              what.c_str(), listed.size(), tagged.c_str(), unread);
  std::fflush(stdout);
}

TEST(PictureCorpusEndToEnd, InstalledPictures) {
  std::string missing;
  if (!ToolsPresent(&missing)) GTEST_SKIP() << "not installed: " << missing;
  std::vector<std::string> paths;
  for (const auto& [kind, found] : InstalledPictures()) {
    paths.insert(paths.end(), found.begin(), found.end());
  }
  if (paths.empty()) GTEST_SKIP() << "no pictures installed under the directories searched";
  TagEndToEnd("installed pictures", paths);
}

TEST(PictureCorpusEndToEnd, MadePictures) {
  std::string missing;
  if (!ToolsPresent(&missing)) GTEST_SKIP() << "not installed: " << missing;
  TempDir made_in;
  std::vector<std::string> failures;
  std::string none;
  const std::vector<std::string> made = MakePictures(made_in.path(), &failures, &none);
  if (!none.empty()) GTEST_SKIP() << none;
  for (const std::string& f : failures) ADD_FAILURE() << "a tool failed: " << f;
  TagEndToEnd("made pictures", made);
}

}  // namespace
}  // namespace pixdim::testing

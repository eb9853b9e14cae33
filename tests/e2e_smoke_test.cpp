/*
 * Runs the program once on a one-line list and a 640 by 480 GIF, expecting no output, the old list
 * kept as FILES.LBK, and a tagged list that ends in the tagline.
 */
#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

TEST(EndToEnd, TagsTheWorkedExample) {
  TempDir dir;
  MakeDirectory(dir / "GIFS");
  WriteFile(dir / "GIFS/NAME.GIF", GifHeader(640, 480, 0xF7));
  const std::string line = "NAME.GIF      123456  01-02-93    Sunset\r\n";
  WriteFile(dir / "FILES.LST", line);
  // The arguments are lower case while the names on disk are upper case.
  RunResult r = RunPixdim(dir.path(), {"files.lst", "gifs"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(dir / "FILES.LBK"), line);
  EXPECT_EQ(ReadFile(dir / "FILES.LST"),
            "NAME.GIF      123456  01-02-93    [640x480x256] Sunset\r\n" + TaglineLine());
}

}  // namespace
}  // namespace pixdim::testing

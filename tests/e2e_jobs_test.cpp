// Workers probing ahead change nothing a run writes or prints: the rewrite
// fuzz target's corpus, a descriptor table too small for the workers, and
// the run's own files among the images, each run with one job and with
// eight and compared.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "rewrite_input.h"
#include "support/fixtures.h"
#include "support/jobs.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim::testing {
namespace {

constexpr uid_t kNobody = 65534;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUndefinedSanitizer = true;
#elif defined(__has_feature)
constexpr bool kUndefinedSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kUndefinedSanitizer = false;
#endif

std::string Entry(const std::string& name, const std::string& description) {
  std::string line = name;
  line.resize(14, ' ');
  return line + "123456  01-02-93    " + description + "\r\n";
}

// Every input of the corpus, laid out as the fuzz target lays it out, run
// with -j1 and with -j8.
TEST(Jobs, TheRewriteFuzzCorpusGivesTheSameWithOneJobAndWithEight) {
  const std::filesystem::path corpus =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz/corpus/fuzz_rewrite";
  int inputs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string bytes = ReadFile(entry.path().string());
    fuzz::RewriteInput input;
    if (!fuzz::DecodeRewriteInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                                  &input)) {
      continue;
    }
    ++inputs;
    JobsCompared dir([&](const std::string& path) { ASSERT_TRUE(fuzz::LayOut(input, path)); });
    std::vector<std::string> args =
        fuzz::RewriteArguments(input, "files.lst", input.beside ? "." : "gifs");
    dir.Run(args);
  }
  EXPECT_GE(inputs, 10);
}

// A list of images, most of them GIFs, in GIFS/.
void ManyImages(const std::string& path, int count) {
  MakeDirectory(path + "/GIFS");
  std::string list;
  for (int i = 0; i < count; ++i) {
    const std::string name = "P" + std::to_string(1000 + i) + ".GIF";
    if (i % 7 != 3) WriteFile(path + "/GIFS/" + name, GifHeader(100 + i, 200, 0xF7));
    list += Entry(name, "Picture " + std::to_string(i));
  }
  WriteFile(path + "/FILES.LST", list);
}

// Where the descriptor table holds just what the run needs, the workers find
// none free: every image the serial run could open is still tagged, and
// where the serial run itself runs short, the run with workers says the same.
TEST(Jobs, AFullDescriptorTableLosesNoImage) {
  constexpr int kImages = 60;
  // The reference, with no limit, and the fewest descriptors that give it.
  TempDir plain;
  ManyImages(plain.path(), kImages);
  const RunResult unlimited = RunPixdim(plain.path(), {"-j1", "files.lst", "gifs"});
  ASSERT_EQ(unlimited.status, 0) << unlimited.err;
  const std::string tagged = ReadFile(plain / "FILES.LST");
  long long fewest = -1;
  for (long long limit = 3; limit < 64 && fewest < 0; ++limit) {
    TempDir dir;
    ManyImages(dir.path(), kImages);
    RunOptions options;
    options.cwd = dir.path();
    options.args = {"-j1", "files.lst", "gifs"};
    options.open_files_limit = limit;
    RunResult r = pixdim::testing::Run(options);
    if (r.status == 0 && r.out == unlimited.out && ReadFile(dir / "FILES.LST") == tagged) {
      fewest = limit;
    }
  }
  ASSERT_GT(fewest, 3) << "no limit gave the unlimited run's result";
  // UBSan, in the AddressSanitizer build, tells whether memory can be read
  // through a pipe: with no descriptor free, it takes the object a thread
  // starts from for a bad one. There the table keeps one free for the run
  // and each of its workers (64 at most).
  const long long headroom = kUndefinedSanitizer ? 65 : 0;
  for (long long limit = fewest - 2 + headroom; limit <= fewest + 2 + headroom; ++limit) {
    SCOPED_TRACE("at most " + std::to_string(limit) + " open files");
    JobsCompared dir([&](const std::string& path) { ManyImages(path, kImages); });
    RunOptions options;
    options.open_files_limit = limit;
    RunResult r = dir.Run({"files.lst", "gifs"}, options);
    if (limit >= fewest) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, unlimited.out);
      EXPECT_EQ(ReadFile(dir / "FILES.LST"), tagged);
    }
  }
}

// The list itself, its backup and the list in another case, named among the
// images that lie beside it. Rewritten in place, the list is what the run
// has written of it so far when its entry comes: nothing before the first
// 256 KB are written out, then the new first line, whose first bytes read as
// a GIF header. Probed ahead of its turn, it would be found empty.
TEST(Jobs, TheRunsOwnFilesAmongTheImagesAreProbedInTheirTurn) {
  // "GIF87a-LIST" as a header: 0x4C2D by 0x5349, 2^(0x54 & 7 + 1) colours.
  const std::string heading =
      "GIF87a-LIST" + std::string(23, ' ') + "[1994: the pictures of the month]\r\n";
  const std::string own_tag = "[19501x21321x32]";
  std::string list = heading + Entry("FILES.LST", "The list, before anything is written") +
                     Entry("files.lbk", "The backup");
  std::string filler;
  for (int i = 0; filler.size() < std::size_t{300} * 1024; ++i) {
    filler += Entry("T" + std::to_string(100000 + i) + ".GIF", "[1x1x2] Tagged");
  }
  list += filler + Entry("Files.Lst", "The list, once the first bytes are written") +
          Entry("SUN.GIF", "An image");
  struct Layout {
    const char* what;
    bool in_place;
  };
  for (const Layout layout :
       {Layout{"a new list beside the list", false}, Layout{"the list rewritten in place", true}}) {
    SCOPED_TRACE(layout.what);
    JobsCompared dir([&](const std::string& path) {
      WriteFile(path + "/FILES.LST", list);
      WriteFile(path + "/SUN.GIF", GifHeader(640, 480, 0xF7));
      if (!layout.in_place) return;
      // No new file can be made there: the old backup is written through and
      // the list rewritten where it is.
      WriteFile(path + "/FILES.LBK", "AN OLD BACKUP\r\n");
      for (const char* name : {"/FILES.LST", "/FILES.LBK"}) {
        ASSERT_EQ(::chown((path + name).c_str(), kNobody, kNobody), 0);
      }
      ::chmod(path.c_str(), 0755);
    });
    RunOptions options;
    options.unprivileged = layout.in_place;
    RunResult r = dir.Run({"files.lst"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string after = ReadFile(dir / "FILES.LST");
    EXPECT_NE(after.find("SUN.GIF       123456  01-02-93    [640x480x256] An image"),
              std::string::npos);
    // The entries before the first write, and the one after it.
    EXPECT_EQ(after.find("FILES.LST     123456  01-02-93    " +
                         std::string(layout.in_place ? "The list" : own_tag)),
              heading.size());
    EXPECT_NE(after.find("Files.Lst     123456  01-02-93    " + own_tag), std::string::npos);
    EXPECT_EQ(r.out, layout.in_place ? "FILES.LST is not a valid GIF.\n" : "");
  }
}

}  // namespace
}  // namespace pixdim::testing

// The list's files as a run opens them: a failure keeps the kind of what
// caused it, so that a caller can tell a list that is busy from one that is
// missing or refused without reading the message.
#include "rewrite/list_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/host.h"
#include "support/processes.h"
#include "support/temp_files.h"

namespace pixdim {
namespace {

TEST(ListFilesTest, AFailureKeepsItsKind) {
  struct Case {
    const char* what;
    const char* list;
    bool dry_run;
    host::ErrorKind kind;
    ListState state;
    std::string message;
  };
  const Case cases[] = {
      {"no such list", "NOSUCH.LST", true, host::ErrorKind::kNotFound, ListState::kAbsent,
       "NOSUCH.LST: no such list"},
      {"a list in a missing directory", "NODIR/FILES.LST", true, host::ErrorKind::kNotFound,
       ListState::kNotReached, ""},
      {"another run holds the lock", "FILES.LST", false, host::ErrorKind::kBusy,
       ListState::kUnchanged,
       "FILES.LST: another pixdim run is working in this list's directory (it holds the "
       "directory's lock)"},
      {"a dry run takes no lock", "FILES.LST", true, host::ErrorKind::kOther, ListState::kUnchanged,
       ""},
      {"a read-only list", "READONLY.LST", true, host::ErrorKind::kRefused, ListState::kUnchanged,
       "READONLY.LST: cannot open for writing: the file is read-only"},
      {"a list that would be its own backup", "FILES.LBK", false, host::ErrorKind::kExists,
       ListState::kUnchanged, "FILES.LBK: the list would be its own backup; rename the list"},
  };
  testing::TempDir dir;
  testing::WriteFile(dir / "FILES.LST", "A\r\n");
  testing::WriteFile(dir / "FILES.LBK", "A\r\n");
  testing::WriteFile(dir / "READONLY.LST", "A\r\n");
  ::chmod((dir / "READONLY.LST").c_str(), 0444);
  // Held for all: only the real run that gets as far as the lock sees it.
  const int lock = testing::HoldRunsLock(dir.path());
  ASSERT_GE(lock, 0);
  for (const Case& c : cases) {
    RunSettings settings;
    settings.list_name = dir.path() + "/" + c.list;
    settings.dry_run = c.dry_run;
    settings.wait_seconds = 0;
    host::Resolver resolver;
    host::Termination termination;
    RunFiles files(&termination);
    std::unique_ptr<ListFiles> opened;
    const PhaseResult result = ListFiles::Open(settings, resolver, termination, files, &opened);
    ASSERT_TRUE(opened) << c.what;
    const bool fails = c.kind != host::ErrorKind::kOther;
    EXPECT_EQ(result.failed(), fails) << c.what;
    if (!fails) continue;
    EXPECT_EQ(result.cause.kind(), c.kind) << c.what;
    EXPECT_FALSE(result.cause.ok()) << c.what;
    EXPECT_EQ(result.list, c.state) << c.what;
    if (!c.message.empty()) {
      EXPECT_EQ(result.message, dir.path() + "/" + c.message) << c.what;
    }
  }
  ::close(lock);
}

}  // namespace
}  // namespace pixdim

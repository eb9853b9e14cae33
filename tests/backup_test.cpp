#include "rewrite/backup.h"

#include <gtest/gtest.h>

#include <string>

namespace pixdim {
namespace {

// The backup lies beside its list: the directory part is kept as given, and
// only the file name is cut after its first dot. Drive letters cannot be
// tried on real files here, so the names are checked as names.
TEST(BackupNameTest, BesideTheList) {
  struct Case {
    const char* list;
    const char* backup;
  };
  const Case cases[] = {
      {"FILES.LST", "FILES.LBK"},
      {"FILES", "FILES.LBK"},
      {"FILES.", "FILES.LBK"},
      {"FILES.LST.OLD", "FILES.LBK"},
      {"BBS.D/FILES.LST", "BBS.D/FILES.LBK"},
      {"BBS.D/FILES", "BBS.D/FILES.LBK"},
      {"/SRV/BBS.D/GIFS/FILES.LST", "/SRV/BBS.D/GIFS/FILES.LBK"},
      {"./FILES.LST", "./FILES.LBK"},
      {".\\FILES.LST", ".\\FILES.LBK"},
      {"../FILES", "../FILES.LBK"},
      {"C:\\BBS\\FILES.LST", "C:\\BBS\\FILES.LBK"},
      {"C:\\BBS.DIR\\FILES.LST", "C:\\BBS.DIR\\FILES.LBK"},
      {"C:\\BBS.DIR/FILES", "C:\\BBS.DIR/FILES.LBK"},
      {"C:FILES.LST", "C:FILES.LBK"},
      {"c:FILES", "c:FILES.LBK"},
      {"C:.LST", "C:.LBK"},
      {".LST", ".LBK"},
      {"LBK", "LBK.LBK"},
      // Its own backup: the run refuses it.
      {"FILES.LBK", "FILES.LBK"},
      {"BBS.D/FILES.LBK", "BBS.D/FILES.LBK"},
  };
  for (const Case& c : cases) EXPECT_EQ(BackupName(c.list), c.backup) << c.list;
}

}  // namespace
}  // namespace pixdim

#include "driver/usage.h"

#include <string_view>

#include "rewrite/version.h"
#include "text/console.h"

namespace pixdim {

std::string VersionLine() { return "PIXDIM.EXE  version " + std::string(kVersion); }

void ShowUsage() {
  ConsoleLine("");
  ConsoleLine(VersionLine());
  ConsoleLine(kCreditNotice);
  static constexpr std::string_view kRest[] = {
      "",
      "",
      "Usage:",
      "",
      "pixdim filename [gifpath] [/s] [/t]",
      "",
      "     filename is the name of the FILES.LST for your GIF directory",
      "",
      "     gifpath is the complete path listing to your GIF directory or",
      "        null for the current directory",
      "",
      "     /s is the for SpitFire BBS file list",
      "",
      "     /t is to not add the PIXDIM tagline",
      "",
  };
  for (std::string_view line : kRest) ConsoleLine(line);
}

}  // namespace pixdim

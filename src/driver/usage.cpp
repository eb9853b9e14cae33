#include "driver/usage.h"

#include <string_view>

#include "rewrite/version.h"
#include "text/console.h"

namespace pixdim {

std::string VersionLine() { return "PIXDIM.EXE  version " + std::string(kVersion); }

void ShowUsage(Console& console) {
  console.Line("");
  console.Line(VersionLine());
  console.Line(kCreditNotice);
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
  for (std::string_view line : kRest) console.Line(line);
}

void ShowHelp(Console& console) {
  ShowUsage(console);
  static constexpr std::string_view kOptions[] = {
      "Options, anywhere on the command line (after -- every word is a file name",
      "or a switch):",
      "",
      "  -h, --help         show this screen",
      "      --version      show the version line",
      "  -s                 the same as /s",
      "  -t                 the same as /t",
      "  -n, --dry-run      change no file; show the per-image lines, then the",
      "                     changes a run would make, as a unified diff",
      "  -q, --quiet        no per-image lines",
      "  -v, --verbose      after the run, a summary line of what it did",
      "  -j N, --jobs=N     probe at most N images at once (N from 1)",
      "  -a, --all-formats  tag pictures of every format below, not GIFs alone",
      "      --formats=LIST",
      "                     tag pictures of the formats listed: gif,jpeg,png",
      "",
      "Without -a or --formats only GIFs are tagged. The format is told by the",
      "file's own bytes, whatever its name (a TGA, which has none of its own, only",
      "where the name ends in .TGA). The tag is [WIDTHxHEIGHTxCOLOURS], COLOURS in",
      "decimal up to 65536, else 256K or 16M; of an animation, its first image:",
      "  gif   2^(n+1), n the colour table's size field in the logical screen",
      "  png   2^depth for palette and grey images, 16M for truecolour",
      "  jpeg  256 for one component, 16M for three or four",
      "  bmp   2^bits up to 8 bits, 65536 for 16, 16M for 24 and 32",
      "  pcx   2^(bits x planes), 16M for 24 bits",
      "  ilbm  2^planes, 4096 for HAM6, 256K for HAM8, 64 for EHB, 16M for 24 planes",
      "  webp  16M",
      "  tga   the colour map's length, 256 for grey, 32768 for 15 or 16 bits,",
      "        16M for 24 or 32",
      "A file of none of the formats asked for, or cut short, \"is not a valid",
      "picture.\" (\"is not a valid GIF.\" with GIF alone).",
      "",
      "Short options bundle: -st is -s -t. Long options may be shortened while",
      "they name one option: --dry is --dry-run.",
      "",
      "Exit status: 0 when the list was rewritten (also when images were missing",
      "or not pictures), or after this screen; 1 when the list could not be handled",
      "(the reason is on standard error); 2 for a mistake on the command line.",
      "",
      "The manual: man pixdim",
  };
  for (std::string_view line : kOptions) console.Line(line);
}

}  // namespace pixdim

/*
 * Builds the program's version line and writes its two help screens, a short one and a full one,
 * to a console the caller passes in. The full screen calls the short one first and then adds the
 * options, so text common to both stands in one place. The screens are fixed tables of lines,
 * written in order with one Line call per entry; only the version line, the credit notice and the
 * manual's location come from elsewhere. Nothing is kept between calls.
 */
#include "driver/usage.h"

#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/version.h"
#include "text/console.h"

namespace pixdim {

// The text has no line end of its own, so it can be passed to Line as it is or used within other
// text. The conversion to std::string makes the + join strings, whichever string form kVersion
// has.
std::string VersionLine() { return "PIXDIM.EXE  version " + std::string(kVersion); }

// ShowHelp starts with this output, so a change here shows on both screens.
void ShowUsage(Console& console) {
  console.Line("");
  console.Line(VersionLine());
  console.Line(kCreditNotice);
  // The array takes its length from its entries, so a line can be added without changing a count.
  // Each entry needs its comma: without one the compiler joins two neighbouring literals, and two
  // lines of the screen become one. The empty entry at the end separates this text from the
  // options ShowHelp writes next.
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
  // Defaults and limits such as 60 seconds, 256M and columns 14 to 60 are plain text here, so a
  // change to one of them must be made in this table too. The layout samples depend on exact
  // spacing: after the 13 characters that hold the layout's name, "Sunset" in the standard sample
  // follows 34 characters and so starts in column 35, as the --layout text says. An escaped quote
  // takes two characters in the source but one on the screen.
  static constexpr std::string_view kOptions[] = {
      "Options, anywhere on the command line (after -- every word is a file name",
      "or a switch):",
      "",
      "  -h, --help         show this screen",
      "      --version      show the version line",
      "  -s                 the same as /s",
      "  -t                 the same as /t",
      "  -n, --dry-run      change no file; show the per-image lines and the",
      "                     changes a run would make, as a unified diff",
      "  -q, --quiet        no per-image lines",
      "  -v, --verbose      after the run, a summary line of what it did",
      "  -j N, --jobs=N     probe at most N images at once (N from 1)",
      "      --max-size=SIZE",
      "                     refuse, unread, a list of more than SIZE bytes (K, M",
      "                     or G after SIZE: KiB, MiB, GiB; 256M when not given)",
      "  -a, --all-formats  tag JPEG, PNG, BMP, PCX, ILBM, WebP and TGA files too",
      "      --formats=LIST the formats listed: gif,png,jpeg,bmp,pcx,ilbm,webp,tga",
      "      --wait=SECONDS while another pixdim run works in the list's directory,",
      "                     wait up to SECONDS for it (default 60; 0: do not wait)",
      "  -c N, --column=N   descriptions start in column N (14 to 60); lines are",
      "                     broken to end by column 78",
      "      --layout=NAME  the list's layout: standard (the default; descriptions",
      "                     in column 35, or --column), spitfire (in 34, as /s),",
      "                     pcboard, files-bbs, wildcat, or auto: the one that",
      "                     explains most of the list's entries (-v says which);",
      "                     a list none explains for half of them is refused",
      "  -r, --recursive    pixdim -r [options] DIR...: every list under each DIR,",
      "                     each as pixdim LIST DIR-OF-LIST would do it alone",
      "      --list-name=NAME  with -r: the lists' name, in any case (FILES.LST",
      "                     when not given; give it again for more names)",
      "      --cross-file-systems  with -r: walk into other file systems too",
      "",
      "Without -a or --formats only GIFs are tagged. A file's format is told by its",
      "own bytes (a TGA's, which has no signature, only where its name ends in .TGA).",
      "In the tag [WxHxC], C is the colours a viewer shows: 2^bits for a palette or",
      "grey picture (a mapped TGA: its map's length), 65536 for a 16-bit BMP, 32768",
      "for a 15/16-bit TGA, 4096 for HAM6, 256K for HAM8, 64 for EHB, else 16M (see",
      "the manual). A file whose header is cut short or inconsistent \"is not a valid",
      "JPEG.\" (its format named), one of no format asked for \"is not a valid",
      "picture.\"",
      "",
      "Layouts: an entry before and after a run; the tag goes where the",
      "description starts, and long descriptions go on in the list's own",
      "continuation lines.",
      "  standard   SUNSET.GIF    51234  01-02-93     Sunset",
      "             SUNSET.GIF    51234  01-02-93     [640x480x256] Sunset",
      "  pcboard    SUNSET.GIF      51234  01-02-93  Sunset",
      "             SUNSET.GIF      51234  01-02-93  [640x480x256] Sunset",
      "  files-bbs  SUNSET.GIF Sunset",
      "             SUNSET.GIF [640x480x256] Sunset",
      "  wildcat    SUNSET.GIF    51,234 01/02/93 [3] Sunset",
      "             SUNSET.GIF    51,234 01/02/93 [3] [640x480x256] Sunset",
      "",
      "Short options bundle: -st is -s -t. Long options may be shortened while",
      "they name one option: --dry is --dry-run.",
      "",
      "Exit status: 0 when the list was rewritten (also when images were missing",
      "or not pictures), or after this screen; 1 when the list could not be handled",
      "(the reason is on standard error); 2 for a mistake on the command line.",
      "With -r: 0 when every list was done, 1 when any was not.",
      "",
  };
  for (std::string_view line : kOptions) console.Line(line);
  // Written apart from the table because the location is asked of the host at run time, while the
  // table is fixed at compile time. The view is copied into a std::string since a literal and a
  // string_view cannot be relied on to join with +.
  console.Line("The manual: " + std::string(host::ManualLocation()));
}

}  // namespace pixdim

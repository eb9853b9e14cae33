// The line-by-line rewrite of the list from its backup.
#ifndef PIXDIM_REWRITE_REWRITE_H_
#define PIXDIM_REWRITE_REWRITE_H_

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "probe/image_probe.h"
#include "probe/picture_format.h"
#include "rewrite/list_layout.h"
#include "rewrite/list_line.h"
#include "rewrite/lookahead.h"
#include "rewrite/phase_result.h"
#include "rewrite/settings.h"
#include "text/console.h"
#include "text/textfile.h"

namespace pixdim {

// The whole line appended at the end of the list.
std::string Tagline();

// What a rewrite did with the list's entries, for the summary line.
struct RewriteCounts {
  std::size_t tagged = 0;  // entries given their picture's tag
  // The same by the picture's format, in PictureFormat's order.
  std::array<std::size_t, kPictureFormatCount> tagged_by_format{};
  std::size_t already_tagged = 0;  // entries with "[" and a digit in their description: not probed
  std::size_t not_picture = 0;     // opened, but no picture of a format probed for
  // Those of them whose bytes start like a format but whose header is cut
  // short or inconsistent, by that format.
  std::array<std::size_t, kPictureFormatCount> invalid_by_format{};
  std::size_t not_opened = 0;
  // Pictures left untagged: the column before their description holds text.
  std::size_t layout = 0;
  std::size_t carried_lines = 0;  // lines of their own written for carried text
};

// What the rewrite asks about the images its entries name.
struct ListImages {
  // Probes an image; from worker threads too.
  const ImageProbe& probe;
  // The image's path, as the per-image lines name it.
  std::function<std::string(std::string_view name)> path_of;
  // True for names that are probed only in their turn (the run's own files,
  // when the images lie beside them); may be empty.
  LookAhead::InTurn in_turn;
};

// Reads `source` to its end and writes the new list to `list`: entries that
// name a picture get its resolution tag (but one whose column before its
// description holds text is kept as it was), long descriptions are broken
// and their tails carried to the next continuation line or onto lines of
// their own, an old tagline is dropped and (when asked) a new one appended.
// Lines that are neither entries nor continuation lines (list_line.h), and
// entries that are not tagged, are written as read; so nothing but blanks is
// ever moved, and a second run on the result writes it again unchanged. A
// line per image that was not tagged goes to `console`, unless the settings
// are quiet: a file whose header is cut short or inconsistent "is not a
// valid JPEG." (its format named), one of none of the formats probed for
// "is not a valid GIF." when GIF alone is, else "is not a valid picture.".
// `list` is told which line of `source` each line written comes from. `counts` (which may be null)
// gets what was done. A failed read or write, or a termination request (`termination` may be null:
// never stopped), ends the rewrite with kFailed; the message names the file and the reason, and the
// caller says what became of the list. With more than one job (settings.jobs) the images of the
// lines ahead are probed at once, but what is written and printed is the same.
PhaseResult RewriteList(const ListLayout& layout, const RunSettings& settings, TextFile& source,
                        TextFile& list, const ListImages& images, Console& console,
                        const host::Termination* termination, RewriteCounts* counts = nullptr);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_REWRITE_H_

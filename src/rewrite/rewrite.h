// The line-by-line rewrite of the list from its backup.
#ifndef PIXDIM_REWRITE_REWRITE_H_
#define PIXDIM_REWRITE_REWRITE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "host/host.h"
#include "rewrite/lookahead.h"
#include "rewrite/phase_result.h"
#include "rewrite/settings.h"
#include "text/textfile.h"

namespace pixdim {

// Marks the line a run appends; the next run drops it wherever it stands.
inline constexpr std::string_view kTaglineMarker = "GIF resolutions added by PIXDIM ver";
// The whole line appended at the end of the list.
std::string Tagline();

// What a rewrite did with the list's entries, for the summary line.
struct RewriteCounts {
  std::size_t tagged = 0;          // GIF entries given their tag
  std::size_t already_tagged = 0;  // entries with a "[" in their description: not probed
  std::size_t not_gif = 0;
  std::size_t not_opened = 0;
  std::size_t layout = 0;         // GIFs left untagged: a word across columns D - 1 and D
  std::size_t carried_lines = 0;  // lines of their own written for carried text
};

// Reads `backup` to its end and writes the new list to `list`: GIF entries
// get their resolution tag (but one whose columns D - 1 and D hold a word is
// kept as it was), long descriptions are broken and their tails carried to
// the next true continuation line or onto a line of their own, an old
// tagline is dropped and (when asked) a new one appended. A line per image
// that was not tagged goes to the console, unless the settings are quiet.
// `list` is told which line of `backup` each line written comes from.
// `counts` (which may be null) gets what was done.
// A failed read or write, or a termination request, ends the rewrite with
// kFailed; the message names the file and the reason, and the caller says
// what became of the list.
// With more than one job (settings.jobs) the images of the lines ahead are
// probed at once, but what is written and printed is the same. Names for
// which `in_turn` is true (the run's own files, when the images lie beside
// them) are probed only in their turn.
PhaseResult RewriteList(const RunSettings& settings, TextFile& backup, TextFile& list,
                        const host::ImageFolder& images, const LookAhead::InTurn& in_turn,
                        RewriteCounts* counts = nullptr);

}  // namespace pixdim

#endif  // PIXDIM_REWRITE_REWRITE_H_

// What tests are made of: GIF headers, the tagline, large lists, and byte
// comparisons that say where two texts part.
#ifndef PIXDIM_TESTS_SUPPORT_FIXTURES_H_
#define PIXDIM_TESTS_SUPPORT_FIXTURES_H_

#include <string>
#include <string_view>
#include <vector>

namespace pixdim::testing {

// The first bytes of a GIF file: "GIF" + version, width and height (little
// endian), the packed byte, then two more header bytes.
std::string GifHeader(unsigned width, unsigned height, unsigned char packed,
                      std::string_view version = "89a");

// The tagline the tool appends, with its CR LF.
std::string TaglineLine();

// An image's path as the per-image lines name it, for an image directory
// whose name on disk is `directory` as the command line gives it in upper
// case, and an image named `name` both on disk and in the list: "GIFS/NAME.GIF"
// (the Windows build, which the tests may run under Wine: "GIFS\NAME.GIF");
// the name alone for no directory.
std::string ShownImage(std::string_view directory, std::string_view name);

// "" when the two are equal, else where they first differ: a failure message
// for files too large to print.
std::string Difference(std::string_view actual, std::string_view expected);
// The same for a file's bytes, read in blocks: fast on large files.
std::string FileDifference(const std::string& path, std::string_view expected);

// Writes FILES.LST of `lines` lines, and GIFS/ with its images, into
// `directory`: a list long enough for a run to be caught in the middle. Most
// entries are tagged already or continuation lines; one line in a hundred is
// a GIF to probe. Returns the list's bytes.
std::string WriteLargeList(const std::string& directory, int lines);

// The lines of a DOS text file, as the plain model of line_model.h gives
// them: NUL and a 0x1A with text after it are dropped, another 0x1A ends
// the text; a CR ends a line and an LF right after it belongs to the line
// end; any other LF, and a CR right after such an LF, are ordinary; a last
// line ended by the end of the text loses its trailing LF and CR bytes.
std::vector<std::string> DosLines(std::string_view bytes);
// Each line followed by LF: the text a dry run's diff applies to.
std::string LinesText(const std::vector<std::string>& lines);

// Applies a unified diff to `text` strictly: every hunk where its header
// says, its context and removed lines exactly as in the text, its counts as
// the header says, the hunks in order. False, with the reason in *error,
// when the diff does not apply so.
bool ApplyUnifiedDiff(std::string_view text, std::string_view diff, std::string* out,
                      std::string* error);

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_FIXTURES_H_

// What tests are made of: GIF headers, the tagline, large lists, and byte
// comparisons that say where two texts part.
#ifndef PIXDIM_TESTS_SUPPORT_FIXTURES_H_
#define PIXDIM_TESTS_SUPPORT_FIXTURES_H_

#include <string>
#include <string_view>

namespace pixdim::testing {

// The first bytes of a GIF file: "GIF" + version, width and height (little
// endian), the packed byte, then two more header bytes.
std::string GifHeader(unsigned width, unsigned height, unsigned char packed,
                      std::string_view version = "89a");

// The tagline the tool appends, with its CR LF.
std::string TaglineLine();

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

}  // namespace pixdim::testing

#endif  // PIXDIM_TESTS_SUPPORT_FIXTURES_H_

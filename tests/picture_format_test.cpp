/*
 * Feeds made-up picture headers to DetectPicture and checks the format, size and colour count it
 * reports, or that it rejects them. Most tests are tables: a builder from
 * support/picture_headers.h makes the bytes, Detect runs the detector over them in memory, and
 * Describe turns the result into one string to compare. The tables keep apart bytes that no
 * decoder claims (no format) and bytes claimed by a decoder that then finds them wrong (invalid).
 * Other tests wrap the source to record, shorten or fail its reads, which pins down how much of a
 * file is read. The last ones check BlockReader, the format names and the tag text directly.
 */
#include "probe/picture_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/byte_source.h"
#include "probe/picture_detector.h"
#include "probe/picture_tag.h"
#include "support/picture_headers.h"
#include "support/picture_sources.h"

namespace pixdim {
namespace {

using ::testing::PrintToString;
using testing::pictures::Be16;
using testing::pictures::Be32;
using testing::pictures::Bmhd;
using testing::pictures::Bmp;
using testing::pictures::Bytes;
using testing::pictures::Camg;
using testing::pictures::Crc32;
using testing::pictures::Form;
using testing::pictures::Gif;
using testing::pictures::IffChunk;
using testing::pictures::Jpeg;
using testing::pictures::kApp0;
using testing::pictures::kBody;
using testing::pictures::kCmap;
using testing::pictures::kDht;
using testing::pictures::kDqt;
using testing::pictures::kPngSignature;
using testing::pictures::kSoi;
using testing::pictures::kSos;
using testing::pictures::Le16;
using testing::pictures::Le24;
using testing::pictures::Le32;
using testing::pictures::Pcx;
using testing::pictures::Png;
using testing::pictures::PngChunk;
using testing::pictures::Riff;
using testing::pictures::RiffChunk;
using testing::pictures::Segment;
using testing::pictures::Sof;
using testing::pictures::Tga;
using testing::pictures::Vp8;
using testing::pictures::Vp8l;
using testing::pictures::Vp8x;

// What a detection found, in a form a table can hold: "JPEG [640x480x16M]",
// "invalid PNG", "no format", "read failed".
std::string Describe(const Detection& d) {
  // Each outcome returns from inside the switch, so the question mark is reached only by a value
  // outside the enumeration. An invalid picture shows its format but no size, as its fields did
  // not pass.
  switch (d.outcome) {
    case Detected::kNoFormat:
      return "no format";
    case Detected::kInvalid:
      return "invalid " + std::string(FormatName(d.format));
    case Detected::kPicture:
      return std::string(FormatName(d.format)) + " " +
             FormatPictureTag(d.picture.width, d.picture.height, d.picture.colours);
    case Detected::kReadFailed:
      // The reason is left out of the text; AReadThatFailsIsReported checks it by itself.
      return "read failed";
  }
  return "?";
}

// The default name does not end in .TGA, so TGA is not tried even though the default set holds all
// formats. A TGA test has to pass a name of its own.
Detection Detect(std::string_view bytes, std::string_view name = "PICTURE",
                 FormatSet formats = FormatSet::All()) {
  MemorySource source(bytes);
  return DetectPicture(source, formats, name);
}

// The name comes last and has a default so that rows can leave it out; the TGA table fills it in,
// since the outcome there depends on it.
struct Case {
  std::string what;
  std::string bytes;
  std::string expected;
  std::string name = "PICTURE";
};

// Uses EXPECT and not ASSERT, so one wrong row does not hide those after it. A failure shows the
// first 48 bytes of the input with unprintable ones escaped.
void ExpectAll(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(Detect(c.bytes, c.name)), c.expected)
        << c.what << ": " << PrintToString(c.bytes.substr(0, 48));
  }
}

// --- GIF --------------------------------------------------------------------

TEST(PictureFormatTest, Gif) {
  // The low three bits of the packed byte give the colours as 2 to the power of their value plus
  // one: 0xF7 ends in 7, so 256, and 0x03 ends in 3, so 16, although its table flag is clear.
  // Eleven bytes suffice: six of signature and version, two each for width and height, and the
  // packed byte. Three matching letters are enough to claim the file, so GIF alone is invalid
  // while GI is no format.
  ExpectAll({
      {"256 colours", Gif(640, 480, 0xF7), "GIF [640x480x256]"},
      {"the size field alone", Gif(320, 200, 0x80), "GIF [320x200x2]"},
      {"no table flag", Gif(320, 200, 0x03), "GIF [320x200x16]"},
      {"any version", Gif(2, 3, 0, "xyz"), "GIF [2x3x2]"},
      {"zero size kept, as the GIF probe keeps it", Gif(0, 0, 0), "GIF [0x0x2]"},
      {"eleven bytes are enough", Gif(7, 9, 1).substr(0, 11), "GIF [7x9x4]"},
      {"ten are not", Gif(7, 9, 1).substr(0, 10), "invalid GIF"},
      {"the signature alone", "GIF", "invalid GIF"},
      {"lower case", "gif89a" + Gif(1, 1, 0).substr(6), "no format"},
      {"two bytes", "GI", "no format"},
      {"empty", "", "no format"},
  });
}

// The GIF decoder gives the GIF probe's tag for every header the probe
// tags, and none where it gives none.
TEST(PictureFormatTest, GifGivesTheGifProbesTag) {
  std::vector<std::string> headers = {Gif(640, 480, 0xF7),
                                      Gif(0xFFFF, 0xFFFF, 0x07),
                                      Gif(0x0A0D, 0x0D1A, 0x01),
                                      "GIF",
                                      "GIF89a",
                                      "",
                                      "GIX89a"};
  // Every packed byte, and every length up to the 11 bytes that matter.
  for (unsigned packed = 0; packed < 256; ++packed) headers.push_back(Gif(40000, 3, packed));
  // Lengths 0 to 12 go one byte past the 11 that matter, so both sides of that limit are covered.
  for (std::size_t n = 0; n <= 12; ++n) headers.push_back(Gif(5, 6, 0x42).substr(0, n));
  for (const std::string& h : headers) {
    std::optional<std::string> tag = TagFromHeader(h);
    // Only GIF is asked for, so no other decoder can claim the bytes and blur the comparison.
    Detection d = Detect(h, "PICTURE", {PictureFormat::kGif});
    if (tag) {
      EXPECT_EQ(Describe(d), "GIF " + *tag) << PrintToString(h);
    } else {
      // Either no format or invalid will do here: the probe's empty result does not tell the two
      // apart, and what counts is that no picture is reported.
      EXPECT_NE(d.outcome, Detected::kPicture) << PrintToString(h);
    }
  }
}

// --- PNG --------------------------------------------------------------------

TEST(PictureFormatTest, Png) {
  std::string bad_crc = Png(16, 16, 8, 2);
  // Byte 30 lies in the CRC: 8 bytes of signature, 4 of length, 4 of type and 13 of data put the
  // CRC at bytes 29 to 32. One flipped bit there leaves every field valid, so only the CRC check
  // can reject the file.
  bad_crc[30] = static_cast<char>(bad_crc[30] ^ 1);
  std::string idat_first = kPngSignature + PngChunk("IDAT", "x") + PngChunk("IHDR", "");
  // Two sizes of four bytes and six single bytes make 14, one more than the 13 an IHDR has to
  // hold.
  std::string long_ihdr =
      kPngSignature + PngChunk("IHDR", Be32(1) + Be32(1) + Bytes({8, 2, 0, 0, 0, 0}));
  std::string unix_ends = Png(16, 16, 8, 2);
  // Bytes 4 and 5 of the signature are CR and LF. Putting a lone LF there is what a text-mode copy
  // does; the first four bytes still match, so the result is invalid PNG and not no format.
  unix_ends.replace(4, 2, "\n");
  // The arguments after the size are bit depth, colour type, interlace, compression and filter
  // method. Grey and palette pictures have 2 to the power of the depth as colours, and alpha adds
  // none: 16-bit grey gives 65536 with or without it. RGB counts as 16M at 8 and at 16 bits a
  // sample. The row cut at 32 bytes lacks only the last CRC byte, as signature and IHDR chunk take
  // 33. Four bytes of signature claim the file, three do not.
  ExpectAll({
      {"1-bit grey", Png(64, 48, 1, 0), "PNG [64x48x2]"},
      {"4-bit grey", Png(64, 48, 4, 0), "PNG [64x48x16]"},
      {"16-bit grey", Png(64, 48, 16, 0), "PNG [64x48x65536]"},
      {"2-bit palette", Png(64, 48, 2, 3), "PNG [64x48x4]"},
      {"8-bit palette", Png(64, 48, 8, 3), "PNG [64x48x256]"},
      {"8-bit grey and alpha", Png(64, 48, 8, 4), "PNG [64x48x256]"},
      {"16-bit grey and alpha", Png(64, 48, 16, 4), "PNG [64x48x65536]"},
      {"8-bit RGB", Png(1920, 1080, 8, 2), "PNG [1920x1080x16M]"},
      {"16-bit RGB", Png(1920, 1080, 16, 2), "PNG [1920x1080x16M]"},
      {"8-bit RGBA, interlaced", Png(1, 1, 8, 6, 1), "PNG [1x1x16M]"},
      {"16-bit RGBA", Png(1, 1, 16, 6), "PNG [1x1x16M]"},
      {"the largest size", Png(0x7FFFFFFF, 0x7FFFFFFF, 8, 2), "PNG [2147483647x2147483647x16M]"},
      {"zero width", Png(0, 48, 8, 2), "invalid PNG"},
      {"zero height", Png(64, 0, 8, 2), "invalid PNG"},
      {"width past 2^31 - 1", Png(0x80000000U, 1, 8, 2), "invalid PNG"},
      {"16-bit palette", Png(8, 8, 16, 3), "invalid PNG"},
      {"4-bit RGB", Png(8, 8, 4, 2), "invalid PNG"},
      {"3-bit grey", Png(8, 8, 3, 0), "invalid PNG"},
      {"colour type 1", Png(8, 8, 8, 1), "invalid PNG"},
      {"colour type 7", Png(8, 8, 8, 7), "invalid PNG"},
      {"interlace 2", Png(8, 8, 8, 2, 2), "invalid PNG"},
      {"compression 1", Png(8, 8, 8, 2, 0, 1), "invalid PNG"},
      {"filter method 1", Png(8, 8, 8, 2, 0, 0, 1), "invalid PNG"},
      {"IHDR's CRC wrong", bad_crc, "invalid PNG"},
      {"first chunk not IHDR", idat_first, "invalid PNG"},
      {"IHDR of 14 bytes", long_ihdr, "invalid PNG"},
      {"cut in IHDR", Png(8, 8, 8, 2).substr(0, 32), "invalid PNG"},
      {"the signature alone", kPngSignature, "invalid PNG"},
      {"line ends changed on the way", unix_ends, "invalid PNG"},
      {"four bytes of signature", kPngSignature.substr(0, 4), "invalid PNG"},
      {"three bytes of signature", kPngSignature.substr(0, 3), "no format"},
  });
}

// --- JPEG -------------------------------------------------------------------

TEST(PictureFormatTest, Jpeg) {
  // Sof takes the height before the width, the order in the frame header, so 480, 640 reads as
  // 640x480. One component gives 256 colours whatever the precision, and three or four give 16M;
  // other counts are invalid. The sampling byte holds two factors of four bits, each 1 to 4, so
  // 0x01 and 0x15 fail on one half each. A frame of one component must have length 8 + 3 = 11,
  // hence the row with 12. SOI claims the file only with a 0xFF after it, so SOI alone is no
  // format.
  ExpectAll({
      {"baseline, grey", Jpeg(Sof(0xC0, 8, 480, 640, 1)), "JPEG [640x480x256]"},
      {"baseline, YCbCr", Jpeg(Sof(0xC0, 8, 480, 640, 3)), "JPEG [640x480x16M]"},
      {"baseline, CMYK", Jpeg(Sof(0xC0, 8, 480, 640, 4)), "JPEG [640x480x16M]"},
      {"extended, 12-bit", Jpeg(Sof(0xC1, 12, 1, 65535, 3)), "JPEG [65535x1x16M]"},
      {"progressive", Jpeg(Sof(0xC2, 8, 200, 320, 3)), "JPEG [320x200x16M]"},
      {"lossless, 16-bit", Jpeg(Sof(0xC3, 16, 200, 320, 1)), "JPEG [320x200x256]"},
      {"lossless, 2-bit", Jpeg(Sof(0xC3, 2, 200, 320, 1)), "JPEG [320x200x256]"},
      {"arithmetic, progressive", Jpeg(Sof(0xCA, 8, 2, 3, 3)), "JPEG [3x2x16M]"},
      {"differential lossless", Jpeg(Sof(0xCF, 8, 2, 3, 3)), "JPEG [3x2x16M]"},
      {"2x2 sampling", Jpeg(Sof(0xC0, 8, 2, 3, 3, 0x22)), "JPEG [3x2x16M]"},
      {"right after SOI", kSoi + Sof(0xC0, 8, 10, 20, 3), "JPEG [20x10x16M]"},
      {"fill bytes before markers",
       kSoi + Bytes({0xFF, 0xFF}) + kApp0 + Bytes({0xFF, 0xFF, 0xFF}) + Sof(0xC0, 8, 10, 20, 3),
       "JPEG [20x10x16M]"},
      {"RST and TEM stand alone", kSoi + Bytes({0xFF, 0xD0, 0xFF, 0x01}) + Sof(0xC0, 8, 10, 20, 1),
       "JPEG [20x10x256]"},
      {"DHT, JPG and DAC are no frames",
       kSoi + Segment(0xC4, "ab") + Segment(0xC8, "cd") + Segment(0xCC, "ef") +
           Sof(0xC0, 8, 10, 20, 1),
       "JPEG [20x10x256]"},
      {"an empty segment", kSoi + Segment(0xFE, "") + Sof(0xC0, 8, 10, 20, 1), "JPEG [20x10x256]"},
      {"zero height (a DNL would tell it)", Jpeg(Sof(0xC0, 8, 0, 640, 3)), "invalid JPEG"},
      {"zero width", Jpeg(Sof(0xC0, 8, 480, 0, 3)), "invalid JPEG"},
      {"two components", Jpeg(Sof(0xC0, 8, 480, 640, 2)), "invalid JPEG"},
      {"five components", Jpeg(Sof(0xC0, 8, 480, 640, 5)), "invalid JPEG"},
      {"no component", Jpeg(Sof(0xC0, 8, 480, 640, 0)), "invalid JPEG"},
      {"12-bit baseline", Jpeg(Sof(0xC0, 12, 480, 640, 3)), "invalid JPEG"},
      {"16-bit progressive", Jpeg(Sof(0xC2, 16, 480, 640, 3)), "invalid JPEG"},
      {"1-bit lossless", Jpeg(Sof(0xC3, 1, 480, 640, 1)), "invalid JPEG"},
      {"sampling 0", Jpeg(Sof(0xC0, 8, 480, 640, 3, 0x01)), "invalid JPEG"},
      {"sampling 5", Jpeg(Sof(0xC0, 8, 480, 640, 3, 0x15)), "invalid JPEG"},
      {"frame length not 8 + 3 per component",
       kSoi + Bytes({0xFF, 0xC0}) + Be16(12) + Bytes({8}) + Be16(1) + Be16(1) +
           Bytes({1, 1, 0x11, 0, 0}),
       "invalid JPEG"},
      {"frame cut short", (kSoi + Sof(0xC0, 8, 10, 20, 3)).substr(0, 15), "invalid JPEG"},
      {"frame header cut short", (kSoi + Sof(0xC0, 8, 10, 20, 3)).substr(0, 9), "invalid JPEG"},
      {"scan before any frame", kSoi + kDqt + kSos + Sof(0xC0, 8, 10, 20, 3), "invalid JPEG"},
      {"end of image before any frame", kSoi + kApp0 + Bytes({0xFF, 0xD9}), "invalid JPEG"},
      {"a second SOI", kSoi + kSoi + Sof(0xC0, 8, 10, 20, 3), "invalid JPEG"},
      {"a stuffed zero for a marker", kSoi + Bytes({0xFF, 0x00}) + Sof(0xC0, 8, 10, 20, 3),
       "invalid JPEG"},
      {"a segment length of 1", kSoi + Bytes({0xFF, 0xE1, 0x00, 0x01}) + Sof(0xC0, 8, 10, 20, 3),
       "invalid JPEG"},
      {"a segment length past the end", kSoi + Bytes({0xFF, 0xE1, 0x40, 0x00}) + "short",
       "invalid JPEG"},
      {"no marker after a segment", kSoi + kApp0 + "junk" + Sof(0xC0, 8, 10, 20, 3),
       "invalid JPEG"},
      {"only fill bytes", kSoi + std::string(100, '\xFF'), "invalid JPEG"},
      {"only SOI and a marker byte", Bytes({0xFF, 0xD8, 0xFF}), "invalid JPEG"},
      {"SOI alone", kSoi, "no format"},
      {"SOI, then no marker", kSoi + "xx", "no format"},
  });
}

// The decoder reads on from the first block only as far as the frame
// header, block by block, and never at or past 1 MiB.
TEST(PictureFormatTest, JpegReadsOnToTheFrame) {
  // APP segments of this many bytes each, then the frame and a scan.
  auto with_segments = [](std::size_t segment, std::size_t count) {
    std::string bytes = kSoi;
    // Marker and length field take four bytes, so the payload is that much shorter and segment is
    // the full size on disk. The most it can be is 65537: a length field of 65535, which counts
    // itself, plus the two marker bytes.
    for (std::size_t i = 0; i < count; ++i) bytes += Segment(0xE1, std::string(segment - 4, 'e'));
    return bytes + Sof(0xC0, 8, 480, 640, 3) + kSos + std::string(20000, 's');
  };
  // The frame header's 8 bytes across the end of the first block.
  const std::string straddling =
      kSoi + Segment(0xE1, std::string(4096 - 2 - 4 - 5, 'e')) + Sof(0xC0, 8, 480, 640, 3);
  // Guards the arithmetic above: 2 bytes of SOI, 4 of segment header and 4085 of payload put the
  // frame marker at 4091, leaving five of its bytes in the first block. Were it to move, the row
  // would no longer test a header split between blocks.
  ASSERT_EQ(straddling.find("\xFF\xC0"), 4096U - 5U);
  struct ReadCase {
    std::string what;
    std::string bytes;
    std::string expected;
    unsigned blocks;
  };
  // A new block starts at the first segment header the last one does not hold. With segments of
  // 3000 bytes, the headers at 2 and 3002 are in the first block; reads at 6002, 12002, 18002,
  // 24002 and 30002 follow, the last finding the frame, so six blocks. Fifteen segments of 65537
  // bytes put the frame at 983057, below 1 MiB, after 15 further reads. A sixteenth moves it to
  // 1048594, past the limit, and the count stays at 16 because that read is not made.
  const ReadCase cases[] = {
      {"all in the first block", with_segments(1000, 3), "JPEG [640x480x16M]", 1},
      {"one segment past the first block", with_segments(20000, 1), "JPEG [640x480x16M]", 2},
      {"the frame header across the block's end", straddling, "JPEG [640x480x16M]", 2},
      {"segments of 3000 bytes", with_segments(3000, 10), "JPEG [640x480x16M]", 6},
      {"the largest segments", with_segments(65537, 15), "JPEG [640x480x16M]", 16},
      {"segments past 1 MiB", with_segments(65537, 16), "invalid JPEG", 16},
  };
  for (const ReadCase& c : cases) {
    MemorySource memory(c.bytes);
    testing::RecordingSource source(memory);
    Detection d = DetectPicture(source, FormatSet::All(), "PICTURE.JPG");
    EXPECT_EQ(Describe(d), c.expected) << c.what;
    EXPECT_EQ(d.reads.blocks, c.blocks) << c.what;
    EXPECT_LE(source.furthest_asked(), kReadLimit) << c.what;
    for (const auto& call : source.calls()) {
      // The total limit alone would allow one huge read, so each single call is held to a block as
      // well.
      EXPECT_LE(call.asked, kBlockSize) << c.what << " at " << call.offset;
    }
  }
}

// --- BMP --------------------------------------------------------------------

TEST(PictureFormatTest, Bmp) {
  // Bmp takes header size, width, height, bits, compression and planes. A negative height means
  // rows stored top-down and is reported without its sign; INT32_MIN has no positive counterpart
  // in 32 bits and is invalid. Compression has to suit the depth: 1 goes with 8 bits, 2 with 4,
  // and 3 with 16 or 32, except that the 64-byte header takes 3 at 1 bit. The header size, at byte
  // 14, is part of recognising the format, so an unknown one such as 41, or a file that ends
  // before it, is no format and not invalid.
  ExpectAll({
      {"core, 1 bit", Bmp(12, 64, 48, 1), "BMP [64x48x2]"},
      {"core, 4 bits", Bmp(12, 64, 48, 4), "BMP [64x48x16]"},
      {"core, 8 bits", Bmp(12, 64, 48, 8), "BMP [64x48x256]"},
      {"core, 24 bits", Bmp(12, 64, 48, 24), "BMP [64x48x16M]"},
      {"info, 2 bits", Bmp(40, 64, 48, 2), "BMP [64x48x4]"},
      {"info, 8 bits, RLE8", Bmp(40, 64, 48, 8, 1), "BMP [64x48x256]"},
      {"info, 4 bits, RLE4", Bmp(40, 64, 48, 4, 2), "BMP [64x48x16]"},
      {"info, 16 bits", Bmp(40, 64, 48, 16), "BMP [64x48x65536]"},
      {"info, 16 bits, bit fields", Bmp(40, 64, 48, 16, 3), "BMP [64x48x65536]"},
      {"info, 24 bits", Bmp(40, 640, 480, 24), "BMP [640x480x16M]"},
      {"info, 32 bits", Bmp(40, 640, 480, 32), "BMP [640x480x16M]"},
      {"info, top-down", Bmp(40, 640, -480, 24), "BMP [640x480x16M]"},
      {"V2 header", Bmp(52, 8, 8, 32, 3), "BMP [8x8x16M]"},
      {"V3 header, alpha bit fields", Bmp(56, 8, 8, 32, 6), "BMP [8x8x16M]"},
      {"V4 header", Bmp(108, 8, 8, 8), "BMP [8x8x256]"},
      {"V5 header, top-down", Bmp(124, 8, -8, 32, 3), "BMP [8x8x16M]"},
      {"OS/2 2.x, 16 bytes", Bmp(16, 8, 8, 24), "BMP [8x8x16M]"},
      {"OS/2 2.x, 64 bytes, its own compression", Bmp(64, 8, 8, 1, 3), "BMP [8x8x2]"},
      {"the largest height", Bmp(40, 1, 0x7FFFFFFF, 1), "BMP [1x2147483647x2]"},
      {"the largest top-down height", Bmp(40, 1, -0x7FFFFFFF, 1), "BMP [1x2147483647x2]"},
      {"zero width", Bmp(40, 0, 48, 24), "invalid BMP"},
      {"negative width", Bmp(40, -64, 48, 24), "invalid BMP"},
      {"zero height", Bmp(40, 64, 0, 24), "invalid BMP"},
      {"height -2^31", Bmp(40, 64, INT32_MIN, 24), "invalid BMP"},
      {"core, zero height", Bmp(12, 64, 0, 24), "invalid BMP"},
      {"core, 16 bits", Bmp(12, 64, 48, 16), "invalid BMP"},
      {"core, 32 bits", Bmp(12, 64, 48, 32), "invalid BMP"},
      {"info, 0 bits (JPEG or PNG inside)", Bmp(40, 64, 48, 0, 4), "invalid BMP"},
      {"info, 3 bits", Bmp(40, 64, 48, 3), "invalid BMP"},
      {"info, 48 bits", Bmp(40, 64, 48, 48), "invalid BMP"},
      {"OS/2, 16 bits", Bmp(64, 64, 48, 16), "invalid BMP"},
      {"two planes", Bmp(40, 64, 48, 8, 0, 2), "invalid BMP"},
      {"RLE8 at 4 bits", Bmp(40, 64, 48, 4, 1), "invalid BMP"},
      {"RLE4 at 8 bits", Bmp(40, 64, 48, 8, 2), "invalid BMP"},
      {"bit fields at 24 bits", Bmp(40, 64, 48, 24, 3), "invalid BMP"},
      {"RLE8, top-down", Bmp(40, 64, -48, 8, 1), "invalid BMP"},
      {"compression 4 (JPEG)", Bmp(40, 64, 48, 24, 4), "invalid BMP"},
      {"compression 11 (CMYK)", Bmp(40, 64, 48, 24, 11), "invalid BMP"},
      {"header size 41", Bmp(40, 64, 48, 24).replace(14, 4, Le32(41)), "no format"},
      {"header size 0", Bmp(40, 64, 48, 24).replace(14, 4, Le32(0)), "no format"},
      {"cut in the V5 header", Bmp(124, 8, 8, 32).substr(0, 100), "invalid BMP"},
      {"cut in the core header", Bmp(12, 8, 8, 8).substr(0, 25), "invalid BMP"},
      {"the file header alone", Bmp(40, 8, 8, 8).substr(0, 14), "no format"},
      {"BM and text", "BM is a car maker, not a picture", "no format"},
      {"B alone", "B", "no format"},
  });
}

// --- PCX --------------------------------------------------------------------

TEST(PictureFormatTest, Pcx) {
  // Pcx takes bits, planes, x_min, y_min, x_max, y_max, bytes per line and version. The window
  // includes both ends, so 0 to 639 is 640 wide and 10 to 10 is 1. Colours are 2 to the power of
  // bits times planes: 1 bit in 3 planes gives 8. A line must hold its pixels, so 320 pixels of 8
  // bits need 320 bytes and 319 is invalid. Version and encoding byte decide whether it is a PCX
  // at all. The replace call passes a length of 1 because the literal would otherwise count as
  // empty.
  ExpectAll({
      {"1 bit, 1 plane", Pcx(1, 1, 0, 0, 639, 479, 80), "PCX [640x480x2]"},
      {"1 bit, 3 planes", Pcx(1, 3, 0, 0, 639, 479, 80), "PCX [640x480x8]"},
      {"1 bit, 4 planes (EGA)", Pcx(1, 4, 0, 0, 639, 349, 80), "PCX [640x350x16]"},
      {"2 bits, 1 plane (CGA)", Pcx(2, 1, 0, 0, 319, 199, 80), "PCX [320x200x4]"},
      {"4 bits, 1 plane", Pcx(4, 1, 0, 0, 319, 199, 160), "PCX [320x200x16]"},
      {"8 bits, 1 plane", Pcx(8, 1, 0, 0, 319, 199, 320), "PCX [320x200x256]"},
      {"8 bits, 3 planes", Pcx(8, 3, 0, 0, 319, 199, 320), "PCX [320x200x16M]"},
      {"8 bits, 4 planes", Pcx(8, 4, 0, 0, 319, 199, 320), "PCX [320x200x16M]"},
      {"a window away from 0", Pcx(8, 1, 10, 20, 10, 20, 2), "PCX [1x1x256]"},
      {"the largest window", Pcx(1, 1, 0, 0, 65535, 65535, 8192), "PCX [65536x65536x2]"},
      {"version 0", Pcx(8, 1, 0, 0, 1, 1, 2, 0), "PCX [2x2x256]"},
      {"version 3", Pcx(8, 1, 0, 0, 1, 1, 2, 3), "PCX [2x2x256]"},
      {"lines longer than needed", Pcx(8, 1, 0, 0, 1, 1, 100), "PCX [2x2x256]"},
      {"x_max before x_min", Pcx(8, 1, 5, 0, 4, 1, 2), "invalid PCX"},
      {"y_max before y_min", Pcx(8, 1, 0, 5, 1, 4, 2), "invalid PCX"},
      {"3 bits", Pcx(3, 1, 0, 0, 1, 1, 2), "invalid PCX"},
      {"0 bits", Pcx(0, 1, 0, 0, 1, 1, 2), "invalid PCX"},
      {"no plane", Pcx(8, 0, 0, 0, 1, 1, 2), "invalid PCX"},
      {"5 planes", Pcx(1, 5, 0, 0, 1, 1, 2), "invalid PCX"},
      {"8 bits, 2 planes", Pcx(8, 2, 0, 0, 1, 1, 2), "invalid PCX"},
      {"4 bits, 4 planes", Pcx(4, 4, 0, 0, 1, 1, 2), "invalid PCX"},
      {"lines too short", Pcx(8, 1, 0, 0, 319, 199, 319), "invalid PCX"},
      {"no line bytes", Pcx(1, 1, 0, 0, 7, 7, 0), "invalid PCX"},
      {"cut in the header", Pcx(8, 1, 0, 0, 1, 1, 2).substr(0, 127), "invalid PCX"},
      {"version 1", Pcx(8, 1, 0, 0, 1, 1, 2, 1), "no format"},
      {"version 6", Pcx(8, 1, 0, 0, 1, 1, 2, 6), "no format"},
      {"not run-length encoded", Pcx(8, 1, 0, 0, 1, 1, 2).replace(2, 1, "\0", 1), "no format"},
  });
}

// --- ILBM -------------------------------------------------------------------

TEST(PictureFormatTest, Ilbm) {
  // Colours are normally 2 to the power of the planes. The CAMG flag 0x800 changes that at 6 and 8
  // planes: two planes steer and the rest set one component, so 4 bits for each of three give 4096
  // and 6 bits give 256K. At 5 planes the flag is ignored. DCOL bits must add up to the planes:
  // 5+5+5 is 15 and gives 32768, while 5+5+6 is 16 and is invalid. BODY ends the search, so BMHD
  // has to come before it, but the chunks ahead of it may be in either order.
  ExpectAll({
      {"1 plane", Form(Bmhd(320, 200, 1) + kCmap + kBody), "ILBM [320x200x2]"},
      {"5 planes", Form(Bmhd(320, 200, 5) + kCmap + kBody), "ILBM [320x200x32]"},
      {"6 planes, no CAMG", Form(Bmhd(320, 200, 6) + kCmap + kBody), "ILBM [320x200x64]"},
      {"6 planes, plain CAMG", Form(Bmhd(320, 200, 6) + Camg(0x8000) + kBody), "ILBM [320x200x64]"},
      {"HAM6", Form(Bmhd(320, 200, 6) + Camg(0x800) + kCmap + kBody), "ILBM [320x200x4096]"},
      {"HAM8", Form(Bmhd(640, 400, 8) + Camg(0x8804) + kCmap + kBody), "ILBM [640x400x256K]"},
      {"EHB", Form(Bmhd(320, 200, 6) + Camg(0x80) + kCmap + kBody), "ILBM [320x200x64]"},
      {"CAMG before BMHD", Form(Camg(0x800) + Bmhd(320, 200, 6) + kBody), "ILBM [320x200x4096]"},
      {"HAM flag with 5 planes", Form(Bmhd(320, 200, 5) + Camg(0x800) + kBody),
       "ILBM [320x200x32]"},
      {"8 planes", Form(Bmhd(320, 200, 8) + kCmap + kBody), "ILBM [320x200x256]"},
      {"24 planes", Form(Bmhd(320, 200, 24) + kBody), "ILBM [320x200x16M]"},
      {"32 planes", Form(Bmhd(320, 200, 32) + kBody), "ILBM [320x200x16M]"},
      {"direct colour 5:5:5", Form(Bmhd(8, 8, 15) + IffChunk("DCOL", Bytes({5, 5, 5, 0})) + kBody),
       "ILBM [8x8x32768]"},
      {"direct colour 6:6:6", Form(Bmhd(8, 8, 18) + IffChunk("DCOL", Bytes({6, 6, 6, 0})) + kBody),
       "ILBM [8x8x256K]"},
      {"an odd chunk padded", Form(IffChunk("ANNO", "odd") + Bmhd(8, 8, 4) + kBody),
       "ILBM [8x8x16]"},
      {"BODY cut short is not read", Form(Bmhd(8, 8, 4) + kBody).substr(0, 60), "ILBM [8x8x16]"},
      {"zero width", Form(Bmhd(0, 200, 4) + kBody), "invalid ILBM"},
      {"zero height", Form(Bmhd(320, 0, 4) + kBody), "invalid ILBM"},
      {"no plane", Form(Bmhd(320, 200, 0) + kBody), "invalid ILBM"},
      {"25 planes", Form(Bmhd(320, 200, 25) + kBody), "invalid ILBM"},
      {"15 planes, no DCOL", Form(Bmhd(8, 8, 15) + kBody), "invalid ILBM"},
      {"15 planes, DCOL 5:5:6",
       Form(Bmhd(8, 8, 15) + IffChunk("DCOL", Bytes({5, 5, 6, 0})) + kBody), "invalid ILBM"},
      {"BODY before BMHD", Form(kBody + Bmhd(320, 200, 4)), "invalid ILBM"},
      {"no BMHD", Form(kCmap + kBody), "invalid ILBM"},
      {"nothing in the FORM", Form(""), "invalid ILBM"},
      {"BMHD too short", Form(IffChunk("BMHD", std::string(19, '\1')) + kBody), "invalid ILBM"},
      {"a chunk past the FORM's end",
       "FORM" + Be32(4 + 8 + 20) + "ILBM" + IffChunk("ANNO", std::string(40, 'a')) + Bmhd(8, 8, 4),
       "invalid ILBM"},
      {"a chunk past the file's end",
       Form(IffChunk("ANNO", std::string(400, 'a')) + Bmhd(8, 8, 4)).substr(0, 200),
       "invalid ILBM"},
      {"FORM size below 4", "FORM" + Be32(3) + "ILBM" + Bmhd(8, 8, 4), "invalid ILBM"},
      {"cut in BMHD", Form(Bmhd(8, 8, 4) + kBody).substr(0, 30), "invalid ILBM"},
      {"another FORM", Form(IffChunk("COMM", "x"), "AIFF"), "no format"},
      {"FORM alone", "FORM", "no format"},
  });
}

// CAMG is looked for past the first block, within the reader's limit.
TEST(PictureFormatTest, IlbmReadsOnForCamg) {
  const std::string annotation = IffChunk("ANNO", std::string(20000, 'a'));
  const std::string far = Form(Bmhd(320, 200, 6) + annotation + Camg(0x800) + kBody);
  // The annotation alone is as long as the read limit, so the chunk after it starts past 1 MiB.
  // The colours then stay undecided, and the picture is invalid instead of being reported with a
  // guess of 64.
  const std::string beyond = Form(
      Bmhd(320, 200, 6) + IffChunk("ANNO", std::string(kReadLimit, 'a')) + Camg(0x800) + kBody);
  const std::string no_camg = Form(Bmhd(320, 200, 6) + annotation + kBody);
  // The CAMG flag matters only at 6 or 8 planes, so with 4 the answer is known from BMHD and no
  // second block is read, although a CAMG does follow.
  const std::string four_planes = Form(Bmhd(320, 200, 4) + annotation + Camg(0x800) + kBody);
  struct ReadCase {
    std::string what;
    // Refers to the strings above instead of copying them, one of which is over 1 MiB; they live
    // until the end of the test.
    const std::string& bytes;
    std::string expected;
    unsigned blocks;
  };
  const ReadCase cases[] = {
      {"CAMG after 20000 bytes", far, "ILBM [320x200x4096]", 2},
      {"CAMG past 1 MiB", beyond, "invalid ILBM", 1},
      {"no CAMG before BODY", no_camg, "ILBM [320x200x64]", 2},
      {"four planes need no CAMG", four_planes, "ILBM [320x200x16]", 1},
  };
  for (const ReadCase& c : cases) {
    MemorySource memory(c.bytes);
    testing::RecordingSource source(memory);
    Detection d = DetectPicture(source, FormatSet::All(), "PICTURE.IFF");
    EXPECT_EQ(Describe(d), c.expected) << c.what;
    EXPECT_EQ(d.reads.blocks, c.blocks) << c.what;
    EXPECT_LE(source.furthest_asked(), kReadLimit) << c.what;
  }
}

// --- TGA --------------------------------------------------------------------

TEST(PictureFormatTest, Tga) {
  // A map of 256 entries of 3 bytes follows the 18-byte header, 768 bytes in all. The row that
  // keeps 18 + 700 bytes therefore ends inside the map.
  const std::string mapped = Tga(1, 1, 0, 256, 24, 320, 200, 8);
  // Tga takes map type, image type, first map entry, map length, entry bits, width, height, pixel
  // bits and image ID. A mapped picture has as many colours as its map has entries, not as many as
  // the index could reach, hence 14. First entry plus length must fit the index: 250 + 6 = 256
  // fits 8 bits, 200 + 57 = 257 does not. The format has no signature at its start, so the name
  // must end in .TGA and a header that contradicts itself is no format; invalid is kept for a
  // sound header whose ID or map is cut short.
  ExpectAll({
      {"colour-mapped", mapped, "TGA [320x200x256]", "PIC.TGA"},
      {"name in lower case", mapped, "TGA [320x200x256]", "pic.tga"},
      {"name in mixed case", mapped, "TGA [320x200x256]", "Pic.Tga"},
      {"a 14-entry map", Tga(1, 1, 0, 14, 24, 64, 48, 8, "an image ID"), "TGA [64x48x14]", "P.TGA"},
      {"a map from entry 250", Tga(1, 9, 250, 6, 32, 64, 48, 8), "TGA [64x48x6]", "P.TGA"},
      {"a 16-bit index", Tga(1, 1, 0, 1000, 16, 64, 48, 16), "TGA [64x48x1000]", "P.TGA"},
      {"15-bit map entries", Tga(1, 1, 0, 16, 15, 64, 48, 8), "TGA [64x48x16]", "P.TGA"},
      {"truecolour 15", Tga(0, 2, 0, 0, 0, 64, 48, 15), "TGA [64x48x32768]", "P.TGA"},
      {"truecolour 16", Tga(0, 2, 0, 0, 0, 64, 48, 16), "TGA [64x48x32768]", "P.TGA"},
      {"truecolour 24", Tga(0, 2, 0, 0, 0, 64, 48, 24), "TGA [64x48x16M]", "P.TGA"},
      {"truecolour 32, run-length", Tga(0, 10, 0, 0, 0, 64, 48, 32), "TGA [64x48x16M]", "P.TGA"},
      {"truecolour with a map it ignores", Tga(1, 2, 0, 16, 24, 64, 48, 24), "TGA [64x48x16M]",
       "P.TGA"},
      {"truecolour, map bits left in", Tga(0, 2, 0, 0, 24, 64, 48, 24), "TGA [64x48x16M]", "P.TGA"},
      {"grey", Tga(0, 3, 0, 0, 0, 64, 48, 8), "TGA [64x48x256]", "P.TGA"},
      {"grey and alpha, run-length", Tga(0, 11, 0, 0, 0, 64, 48, 16), "TGA [64x48x256]", "P.TGA"},
      {"the largest size", Tga(0, 2, 0, 0, 0, 65535, 65535, 24), "TGA [65535x65535x16M]", "P.TGA"},
      {"another name", mapped, "no format", "PIC.TG"},
      {"a name that only holds TGA", mapped, "no format", "PIC.TGA.ZIP"},
      {"no name", mapped, "no format", ""},
      {"the map cut short", mapped.substr(0, 18 + 700), "invalid TGA", "P.TGA"},
      {"the image ID cut short", Tga(0, 2, 0, 0, 0, 8, 8, 24, "an image ID").substr(0, 22),
       "invalid TGA", "P.TGA"},
      // Headers that do not hold together: no TGA at all.
      {"image type 0 (no image)", Tga(0, 0, 0, 0, 0, 64, 48, 24), "no format", "P.TGA"},
      {"image type 32", Tga(1, 32, 0, 16, 24, 64, 48, 8), "no format", "P.TGA"},
      {"map type 2", Tga(2, 2, 0, 0, 0, 64, 48, 24), "no format", "P.TGA"},
      {"mapped without a map", Tga(0, 1, 0, 0, 0, 64, 48, 8), "no format", "P.TGA"},
      {"a map of no entries", Tga(1, 1, 0, 0, 24, 64, 48, 8), "no format", "P.TGA"},
      {"map entries of 8 bits", Tga(1, 1, 0, 16, 8, 64, 48, 8), "no format", "P.TGA"},
      {"map past what 8 bits index", Tga(1, 1, 200, 57, 24, 64, 48, 8), "no format", "P.TGA"},
      {"mapped at 24 bits", Tga(1, 1, 0, 16, 24, 64, 48, 24), "no format", "P.TGA"},
      {"map fields without a map", Tga(0, 2, 0, 16, 24, 64, 48, 24), "no format", "P.TGA"},
      {"truecolour at 8 bits", Tga(0, 2, 0, 0, 0, 64, 48, 8), "no format", "P.TGA"},
      {"grey at 24 bits", Tga(0, 3, 0, 0, 0, 64, 48, 24), "no format", "P.TGA"},
      {"zero width", Tga(0, 2, 0, 0, 0, 0, 48, 24), "no format", "P.TGA"},
      {"zero height", Tga(0, 2, 0, 0, 0, 64, 0, 24), "no format", "P.TGA"},
      {"17 bytes", Tga(0, 2, 0, 0, 0, 64, 48, 24).substr(0, 17), "no format", "P.TGA"},
      // Its own bytes tell a file of another format, whatever its name.
      {"a PNG named .TGA", Png(8, 8, 8, 2), "PNG [8x8x16M]", "P.TGA"},
  });
}

// A colour map that ends past the first block is looked for there.
TEST(PictureFormatTest, TgaLargeMap) {
  // 65535 entries of 4 bytes after the 18-byte header end at byte 262158, far past the first
  // block, while the cut copy stops at 100000, inside the map.
  const std::string whole = Tga(1, 1, 0, 65535, 32, 64, 48, 16);
  const std::string cut = whole.substr(0, 100000);
  EXPECT_EQ(Describe(Detect(whole, "P.TGA")), "TGA [64x48x65535]");
  EXPECT_EQ(Describe(Detect(cut, "P.TGA")), "invalid TGA");
  // The first block and one more: the map's end is checked directly, without reading through the
  // map.
  EXPECT_EQ(Detect(whole, "P.TGA").reads.blocks, 2U);
}

// --- WebP -------------------------------------------------------------------

TEST(PictureFormatTest, Webp) {
  // Lossy sizes have 14 bits, with a display scale in the two bits above that must be masked off:
  // 640 | 0x4000 is still 640. Lossless and extended sizes are stored less one, in 14 and 24 bits,
  // so they reach 16384 and 16777216. A canvas of 65536 by 65536 is 2^32 pixels, one too many. In
  // the third argument of Vp8, bit 0 set means no key frame, bits 1 to 3 are the version, bit 4
  // means shown, and the first partition's size starts at bit 5; 0x18 is thus version 4, shown.
  ExpectAll({
      {"lossy", Riff(Vp8(640, 480)), "WebP [640x480x16M]"},
      {"lossy, with a display scale", Riff(Vp8(640 | 0x4000, 480 | 0x8000)), "WebP [640x480x16M]"},
      {"lossy, the largest", Riff(Vp8(16383, 16383)), "WebP [16383x16383x16M]"},
      {"lossless", Riff(Vp8l(320, 200)), "WebP [320x200x16M]"},
      {"lossless, 1 by 1", Riff(Vp8l(1, 1)), "WebP [1x1x16M]"},
      {"lossless, the largest", Riff(Vp8l(16384, 16384)), "WebP [16384x16384x16M]"},
      {"extended", Riff(Vp8x(800, 600) + RiffChunk("ALPH", "a") + Vp8(800, 600)),
       "WebP [800x600x16M]"},
      {"extended, the canvas alone", Riff(Vp8x(1 << 24, 1)), "WebP [16777216x1x16M]"},
      {"extended, a canvas past 2^32 - 1 pixels", Riff(Vp8x(1 << 16, 1 << 16)), "invalid WebP"},
      {"lossy, zero width", Riff(Vp8(0, 480)), "invalid WebP"},
      {"lossy, zero height", Riff(Vp8(640, 0)), "invalid WebP"},
      {"lossy, not a key frame", Riff(Vp8(640, 480, 0x11 | (100 << 5))), "invalid WebP"},
      {"lossy, not shown", Riff(Vp8(640, 480, 100 << 5)), "invalid WebP"},
      {"lossy, version 4", Riff(Vp8(640, 480, 0x18 | (100 << 5))), "invalid WebP"},
      {"lossy, first partition past the chunk", Riff(Vp8(640, 480, 0x10 | (4000 << 5))),
       "invalid WebP"},
      {"lossy, no start code", Riff(RiffChunk("VP8 ", std::string(30, '\0'))), "invalid WebP"},
      {"lossless, no signature byte", Riff(RiffChunk("VP8L", std::string(30, '\0'))),
       "invalid WebP"},
      {"lossless, version 1", Riff(Vp8l(320, 200, 1)), "invalid WebP"},
      {"first chunk ALPH", Riff(RiffChunk("ALPH", "a") + Vp8(8, 8)), "invalid WebP"},
      {"chunk past the RIFF's end", "RIFF" + Le32(30) + "WEBP" + Vp8(8, 8), "invalid WebP"},
      {"VP8X too short", Riff(RiffChunk("VP8X", std::string(9, '\0'))), "invalid WebP"},
      {"cut in the chunk header", Riff(Vp8(8, 8)).substr(0, 19), "invalid WebP"},
      {"cut in the frame", Riff(Vp8(8, 8)).substr(0, 25), "invalid WebP"},
      {"another RIFF", "RIFF" + Le32(100) + "WAVEfmt " + std::string(100, '\0'), "no format"},
      {"RIFF alone", "RIFF", "no format"},
  });
}

// --- The detector -----------------------------------------------------------

TEST(PictureDetectorTest, TriesOnlyTheFormatsAsked) {
  const std::string gif = Gif(640, 480, 0xF7);
  const std::string png = Png(8, 8, 8, 3);
  EXPECT_EQ(Describe(Detect(gif, "P", {PictureFormat::kPng})), "no format");
  EXPECT_EQ(Describe(Detect(gif, "P", {PictureFormat::kPng, PictureFormat::kGif})),
            "GIF [640x480x256]");
  EXPECT_EQ(Describe(Detect(png, "P", {PictureFormat::kGif})), "no format");
  // An empty set tries nothing, so even a sound PNG is no format.
  EXPECT_EQ(Describe(Detect(png, "P", FormatSet{})), "no format");
  const std::string tga = Tga(0, 2, 0, 0, 0, 64, 48, 24);
  EXPECT_EQ(Describe(Detect(tga, "P.TGA", FormatSet::All())), "TGA [64x48x16M]");
  // The right name does not bring TGA in when the set leaves it out.
  EXPECT_EQ(Describe(Detect(tga, "P.TGA", {PictureFormat::kGif, PictureFormat::kPng})),
            "no format");
}

// The first block is as large as the formats tried need, and no larger:
// GIF alone reads 11 bytes, as the GIF probe does.
TEST(PictureDetectorTest, FirstBlockAsTheFormatsNeed) {
  // The padding makes the file longer than a block, so the sizes asked for are not cut by its end.
  // The frame is in the first block, so the row with all formats needs no second read.
  const std::string jpeg = Jpeg(Sof(0xC0, 8, 480, 640, 3)) + std::string(10000, 'x');
  struct SizeCase {
    FormatSet formats;
    std::string name;
    std::uint64_t asked;
  };
  // When several formats are tried the largest need wins: GIF with PNG asks for 33 bytes, a PNG
  // signature of 8 and an IHDR chunk of 25. The 138 for BMP is its file header of 14 bytes and the
  // longest info header, 124.
  const SizeCase cases[] = {
      {{PictureFormat::kGif}, "P", 11},
      {{PictureFormat::kPng}, "P", 33},
      {{PictureFormat::kGif, PictureFormat::kPng}, "P", 33},
      {{PictureFormat::kWebp}, "P", 30},
      {{PictureFormat::kPcx}, "P", 128},
      {{PictureFormat::kBmp}, "P", 138},
      {{PictureFormat::kTga}, "P", 0},  // not tried: nothing is read
      {{PictureFormat::kTga}, "P.TGA", 4096},
      {FormatSet::All(), "P", 4096},
  };
  for (const SizeCase& c : cases) {
    MemorySource memory(jpeg);
    testing::RecordingSource source(memory);
    Detection d = DetectPicture(source, c.formats, c.name);
    EXPECT_EQ(d.reads.bytes_asked, c.asked) << c.name;
    // Together with the count of bytes asked, this shows that the read began at 0 and that nothing
    // was read twice or skipped.
    EXPECT_EQ(source.furthest_asked(), c.asked) << c.name;
  }
}

TEST(PictureDetectorTest, AReadThatFailsIsReported) {
  // The long segment pushes the frame out of the first block, so detection takes two reads:
  // failing the first tests the opening block, failing the second tests reading on. In the second
  // case the file is already known as a JPEG, yet the failure must not turn into invalid JPEG.
  const std::string far = Jpeg(Segment(0xE1, std::string(10000, 'e')) + Sof(0xC0, 8, 2, 2, 3));
  for (unsigned failing : {1U, 2U}) {
    MemorySource memory(far);
    testing::FailingSource source(memory, failing);
    Detection d = DetectPicture(source, FormatSet::All(), "P");
    EXPECT_EQ(Describe(d), "read failed") << "call " << failing;
    EXPECT_EQ(d.failure.reason(), "Input/output error") << "call " << failing;
  }
}

// A read may give fewer bytes than asked before the end of the file.
TEST(PictureDetectorTest, ShortReadsAreReadOn) {
  const std::string far = Jpeg(Segment(0xE1, std::string(10000, 'e')) + Sof(0xC0, 8, 2, 3, 3));
  MemorySource memory(far);
  // Seven bytes a call means 586 calls to fill a block of 4096.
  testing::RecordingSource source(memory, 7);
  Detection d = DetectPicture(source, FormatSet::All(), "P");
  EXPECT_EQ(Describe(d), "JPEG [3x2x16M]");
  // A block counts once however many calls fill it, so the count is the same as with full reads.
  EXPECT_EQ(d.reads.blocks, 2U);
  EXPECT_GT(source.calls().size(), 100U);
}

// --- The reader -------------------------------------------------------------

TEST(BlockReaderTest, StaysWithinItsLimit) {
  // The file goes on for 10000 bytes after the limit, so an empty or shortened read below comes
  // from the limit and not from the end of the file.
  const std::string file(kReadLimit + 10000, 'f');
  MemorySource source(file);
  BlockReader reader(source);
  reader.ReadFirst(100000);
  EXPECT_EQ(reader.first().size(), kBlockSize) << "the first block is one block at most";
  EXPECT_FALSE(reader.first_holds_whole_file());
  EXPECT_EQ(reader.Read(100, 100000).size(), kBlockSize) << "so is every block read on";
  EXPECT_EQ(reader.Read(kReadLimit - 10, kBlockSize).size(), 10U) << "none past 1 MiB";
  EXPECT_EQ(reader.Read(kReadLimit, kBlockSize).size(), 0U);
  EXPECT_EQ(reader.Read(kReadLimit + 5000, kBlockSize).size(), 0U);
  // The three are the first block, the read at 100 and the one ten bytes before the limit. The two
  // reads at and past the limit return empty without touching the source.
  EXPECT_EQ(reader.counts().blocks, 3U) << "what is past the limit is not asked for";
  EXPECT_EQ(reader.first().size(), kBlockSize) << "reading on leaves the first block";
}

TEST(BlockReaderTest, AsksForOneMebibyteInAll) {
  const std::string file(kReadLimit, 'f');
  MemorySource source(file);
  BlockReader reader(source);
  reader.ReadFirst(kBlockSize);
  std::uint64_t got = reader.first().size();
  // The limit is also a budget for the sum of all reads, even of the same bytes again. It allows
  // 1048576 / 4096 = 256 blocks: the first one and 255 from this loop. The other 745 calls return
  // nothing and are not counted.
  for (int i = 0; i < 1000; ++i) got += reader.Read(0, kBlockSize).size();
  EXPECT_EQ(got, kReadLimit);
  EXPECT_EQ(reader.counts().bytes_asked, kReadLimit);
  EXPECT_EQ(reader.counts().bytes_read, kReadLimit);
  EXPECT_EQ(reader.counts().blocks, kReadLimit / kBlockSize);
}

TEST(BlockReaderTest, AShortFile) {
  MemorySource source("0123456789");
  BlockReader reader(source);
  reader.ReadFirst(kBlockSize);
  EXPECT_EQ(reader.first(), "0123456789");
  EXPECT_TRUE(reader.first_holds_whole_file());
  EXPECT_EQ(reader.Read(4, 100), "456789");
  EXPECT_EQ(reader.Read(10, 100), "");
  EXPECT_EQ(reader.Read(11, 100), "");
  // Ten bytes for the first block and six for the read at 4, which is counted again although the
  // first block already held those bytes. Reads at the end and past it add nothing.
  EXPECT_EQ(reader.counts().bytes_read, 16U);
}

// --- Names and tags ---------------------------------------------------------

TEST(PictureFormatTest, Names) {
  for (std::size_t i = 0; i < kPictureFormatCount; ++i) {
    // The cast relies on the enumerators running from 0 to kPictureFormatCount - 1 without gaps.
    const auto format = static_cast<PictureFormat>(i);
    EXPECT_EQ(FormatNamed(FormatName(format)), format) << FormatName(format);
    // Fails if a decoder sits in another format's place.
    EXPECT_EQ(DecoderOf(format).format(), format) << FormatName(format);
    // The first read is capped at one block, so a decoder that asked for more would be handed less
    // than it counts on.
    EXPECT_LE(DecoderOf(format).first_block_size(), kBlockSize) << FormatName(format);
  }
  EXPECT_EQ(FormatNamed("jpeg"), PictureFormat::kJpeg);
  EXPECT_EQ(FormatNamed("WEBP"), PictureFormat::kWebp);
  EXPECT_EQ(FormatNamed("Ilbm"), PictureFormat::kIlbm);
  // Names are matched whole, in upper or lower case; a common file extension is not one of them.
  EXPECT_EQ(FormatNamed("jpg"), std::nullopt);
  EXPECT_EQ(FormatNamed(""), std::nullopt);
}

TEST(PictureTagTest, Colours) {
  struct TagCase {
    std::uint64_t colours;
    std::string tag;
  };
  // Counts up to 65536 are written in full. Above that they are in K of 1024, rounded to the
  // nearest: 100000 / 1024 is 97.66, so 98K. M is used only for exact multiples of 1048576, so
  // 1572864 is 1536K, and 16777215, one short of 16M, is rounded to 16384K.
  const TagCase cases[] = {
      {2, "[640x480x2]"},          {14, "[640x480x14]"},           {256, "[640x480x256]"},
      {4096, "[640x480x4096]"},    {32768, "[640x480x32768]"},     {65535, "[640x480x65535]"},
      {65536, "[640x480x65536]"},  {65537, "[640x480x64K]"},       {131072, "[640x480x128K]"},
      {262144, "[640x480x256K]"},  {100000, "[640x480x98K]"},  // 97.66 K
      {1048576, "[640x480x1M]"},   {1572864, "[640x480x1536K]"},   {2097152, "[640x480x2M]"},
      {16777216, "[640x480x16M]"}, {16777215, "[640x480x16384K]"},
  };
  for (const TagCase& c : cases) {
    EXPECT_EQ(FormatPictureTag(640, 480, c.colours), c.tag) << c.colours << " colours";
  }
}

// The general tag must match the GIF one for every depth a GIF can have, 1 to 8 bits or 2 to 256
// colours. The height is one more than the width, so that swapped sizes would show.
TEST(PictureTagTest, TheGifTagForEveryGif) {
  for (unsigned bits = 1; bits <= 8; ++bits) {
    for (unsigned size : {0U, 1U, 320U, 640U, 65535U}) {
      EXPECT_EQ(FormatPictureTag(size, size + 1, std::uint64_t{1} << bits),
                FormatResolutionTag(size, size + 1, bits))
          << size << " by " << size + 1 << ", " << bits << " bits";
    }
  }
}

}  // namespace
}  // namespace pixdim

/*
 * Checks that BTranslationUtils::GetBitmap turns JPEG bytes into a 32-bit BBitmap and gives null
 * for input it cannot use. Most input is a thumbnail cut at fixed offsets out of a sample camera
 * picture, then passed whole, shortened or altered through a BMallocIO. Tests that depend on the
 * samples skip when the folder is missing, while the bitmap tests and most of the refusal cases
 * run without it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/be/bitmap.h"
#include "platform/be/malloc_io.h"
#include "platform/be/translation_utils.h"
#include "tests/platform/be/temp_dir.h"

namespace {

// An environment variable that is set but empty counts as unset, and the ZIRN_SAMPLES_DIR macro is
// used instead.
std::string samplesDir() {
  const char* env = std::getenv("ZIRN_SAMPLES");
  return env != nullptr && env[0] != '\0' ? env : ZIRN_SAMPLES_DIR;
}

// Bytes [offset, offset + length) of a sample picture; empty when it is not there.
std::string sampleBytes(const std::string& file, size_t offset, size_t length) {
  std::string whole = readWhole(samplesDir() + "/" + file);
  // A file too short for the full range gives an empty string and not a partial cut, so callers
  // need only test for empty.
  if (whole.size() < offset + length) return std::string();
  return whole.substr(offset, length);
}

// Runs bytes through a memory stream. The stream is left positioned after the written data, so
// this relies on GetBitmap reading from the start. The caller owns the result, which is null when
// decoding fails.
std::unique_ptr<BBitmap> decode(const std::string& bytes) {
  BMallocIO io;
  if (!bytes.empty()) {
    EXPECT_EQ(io.Write(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  return std::unique_ptr<BBitmap>(BTranslationUtils::GetBitmap(&io));
}

// Reads one 4-byte pixel in host byte order, so on a little-endian machine B,G,R,A puts alpha in
// the top byte. In a bitmap 160 wide, pixel (1, 2) is at byte 2 * 640 + 1 * 4 = 1284. Nothing
// checks x and y, which must lie inside the bitmap.
uint32_t pixel(const BBitmap& bitmap, int x, int y) {
  uint32_t value;
  std::memcpy(&value,
              static_cast<const unsigned char*>(bitmap.Bits()) + y * bitmap.BytesPerRow() + x * 4,
              4);
  return value;
}

// The S40 picture's thumbnail, cut out of its EXIF header.
constexpr size_t kS40ThumbOffset = 2048;
constexpr size_t kS40ThumbLength = 3369;

std::string s40Thumbnail() {
  return sampleBytes("canon_s40_IMG_0108.jpg", kS40ThumbOffset, kS40ThumbLength);
}

// A macro because GTEST_SKIP returns from the function it stands in. Inside a helper it would
// leave only the helper, and the test would go on with empty data.
#define NEED_SAMPLE(bytes)                                        \
  if ((bytes).empty())                                            \
  GTEST_SKIP() << "sample pictures not found in " << samplesDir() \
               << " (set ZIRN_SAMPLES to their folder)"

TEST(Bitmap, SizeFollowsTheBounds) {
  // Bounds are inclusive: 0 to 159 is 160 pixels although Width() is 159, and a row takes 160 * 4
  // = 640 bytes.
  BBitmap bitmap(BRect(0, 0, 159, 119));
  ASSERT_EQ(bitmap.InitCheck(), B_OK);
  EXPECT_EQ(bitmap.Bounds().IntegerWidth() + 1, 160);
  EXPECT_EQ(bitmap.Bounds().IntegerHeight() + 1, 120);
  EXPECT_EQ(bitmap.Bounds().Width(), 159.0f);
  EXPECT_EQ(bitmap.BytesPerRow(), 640);
  EXPECT_EQ(bitmap.BitsLength(), 640 * 120);
  ASSERT_NE(bitmap.Bits(), nullptr);
  EXPECT_EQ(bitmap.ColorSpace(), B_RGB32);
}

// Bounds that are empty, not a number or beyond the range of int are bad values. 99999 by 99999 is
// well formed but needs 100000 * 100000 * 4 bytes, about 40 GB, so it reports B_NO_MEMORY instead.
TEST(Bitmap, RefusesWhatItCannotHold) {
  struct Case {
    BRect bounds;
    color_space space;
    status_t status;
  } cases[] = {
      {BRect(0, 0, -1, 10), B_RGB32, B_BAD_VALUE},
      {BRect(), B_RGB32, B_BAD_VALUE},
      {BRect(0, 0, std::numeric_limits<float>::quiet_NaN(), 10), B_RGB32, B_BAD_VALUE},
      {BRect(0, 0, 1e30f, 10), B_RGB32, B_BAD_VALUE},
      {BRect(0, 0, 99999, 99999), B_RGB32, B_NO_MEMORY},
      {BRect(0, 0, 9, 9), B_NO_COLOR_SPACE, B_BAD_VALUE},
  };
  for (const Case& c : cases) {
    BBitmap bitmap(c.bounds, c.space);
    EXPECT_EQ(bitmap.InitCheck(), c.status) << c.bounds.right << "x" << c.bounds.bottom;
    EXPECT_EQ(bitmap.Bits(), nullptr);
  }
}

struct ThumbCase {
  const char* file;
  size_t offset;  // thumbnail TIFF offset + 12
  size_t length;
};

class SampleThumbnails : public ::testing::TestWithParam<ThumbCase> {};

TEST_P(SampleThumbnails, DecodeTo160x120) {
  const ThumbCase& c = GetParam();
  std::string bytes = sampleBytes(c.file, c.offset, c.length);
  NEED_SAMPLE(bytes);
  auto bitmap = decode(bytes);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Bounds().IntegerWidth() + 1, 160);
  EXPECT_EQ(bitmap->Bounds().IntegerHeight() + 1, 120);
  // Opaque B,G,R,A pixels, and a real picture rather than one flat colour.
  bool varies = false;
  // Looks at every seventh pixel each way, 18 rows of 23, which is enough to find a second colour
  // without visiting all 19200.
  for (int y = 0; y < 120; y += 7) {
    for (int x = 0; x < 160; x += 7) {
      EXPECT_EQ(pixel(*bitmap, x, y) >> 24, 0xFFu);
      varies = varies || pixel(*bitmap, x, y) != pixel(*bitmap, 0, 0);
    }
  }
  EXPECT_TRUE(varies);
}

INSTANTIATE_TEST_SUITE_P(Canon, SampleThumbnails,
                         ::testing::Values(ThumbCase{"canon_s40_IMG_0108.jpg", 2048, 3369},
                                           ThumbCase{"canon_g2_IMG_0311.jpg", 1536, 3807},
                                           ThumbCase{"canon_s70_IMG_4204.jpg", 2560, 3883},
                                           ThumbCase{"canon_s40_CRW_0101.thm.jpg", 0, 6502}),
                         [](const auto& param) {
                           // gtest accepts only letters, digits and underscores in a parameter
                           // name, and the names must be unique. "canon_s40_IMG_0108.jpg" becomes
                           // "canon_s40_IMG_0108_jpg".
                           std::string name = param.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(Decode, ReadsFromTheStartAndLeavesThePosition) {
  std::string bytes = s40Thumbnail();
  NEED_SAMPLE(bytes);
  BMallocIO io;
  ASSERT_EQ(io.Write(bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Decoding from byte 100 would miss the JPEG start marker, so getting a bitmap shows that
  // reading began at 0. The position must then be 100 again.
  ASSERT_EQ(io.Seek(100, SEEK_SET), 100);
  std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&io, nullptr));
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(io.Position(), 100);
}

TEST(Decode, TheBitmapKeepsTheBytesItWasDecodedFrom) {
  std::string bytes = s40Thumbnail();
  NEED_SAMPLE(bytes);
  auto bitmap = decode(bytes);
  ASSERT_NE(bitmap, nullptr);
  // Asserted first, because the next line reads bytes.size() bytes from SourceData.
  ASSERT_EQ(bitmap->SourceLength(), bytes.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bitmap->SourceData()), bytes.size()), bytes);
  // A bitmap made directly has none.
  BBitmap plain(BRect(0, 0, 1, 1));
  EXPECT_EQ(plain.SourceData(), nullptr);
  EXPECT_EQ(plain.SourceLength(), 0u);
}

TEST(Decode, TrailingBytesAfterTheImageDoNotMatter) {
  // Up to the end of the S40's EXIF segment, which closes with FF D8.
  std::string bytes = sampleBytes("canon_s40_IMG_0108.jpg", kS40ThumbOffset, 3586);
  NEED_SAMPLE(bytes);
  auto bitmap = decode(bytes);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Bounds().IntegerWidth() + 1, 160);
}

TEST(Decode, RefusesDataWithoutAPicture) {
  // There is no skip here: without the samples this is empty, only the last case drops out, and
  // the others still run.
  std::string thumb = s40Thumbnail();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"garbage", std::string(5000, '\x5A')},
      {"text", "this is not a picture at all"},
      {"SOI only", "\xFF\xD8"},
      {"SOI and EOI", "\xFF\xD8\xFF\xD9"},
      {"header cut short", thumb.substr(0, std::min<size_t>(thumb.size(), 200))},
  };
  for (const Case& c : cases) {
    if (c.bytes.empty() && std::string(c.name) != "empty") continue;  // no sample
    EXPECT_EQ(decode(c.bytes), nullptr) << c.name;
  }
  EXPECT_EQ(BTranslationUtils::GetBitmap(nullptr), nullptr);
}

// Width and height stand in the frame header: FF C0, length, precision, height, width.
std::string withFrameSize(std::string jpeg, uint16_t width, uint16_t height) {
  // Patches the first FF C0 found. Counted from the marker, bytes 5 and 6 hold the height and 7
  // and 8 the width, high byte first, so a width of 320 is stored as 01 40. Gives an empty string
  // when there is no complete header to patch.
  size_t sof = jpeg.find("\xFF\xC0");
  if (sof == std::string::npos || sof + 9 > jpeg.size()) return std::string();
  jpeg[sof + 5] = static_cast<char>(height >> 8);
  jpeg[sof + 6] = static_cast<char>(height & 0xFF);
  jpeg[sof + 7] = static_cast<char>(width >> 8);
  jpeg[sof + 8] = static_cast<char>(width & 0xFF);
  return jpeg;
}

TEST(Decode, RefusesAbsurdDimensions) {
  std::string thumb = s40Thumbnail();
  NEED_SAMPLE(thumb);
  struct Case {
    uint16_t width, height;
  } cases[] = {{60000, 60000}, {16385, 8}, {8, 16385}, {16384, 8192}};
  for (const Case& c : cases) {
    std::string patched = withFrameSize(thumb, c.width, c.height);
    // An empty string would also decode to null, and the check below would pass without testing
    // the dimensions.
    ASSERT_FALSE(patched.empty());
    EXPECT_EQ(decode(patched), nullptr) << c.width << "x" << c.height;
  }
  // Within the limits the header is believed (and the short data decoded as far as it goes).
  auto wider = decode(withFrameSize(thumb, 320, 240));
  ASSERT_NE(wider, nullptr);
  EXPECT_EQ(wider->Bounds().IntegerWidth() + 1, 320);
}

TEST(Decode, AThumbnailCutShortGivesAPartialPicture) {
  std::string thumb = s40Thumbnail();
  NEED_SAMPLE(thumb);
  auto whole = decode(thumb);
  // Keeps 2000 of the 3369 bytes, so the header is complete and the picture data stops partway.
  auto partial = decode(thumb.substr(0, 2000));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(partial, nullptr);
  ASSERT_EQ(partial->BitsLength(), whole->BitsLength());
  // The first rows came before the cut and match the whole picture.
  EXPECT_EQ(std::memcmp(partial->Bits(), whole->Bits(), 8 * whole->BytesPerRow()), 0);
  // The pictures must differ somewhere, or the cut would not have reached any pixels.
  EXPECT_NE(std::memcmp(partial->Bits(), whole->Bits(), whole->BitsLength()), 0);
}

// Every cut of a real thumbnail, and damaged copies of it: never a crash, and the
// answer is either null or a bitmap of the size the header states.
TEST(Decode, SurvivesEveryTruncationAndDamage) {
  std::string thumb = s40Thumbnail();
  NEED_SAMPLE(thumb);
  // Runs from no bytes at all up to and including the uncut thumbnail.
  for (size_t length = 0; length <= thumb.size(); length++) {
    auto bitmap = decode(thumb.substr(0, length));
    if (bitmap != nullptr) {
      ASSERT_EQ(bitmap->BitsLength(), 160 * 120 * 4) << "cut at " << length;
    }
  }
  // A fixed seed makes the damage the same on each run, so a failure can be repeated.
  unsigned seed = 12345;
  for (int round = 0; round < 500; round++) {
    std::string damaged = thumb;
    for (int k = 0; k < 4; k++) {
      seed = seed * 1103515245u + 12345u;
      // Flips one bit, with the byte and the bit both taken from the seed. The first step gives
      // 3554416254: shifted right by 8 that is 13884438, which modulo 3369 picks byte 789, and the
      // lower bits pick bit 7. The unsigned multiplication above wraps, which is well defined.
      damaged[(seed >> 8) % damaged.size()] ^= static_cast<char>(1u << ((seed >> 4) % 8));
    }
    auto bitmap = decode(damaged);
    // The size is not compared here, since a flipped bit may fall in the header's width or height.
    if (bitmap != nullptr) {
      EXPECT_EQ(bitmap->InitCheck(), B_OK);
      EXPECT_NE(bitmap->Bits(), nullptr);
    }
  }
}

}  // namespace

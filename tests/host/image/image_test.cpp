// The host's pictures: turning by the EXIF orientation, the contact sheet's
// files, a small JPEG's header, and the thread that encodes.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>

#include "host/image/contact_sheet.h"
#include "host/image/encode_queue.h"
#include "host/image/image.h"
#include "host/image/png_stream.h"
#include "host/image/small_jpeg.h"
#include "tests/support/case_name.h"

namespace zirn::host {
namespace {

// A 3 x 2 picture whose pixels are numbered 0..5 (in the blue byte), rows top first:
//   0 1 2
//   3 4 5
Image Numbered() {
  // The fill value makes every pixel opaque black. Only the blue byte, the first of each four, is
  // then overwritten with the pixel's number.
  Image image(3, 2, 0xFF000000);
  for (int i = 0; i < 6; ++i) image.bgra[static_cast<size_t>(i) * 4] = static_cast<uint8_t>(i);
  return image;
}

// Width and height are those of the turned picture: values 5 to 8 swap the stored 3 x 2 into 2 x
// 3.
struct OrientationCase {
  const char* label;
  int orientation;
  int width, height;
  std::vector<int> rows;  // the numbers of the upright picture, rows top first
};

class Orientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(Orientation, ShowsTheStoredPixelsUpright) {
  const OrientationCase& c = GetParam();
  // With orientation 6, for instance, each stored column becomes a row read from the bottom up:
  // column 0 holds 0 over 3 and turns into the first row, 3 0.
  Image upright = Oriented(Numbered(), c.orientation);
  ASSERT_EQ(upright.width, c.width);
  ASSERT_EQ(upright.height, c.height);
  std::vector<int> got;
  // Steps of four bytes pick out the blue byte, where Numbered put the numbers.
  for (size_t i = 0; i < upright.bgra.size(); i += 4) got.push_back(upright.bgra[i]);
  EXPECT_EQ(got, c.rows);
}

// Where stored row 0 and column 0 are seen, as EXIF defines each value.
INSTANTIATE_TEST_SUITE_P(
    EveryValue, Orientation,
    ::testing::Values(OrientationCase{"1 top left", 1, 3, 2, {0, 1, 2, 3, 4, 5}},
                      OrientationCase{"2 top right mirrored", 2, 3, 2, {2, 1, 0, 5, 4, 3}},
                      OrientationCase{"3 bottom right turned", 3, 3, 2, {5, 4, 3, 2, 1, 0}},
                      OrientationCase{"4 bottom left mirrored", 4, 3, 2, {3, 4, 5, 0, 1, 2}},
                      OrientationCase{"5 left top mirrored", 5, 2, 3, {0, 3, 1, 4, 2, 5}},
                      OrientationCase{"6 right top turned clockwise", 6, 2, 3, {3, 0, 4, 1, 5, 2}},
                      OrientationCase{"7 right bottom mirrored", 7, 2, 3, {5, 2, 4, 1, 3, 0}},
                      OrientationCase{"8 left bottom turned back", 8, 2, 3, {2, 5, 1, 4, 0, 3}},
                      OrientationCase{"0 unknown as stored", 0, 3, 2, {0, 1, 2, 3, 4, 5}},
                      OrientationCase{"9 invalid as stored", 9, 3, 2, {0, 1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<OrientationCase>& case_info) {
      // Test names may hold only letters, digits and underscores, while the labels contain spaces.
      return test::CaseName(case_info.param.label);
    });

// The arguments are the number of pictures and how many fit on a sheet. No pictures still give one
// name, 300 of 300 fit on one sheet, and the 301st starts a second. Numbers have at least two
// digits and grow when needed, so the hundredth sheet ends in -100.
TEST(SheetNames, OneSheetUnnumberedSeveralNumberedFromOne) {
  EXPECT_EQ(SheetNames(0, 300), std::vector<std::string>{"contact-sheet.png"});
  EXPECT_EQ(SheetNames(300, 300), std::vector<std::string>{"contact-sheet.png"});
  EXPECT_EQ(SheetNames(301, 300),
            (std::vector<std::string>{"contact-sheet-01.png", "contact-sheet-02.png"}));
  const auto many = SheetNames(1000, 10);
  ASSERT_EQ(many.size(), 100u);
  EXPECT_EQ(many[99], "contact-sheet-100.png");
}

// The caller has to remove the folder. Returning the local array is fine because it is copied into
// the returned string.
std::string TempDir() {
  char name[] = "/tmp/zirn-image-test-XXXXXX";
  EXPECT_NE(mkdtemp(name), nullptr);
  return name;
}

// Gives four bytes per pixel in BGRA order, the layout of Image::bgra, so the two buffers can be
// compared directly. Returns false if the file cannot be opened or decoded.
bool ReadRgb(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
  image.format = PNG_FORMAT_BGRA;
  rgb->resize(PNG_IMAGE_SIZE(image));
  *w = static_cast<int>(image.width);
  *h = static_cast<int>(image.height);
  return png_image_finish_read(&image, nullptr, rgb->data(), 0, nullptr) != 0;
}

// The sheet written a row of tiles at a time is the picture of all tiles drawn at once.
TEST(SheetWriter, WritesTheSheetRowByRowAsDrawnWhole) {
  const std::string dir = TempDir();
  std::vector<SheetTile> tiles;
  for (int i = 0; i < 8; ++i) {
    SheetTile t;
    // Widths run from 160 down to 90 and the green byte from 0 to 210, so a tile that is swapped,
    // shifted or repeated changes the pixels.
    t.thumbnail = Image(160 - i * 10, 120, 0xFF000000u | static_cast<uint32_t>(i * 30) << 8);
    t.mark = i == 3 ? TileMark::kMovie : TileMark::kPicture;
    // The movie tile has no thumbnail, which covers drawing a tile from an empty image.
    if (i == 3) t.thumbnail = Image();
    t.number = i + 1;
    t.name = "IMG_000" + std::to_string(i + 1) + ".JPG";
    t.date = "2002-05-04 09:12:30";
    tiles.push_back(t);
  }
  SheetWriter writer;
  // The number of tiles is given up front, before any is added; the calls must come in the order
  // Start, Add for each tile, Finish. Zero means success.
  ASSERT_EQ(writer.Start(dir + "/sheet.png", tiles.size()), 0);
  for (const SheetTile& t : tiles) ASSERT_EQ(writer.Add(t), 0);
  ASSERT_EQ(writer.Finish(), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> got;
  ASSERT_TRUE(ReadRgb(dir + "/sheet.png", &w, &h, &got));
  int ew = 0, eh = 0;
  SheetSize(tiles.size(), &ew, &eh);
  ASSERT_EQ(w, ew);
  ASSERT_EQ(h, eh);
  // The background has to equal what the writer leaves where no tile is drawn, or the comparison
  // below fails. Tile i goes to column i % kSheetColumns and row i / kSheetColumns.
  Image whole(ew, eh, 0xFF202020);
  for (size_t i = 0; i < tiles.size(); ++i)
    DrawTile(whole, static_cast<int>(i % kSheetColumns) * kTileWidth,
             static_cast<int>(i / kSheetColumns) * kTileHeight, tiles[i]);
  EXPECT_TRUE(got == whole.bgra);
  // The sheet grows under the .part name, which must be gone once Finish has succeeded.
  EXPECT_EQ(access((dir + "/sheet.png.part").c_str(), F_OK), -1);

  // A sheet given up half way leaves nothing, not even its part.
  {
    SheetWriter unfinished;
    ASSERT_EQ(unfinished.Start(dir + "/half.png", 8), 0);
    ASSERT_EQ(unfinished.Add(tiles[0]), 0);
    // The part exists at this point, so its absence after the block shows that the writer's
    // destructor removed it.
    EXPECT_EQ(access((dir + "/half.png.part").c_str(), F_OK), 0);
  }
  EXPECT_EQ(access((dir + "/half.png.part").c_str(), F_OK), -1);
  EXPECT_EQ(access((dir + "/half.png").c_str(), F_OK), -1);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(PngShows, TheSamePixelsWhateverTheEncoding) {
  const std::string dir = TempDir();
  Image image = Numbered();
  ASSERT_EQ(WritePng(image, dir + "/a.png"), 0);
  EXPECT_TRUE(PngShows(dir + "/a.png", image));
  Image other = image;
  // Byte 17 is the green value of pixel 4: a difference in one channel of one pixel is enough for
  // a mismatch.
  other.bgra[4 * 4 + 1] = 9;
  EXPECT_FALSE(PngShows(dir + "/a.png", other));
  // The turned picture is 2 x 3 against the stored 3 x 2, with the same number of bytes, so the
  // dimensions must be compared too.
  EXPECT_FALSE(PngShows(dir + "/a.png", Oriented(image, 6)));  // another size
  std::ofstream(dir + "/b.png") << "not a picture";
  EXPECT_FALSE(PngShows(dir + "/b.png", image));
  EXPECT_FALSE(PngShows(dir + "/none.png", image));
  std::system(("rm -rf '" + dir + "'").c_str());
}

// Takes ints because a braced list of uint8_t would reject run-time values such as count and value
// below as narrowing.
std::vector<uint8_t> Bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

struct JpegCase {
  const char* label;
  std::vector<uint8_t> bytes;
  bool ok;
  int width, height, orientation;
};

class JpegHeader : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegHeader, GivesSizeAndOrientationOrNothing) {
  const JpegCase& c = GetParam();
  JpegFacts facts;
  EXPECT_EQ(ReadJpegFacts(c.bytes, &facts), c.ok);
  // The facts are checked only after a successful read; the size columns of the failing cases are
  // placeholders.
  if (!c.ok) return;
  EXPECT_EQ(facts.width, c.width);
  EXPECT_EQ(facts.height, c.height);
  EXPECT_EQ(facts.orientation, c.orientation);
}

// SOI, APP1 "Exif" with an IFD0 of one entry (0x0112, SHORT, 1, value), SOF0 of 120 x 160.
std::vector<uint8_t> WithOrientation(bool little, int value, int count = 1) {
  // Both variants are 26 bytes: an 8-byte header, the entry count, one 12-byte entry and a zero
  // offset for "no next IFD". In the big endian one the SHORT still sits at the front of its
  // four-byte field, as 0, value, 0, 0.
  std::vector<uint8_t> tiff =
      little ? Bytes({'I', 'I',   42, 0, 8, 0,     0, 0, 1, 0, 0x12, 0x01, 3,
                      0,   count, 0,  0, 0, value, 0, 0, 0, 0, 0,    0,    0})
             : Bytes({'M', 'M', 0, 42, 0,     0, 0,     8, 0, 1, 0x01, 0x12, 0,
                      3,   0,   0, 0,  count, 0, value, 0, 0, 0, 0,    0,    0});
  std::vector<uint8_t> out = Bytes({0xFF, 0xD8, 0xFF, 0xE1});
  // A segment's length counts its own two bytes but not the marker: 2 + 6 + 26 = 34, stored high
  // byte first.
  const size_t length = 2 + 6 + tiff.size();
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length));
  // The explicit length keeps the two zero bytes after "Exif", at which a string built from the
  // literal alone would stop.
  for (char c : std::string("Exif\0\0", 6)) out.push_back(static_cast<uint8_t>(c));
  out.insert(out.end(), tiff.begin(), tiff.end());
  // A frame header stores the height before the width, hence 160 and then 120.
  auto sof = Bytes({0xFF, 0xC0, 0, 11, 8, 0, 160, 0, 120, 1, 1, 0x11, 0});
  out.insert(out.end(), sof.begin(), sof.end());
  return out;
}

// An unusable orientation is reported as 0 and does not spoil the size. A header that ends early,
// or a scan without a frame before it, makes the whole read fail.
INSTANTIATE_TEST_SUITE_P(
    Headers, JpegHeader,
    ::testing::Values(
        JpegCase{"little endian orientation 6", WithOrientation(true, 6), true, 120, 160, 6},
        JpegCase{"big endian orientation 8", WithOrientation(false, 8), true, 120, 160, 8},
        JpegCase{"orientation out of range", WithOrientation(true, 9), true, 120, 160, 0},
        JpegCase{"orientation with two values", WithOrientation(true, 6, 2), true, 120, 160, 0},
        JpegCase{"no exif", Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 32, 1, 1, 0x11, 0}),
                 true, 32, 16, 0},
        JpegCase{"segment longer than the data", Bytes({0xFF, 0xD8, 0xFF, 0xE1, 0xFF, 0xFF, 0}),
                 false, 0, 0, 0},
        JpegCase{"scan before any frame", Bytes({0xFF, 0xD8, 0xFF, 0xDA, 0, 2, 0, 0}), false, 0, 0,
                 0},
        JpegCase{"frame header cut short", Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 4, 8, 0}), false, 0, 0,
                 0},
        JpegCase{"not a jpeg", Bytes({0x89, 'P', 'N', 'G'}), false, 0, 0, 0},
        JpegCase{"empty", {}, false, 0, 0, 0}),
    [](const ::testing::TestParamInfo<JpegCase>& case_info) {
      return test::CaseName(case_info.param.label);
    });

TEST(SmallJpeg, LargerThanAPreviewIsNotDecoded) {
  // The header claims 4000 x 3000: refused before any decoding.
  auto big = Bytes({0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0x0B, 0xB8, 0x0F, 0xA0, 1, 1, 0x11, 0});
  // The limit is 1024 and both sides exceed it; an empty image is how the refusal is reported.
  EXPECT_TRUE(DecodeSmallJpeg(big, 1024).Empty());
}

// Jobs run in the order posted, on another thread, all of them by Wait and
// by the queue's end; what they hand back arrives in the same order.
TEST(EncodeQueue, RunsJobsInOrderAndWaitsForThem) {
  Mailbox<int> box;
  std::vector<int> seen;  // touched by the queue's thread only, read after Wait
  const auto caller = std::this_thread::get_id();
  // Written on the queue's thread and read on this one, hence atomic. It starts true and a job can
  // only clear it, so one job run on the caller's thread is enough to fail the test.
  std::atomic<bool> elsewhere{true};
  {
    EncodeQueue queue(2);
    for (int i = 0; i < 50; ++i)
      queue.Post([&, i] {
        // The index is captured by value, since the loop has moved on by the time a job runs. The
        // other captures are references, so those variables must outlive the queue.
        if (std::this_thread::get_id() == caller) elsewhere = false;
        seen.push_back(i);
        box.Put(i);
      });
    // After Wait returns, no job is running or pending, which is what allows this thread to read
    // the plain vector.
    queue.Wait();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], i);
    // No Wait follows these ten, so it is the queue's destructor, at the end of the block, that
    // has to run them before it returns.
    for (int i = 50; i < 60; ++i) queue.Post([&, i] { box.Put(i); });
  }
  EXPECT_TRUE(elsewhere);
  const auto got = box.TakeAll();
  ASSERT_EQ(got.size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
  // The first TakeAll took everything out, so a second one finds the mailbox empty.
  EXPECT_TRUE(box.TakeAll().empty());
}

}  // namespace
}  // namespace zirn::host

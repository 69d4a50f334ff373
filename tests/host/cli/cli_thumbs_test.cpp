// zirn thumbs end to end: previews upright by the EXIF orientation, RAW and
// movie tiles from their THM sidecar, tiles numbered as get takes them,
// several sheets, and PNG files that are there already.
//
// The card's pictures show four coloured quarters in their upright view (red
// top left, green top right, blue bottom left, white bottom right), stored the
// way the camera's sensor saw them for their orientation, so that a preview
// that is turned or mirrored wrongly shows the colours elsewhere.
#include <png.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/image/contact_sheet.h"
#include "host/image/tiny_font.h"
#include "platform/be/jpeg_encoder.h"
#include "sim/exif_builder.h"
#include "tests/host/cli_fixture.h"

namespace zirn::test {
namespace {

enum Colour { kRed, kGreen, kBlue, kWhite, kUnknown };
constexpr uint8_t kQuarters[4][3] = {{230, 30, 30}, {30, 200, 30}, {30, 30, 230}, {240, 240, 240}};

// The colour of the upright picture at (u, v) of a uw x uh view.
const uint8_t* Quarter(int u, int v, int uw, int uh) {
  return kQuarters[(v >= uh / 2 ? 2 : 0) + (u >= uw / 2 ? 1 : 0)];
}

// The stored pixels (w x h, as the sensor saw them) of the four quarters in
// the orientation's upright view. Each case follows the EXIF definition of
// where the stored row 0 and column 0 are seen:
//   1 top, left   2 top, right   3 bottom, right   4 bottom, left
//   5 left, top   6 right, top   7 right, bottom   8 left, bottom
std::vector<uint8_t> StoredQuarters(int w, int h, int orientation) {
  const bool turned = orientation >= 5;
  const int uw = turned ? h : w, uh = turned ? w : h;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int sy = 0; sy < h; ++sy) {
    for (int sx = 0; sx < w; ++sx) {
      int u = sx, v = sy;
      switch (orientation) {
        case 2:
          u = w - 1 - sx;
          break;
        case 3:
          u = w - 1 - sx;
          v = h - 1 - sy;
          break;
        case 4:
          v = h - 1 - sy;
          break;
        case 5:
          u = sy;
          v = sx;
          break;
        case 6:
          u = uw - 1 - sy;
          v = sx;
          break;
        case 7:
          u = uw - 1 - sy;
          v = uh - 1 - sx;
          break;
        case 8:
          u = sy;
          v = uh - 1 - sx;
          break;
      }
      std::memcpy(&rgb[(static_cast<size_t>(sy) * w + sx) * 3], Quarter(u, v, uw, uh), 3);
    }
  }
  return rgb;
}

std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& rgb, int w, int h) {
  std::vector<uint8_t> jpeg;
  EXPECT_TRUE(EncodeJpeg(rgb.data(), w, h, 90, &jpeg));
  return jpeg;
}

// The EXIF header's facts of a w x h picture the camera took in this orientation.
sim::ExifFacts TakenBy(int orientation, int w, int h) {
  sim::ExifFacts facts;
  facts.model = "Canon PowerShot G2";
  facts.orientation = static_cast<uint16_t>(orientation);
  facts.width = static_cast<uint16_t>(w);
  facts.height = static_cast<uint16_t>(h);
  facts.taken = "2002:05:04 09:12:30";
  return facts;
}

// A camera JPEG: a 640 x 480 sensor picture with a 160 x 120 EXIF thumbnail.
std::vector<uint8_t> CameraJpeg(int orientation) {
  sim::ExifFacts facts = TakenBy(orientation, 640, 480);
  facts.thumbnail = sim::WithSegment(Jpeg(StoredQuarters(160, 120, orientation), 160, 120), {});
  return sim::WithSegment(Jpeg(StoredQuarters(640, 480, orientation), 640, 480),
                          sim::BuildExifSegment(facts));
}

// A THM sidecar: a 160 x 120 JPEG (as the sensor saw it) with an EXIF header of its own.
std::vector<uint8_t> Sidecar(int orientation) {
  return sim::WithSegment(Jpeg(StoredQuarters(160, 120, orientation), 160, 120),
                          sim::BuildExifSegment(TakenBy(orientation, 160, 120)));
}

struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  const uint8_t* At(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

bool ReadPng(const std::string& path, Png* png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_RGB;
  png->rgb.resize(PNG_IMAGE_SIZE(image));
  png->width = static_cast<int>(image.width);
  png->height = static_cast<int>(image.height);
  return png_image_finish_read(&image, nullptr, png->rgb.data(), 0, nullptr) != 0;
}

Colour ColourOf(const uint8_t* p) {
  for (int c = 0; c < 4; ++c) {
    int off = 0;
    for (int i = 0; i < 3; ++i) off += std::abs(p[i] - kQuarters[c][i]);
    if (off < 60) return static_cast<Colour>(c);
  }
  return kUnknown;
}

// The colours at the middle of each quarter of the box, as seen: top left,
// top right, bottom left, bottom right.
std::vector<Colour> QuartersIn(const Png& png, int x, int y, int w, int h) {
  return {ColourOf(png.At(x + w / 4, y + h / 4)), ColourOf(png.At(x + 3 * w / 4, y + h / 4)),
          ColourOf(png.At(x + w / 4, y + 3 * h / 4)),
          ColourOf(png.At(x + 3 * w / 4, y + 3 * h / 4))};
}
const std::vector<Colour> kUpright = {kRed, kGreen, kBlue, kWhite};

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<nlohmann::json> Events(const std::string& out, const std::string& kind) {
  std::vector<nlohmann::json> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (!nlohmann::json::accept(line)) continue;
    auto event = nlohmann::json::parse(line);
    if (event.value("event", "") == kind) found.push_back(event);
  }
  return found;
}

// Where the picture of tile `index` (0-based on its sheet) is drawn, for a
// w x h preview fitted into the 160 x 120 box below the tile's 8-pixel margin.
void PictureBox(int index, int w, int h, int* x, int* y, int* dw, int* dh) {
  const int left = (index % host::kSheetColumns) * host::kTileWidth + 8;
  const int top = (index / host::kSheetColumns) * host::kTileHeight + 8;
  *dw = 160;
  *dh = h * 160 / w;
  if (*dh > 120) {
    *dh = 120;
    *dw = w * 120 / h;
  }
  *x = left + (160 - *dw) / 2;
  *y = top + (120 - *dh) / 2;
}

class Thumbs : public ZirnCli {
 protected:
  std::string Card() { return Path("card"); }
  std::string Folder(const std::string& name) {
    std::string dir = Card() + "/DCIM/" + name;
    std::string cmd = "mkdir -p '" + dir + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return dir;
  }
};

// Every orientation, from a landscape sensor: 5 to 8 give a 120 x 160 PNG.
TEST_F(Thumbs, EveryOrientationGivesAnUprightPngAndTile) {
  const std::string dir = Folder("100CANON");
  for (int o = 1; o <= 8; ++o)
    WriteFile(dir + "/IMG_000" + std::to_string(o) + ".JPG", CameraJpeg(o));
  const std::string out = Path("thumbs");
  ZirnResult r = Zirn({"--simulate=" + Card(), "thumbs", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  Png sheet;
  ASSERT_TRUE(ReadPng(out + "/contact-sheet.png", &sheet));
  for (int o = 1; o <= 8; ++o) {
    SCOPED_TRACE("orientation " + std::to_string(o));
    Png png;
    ASSERT_TRUE(ReadPng(out + "/IMG_000" + std::to_string(o) + ".png", &png));
    const bool portrait = o >= 5;
    EXPECT_EQ(png.width, portrait ? 120 : 160);
    EXPECT_EQ(png.height, portrait ? 160 : 120);
    EXPECT_EQ(QuartersIn(png, 0, 0, png.width, png.height), kUpright);
    int x, y, dw, dh;
    PictureBox(o - 1, png.width, png.height, &x, &y, &dw, &dh);
    EXPECT_EQ(QuartersIn(sheet, x, y, dw, dh), kUpright);
  }
}

// The caption's number is the index that get and delete take, not the tile's place.
TEST_F(Thumbs, TilesAreNumberedWithTheListingIndex) {
  const std::string dir = Folder("100CANON");
  for (int i = 1; i <= 3; ++i)
    WriteFile(dir + "/IMG_000" + std::to_string(i) + ".JPG", CameraJpeg(1));
  const std::string out = Path("thumbs");
  ZirnResult r = Zirn({"--simulate=" + Card(), "thumbs", "3", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  Png sheet;
  ASSERT_TRUE(ReadPng(out + "/contact-sheet.png", &sheet));
  ASSERT_EQ(sheet.width, host::kTileWidth);
  // The caption drawn as it should read, against the sheet's first caption line.
  const int textY = 8 + 120 + 4;
  host::Image expected(host::kTileWidth, host::kGlyphHeight, 0xFF202020);
  host::DrawText(expected.bgra.data(), expected.width, expected.height, 8, 0, "3 IMG_0003.JPG",
                 0xFFF0F0F0);
  int differing = 0;
  for (int y = 0; y < host::kGlyphHeight; ++y)
    for (int x = 0; x < host::kTileWidth; ++x) {
      const uint8_t* want = &expected.bgra[(static_cast<size_t>(y) * expected.width + x) * 4];
      const uint8_t* got = sheet.At(x, textY + y);
      differing += want[2] != got[0] || want[1] != got[1] || want[0] != got[2];
    }
  EXPECT_EQ(differing, 0);
}

// A RAW file and a movie show their THM; a movie without one, the film strip;
// a sidecar too large to be a preview is not fetched; nothing stays behind.
TEST_F(Thumbs, RawAndMovieTilesComeFromTheirSidecars) {
  const std::string dir = Folder("100CANON");
  WriteFile(dir + "/CRW_0001.CRW", std::vector<uint8_t>(5000, 0x42));
  WriteFile(dir + "/CRW_0001.THM", Sidecar(8));
  WriteFile(dir + "/MVI_0002.AVI", std::vector<uint8_t>(3000, 0x17));
  WriteFile(dir + "/MVI_0002.THM", Sidecar(1));
  WriteFile(dir + "/MVI_0003.AVI", std::vector<uint8_t>(3000, 0x17));
  WriteFile(dir + "/CRW_0004.CRW", std::vector<uint8_t>(5000, 0x42));
  WriteFile(dir + "/CRW_0004.THM", std::vector<uint8_t>(300 * 1024, 0xFF));
  const std::string out = Path("thumbs");
  ZirnResult r = Zirn({"--simulate=" + Card(), "--json", "thumbs", "-o", out});
  // The oversized sidecar is a failure of its picture's preview.
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("no preview for CRW_0004.CRW"), std::string::npos) << r.err;
  Png raw, movie, sheet;
  ASSERT_TRUE(ReadPng(out + "/CRW_0001.png", &raw));
  EXPECT_EQ(raw.width, 120);  // the sidecar's own orientation (8) turned it
  EXPECT_EQ(raw.height, 160);
  EXPECT_EQ(QuartersIn(raw, 0, 0, raw.width, raw.height), kUpright);
  ASSERT_TRUE(ReadPng(out + "/MVI_0002.png", &movie));
  EXPECT_EQ(QuartersIn(movie, 0, 0, movie.width, movie.height), kUpright);
  EXPECT_FALSE(Exists(out + "/MVI_0003.png"));
  EXPECT_FALSE(Exists(out + "/CRW_0004.png"));
  ASSERT_TRUE(ReadPng(out + "/contact-sheet.png", &sheet));
  const auto sheets = Events(r.out, "contact_sheet");
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0]["tiles"], 4);  // the two RAW files and the two movies, no sidecars
  // Tiles in listing order: CRW_0001, CRW_0004 (its sidecar refused: a grey
  // field), MVI_0002, MVI_0003 (no sidecar: the film strip).
  int x, y, dw, dh;
  PictureBox(0, 120, 160, &x, &y, &dw, &dh);
  EXPECT_EQ(QuartersIn(sheet, x, y, dw, dh), kUpright);
  PictureBox(1, 160, 120, &x, &y, &dw, &dh);
  EXPECT_EQ(sheet.At(x + 80, y + 30)[0], 0x50);
  PictureBox(2, 160, 120, &x, &y, &dw, &dh);
  EXPECT_EQ(QuartersIn(sheet, x, y, dw, dh), kUpright);
  // The film strip: grey with a dark sprocket hole near the top left.
  PictureBox(3, 160, 120, &x, &y, &dw, &dh);
  EXPECT_EQ(sheet.At(x + 80, y + 30)[0], 0x50);
  EXPECT_EQ(sheet.At(x + 9, y + 7)[0], 0x20);
  EXPECT_EQ(sheet.At(x + 17, y + 7)[0], 0x50);
  // Sidecars were downloaded into a staging folder that is gone again.
  EXPECT_TRUE(Staging(out).empty());
  for (const std::string& entry : Tree(out)) EXPECT_TRUE(entry.ends_with(".png")) << entry;
}

TEST_F(Thumbs, PastTheTileLimitFurtherSheets) {
  const std::string dir = Folder("100CANON");
  for (int i = 1; i <= 7; ++i)
    WriteFile(dir + "/IMG_000" + std::to_string(i) + ".JPG", CameraJpeg(1));
  const std::string out = Path("thumbs");
  ZirnResult r =
      Zirn({"--simulate=" + Card(), "--json", "thumbs", "--sheet-tiles", "3", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(Exists(out + "/contact-sheet.png"));
  const int widths[] = {3 * host::kTileWidth, 3 * host::kTileWidth, host::kTileWidth};
  for (int s = 1; s <= 3; ++s) {
    Png sheet;
    ASSERT_TRUE(ReadPng(out + "/contact-sheet-0" + std::to_string(s) + ".png", &sheet)) << s;
    EXPECT_EQ(sheet.width, widths[s - 1]);
    EXPECT_EQ(sheet.height, host::kTileHeight);
    // The first tile of each sheet is the next picture: all show the quarters.
    int x, y, dw, dh;
    PictureBox(0, 160, 120, &x, &y, &dw, &dh);
    EXPECT_EQ(QuartersIn(sheet, x, y, dw, dh), kUpright);
  }
  EXPECT_FALSE(Exists(out + "/contact-sheet-04.png"));
  const auto sheets = Events(r.out, "contact_sheet");
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0]["tiles"], 3);
  EXPECT_EQ(sheets[2]["tiles"], 1);
  EXPECT_EQ(sheets[2]["sheet"], 3);
  EXPECT_EQ(sheets[2]["sheets"], 3);

  ZirnResult bad = Zirn({"--simulate=" + Card(), "thumbs", "--sheet-tiles", "0", "-o", out});
  EXPECT_EQ(bad.status, 64) << bad.err;
}

ino_t Inode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

// As get treats files that are there: the same picture is skipped; under
// another picture or a folder the PNG goes to the next free NAME~N.png (the
// run succeeds) unless --overwrite replaces the other picture; a folder is
// never replaced.
TEST_F(Thumbs, ExistingPngsAreSkippedOrSetBesideAsGetDoes) {
  const std::string dir = Folder("100CANON");
  // The second is a portrait picture: its PNG is another picture than the first's.
  const int orientations[] = {1, 6, 1};
  for (int i = 1; i <= 3; ++i)
    WriteFile(dir + "/IMG_000" + std::to_string(i) + ".JPG", CameraJpeg(orientations[i - 1]));
  const std::string out = Path("thumbs");
  ASSERT_EQ(Zirn({"--simulate=" + Card(), "thumbs", "-o", out}).status, 0);
  const ino_t first = Inode(out + "/IMG_0001.png");

  ZirnResult again = Zirn({"--simulate=" + Card(), "--json", "thumbs", "-o", out});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Events(again.out, "skipped").size(), 3u) << again.out;
  EXPECT_EQ(Inode(out + "/IMG_0001.png"), first);

  // Another picture under the first one's name, and a folder under the third's.
  std::string cmd = "cp '" + out + "/IMG_0002.png' '" + out + "/IMG_0001.png' && rm '" + out +
                    "/IMG_0003.png' && mkdir '" + out + "/IMG_0003.png'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const ino_t other = Inode(out + "/IMG_0001.png");
  ZirnResult beside = Zirn({"--simulate=" + Card(), "--json", "thumbs", "-o", out});
  EXPECT_EQ(beside.status, 0) << beside.err;
  const auto written = Events(beside.out, "thumbnail");
  ASSERT_EQ(written.size(), 2u) << beside.out;
  EXPECT_EQ(written[0]["path"], out + "/IMG_0001~2.png");
  EXPECT_EQ(written[0]["detail"], "something else is under IMG_0001.png");
  EXPECT_EQ(written[1]["path"], out + "/IMG_0003~2.png");
  EXPECT_EQ(Events(beside.out, "skipped").size(), 1u) << beside.out;
  EXPECT_EQ(Inode(out + "/IMG_0001.png"), other);
  Png png;
  ASSERT_TRUE(ReadPng(out + "/IMG_0001~2.png", &png));
  EXPECT_EQ(png.width, 160);  // the first picture's, not the portrait under its name

  ZirnResult replaced =
      Zirn({"--simulate=" + Card(), "--json", "thumbs", "--overwrite", "-o", out});
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  const auto again2 = Events(replaced.out, "thumbnail");
  ASSERT_EQ(again2.size(), 1u) << replaced.out;
  EXPECT_EQ(again2[0]["path"], out + "/IMG_0001.png");
  ASSERT_TRUE(ReadPng(out + "/IMG_0001.png", &png));
  EXPECT_EQ(QuartersIn(png, 0, 0, png.width, png.height), kUpright);
  EXPECT_EQ(png.width, 160);
  struct stat st {};
  ASSERT_EQ(stat((out + "/IMG_0003.png").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The folder still stands in the way: the copy beside it is the same picture.
  EXPECT_EQ(Events(replaced.out, "skipped").size(), 2u) << replaced.out;
}

}  // namespace
}  // namespace zirn::test

// The generated demo card, read back by an independent reader (exiftool) and
// by the platform's JPEG decoder: the tags the generator wrote, the order of
// the EXIF directories, the thumbnail, the movie, the sound memo and the RAW
// picture with its THM.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "platform/be/malloc_io.h"
#include "platform/be/translation_utils.h"
#include "tests/sim/wire.h"

namespace zirn::sim::test {
namespace {

// Collects only what the command prints to stdout, so a caller that wants error text has to add
// 2>&1 itself. A command that cannot be started gives an empty string, the same as one that prints
// nothing, and the exit status is dropped. The bytes are appended by count, so zero bytes in the
// output survive.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

// exiftool -S output ("Tag: value" lines) as a map.
std::map<std::string, std::string> Tags(const std::string& file, const std::string& tags) {
  std::map<std::string, std::string> out;
  // With -n exiftool prints raw numbers instead of words, so Orientation comes back as "6". Error
  // text is folded into the same output. The path stands in single quotes and must not contain
  // one.
  std::string text = Shell(std::string(EXIFTOOL) + " -n -S " + tags + " '" + file + "' 2>&1");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // On a last line without a newline, end is npos and the count is far too large; substr then
    // stops at the end of the text.
    std::string line = text.substr(start, end - start);
    size_t colon = line.find(": ");
    // Splits at the first colon followed by a space, which leaves the colons inside a value such
    // as 2002:05:04 09:12:30 alone. Lines without that separator are dropped, and a tag printed
    // twice keeps its last value.
    if (colon != std::string::npos) out[line.substr(0, colon)] = line.substr(colon + 2);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

// Decodes with the platform's decoder; {0, 0} when it gives no picture.
std::pair<int, int> Decode(const Bytes& jpeg) {
  BMallocIO stream;
  stream.WriteAt(0, jpeg.data(), jpeg.size());
  std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&stream));
  if (!bitmap) return {0, 0};
  // Bounds are inclusive: a picture 640 pixels wide runs from 0 to 639, so its IntegerWidth is 639
  // and needs the 1 added.
  return {bitmap->Bounds().IntegerWidth() + 1, bitmap->Bounds().IntegerHeight() + 1};
}

// Width and height are those of the stored pixels, before any rotation: IMG_0002 has orientation 6
// and still decodes to 640 x 480.
struct Shot {
  const char* path;
  int width, height, orientation, flash;
  const char* taken;
};
// Number 0010 is missing here because it belongs to the movie, which has its own test, as does the
// RAW picture 0014.
const Shot kShots[] = {
    {"100CANON/IMG_0001.JPG", 640, 480, 1, 0x10, "2002:05:04 09:12:30"},
    {"100CANON/IMG_0002.JPG", 640, 480, 6, 0x00, "2002:05:04 09:14:02"},
    {"100CANON/IMG_0003.JPG", 1024, 768, 1, 0x01, "2002:05:05 20:41:17"},
    {"100CANON/IMG_0004.JPG", 640, 480, 8, 0x19, "2002:05:05 20:43:55"},
    {"100CANON/IMG_0005.JPG", 480, 640, 1, 0x10, "2002:06:15 12:00:00"},
    {"100CANON/IMG_0006.JPG", 640, 480, 3, 0x00, "2002:06:16 07:30:45"},
    {"100CANON/IMG_0007.JPG", 800, 600, 1, 0x01, "2002:07:01 18:05:09"},
    {"100CANON/IMG_0008.JPG", 1024, 768, 6, 0x10, "2002:07:02 10:10:10"},
    {"100CANON/IMG_0009.JPG", 320, 240, 1, 0x00, "2002:08:20 23:59:59"},
    {"101CANON/IMG_0011.JPG", 640, 480, 8, 0x01, "2002:12:24 17:45:00"},
    {"101CANON/IMG_0012.JPG", 1024, 768, 1, 0x10, "2002:12:31 23:58:30"},
    {"101CANON/IMG_0013.JPG", 600, 800, 1, 0x19, "2003:01:01 00:00:05"},
};

class DemoCardTest : public ::testing::Test {
 protected:
  // The card is written once for the whole suite and shared through the static members, so a test
  // must not change the files in it.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    written_ = WriteDemoCard(folder_->path());
  }
  static void TearDownTestSuite() { delete folder_; }
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test reads a card that was not
    // fully written.
    ASSERT_TRUE(written_);
    // EXIFTOOL has to be a path to the program, since exists() does not search PATH. The skip
    // holds for the whole fixture, including the tests that never run exiftool.
    if (!std::filesystem::exists(EXIFTOOL)) GTEST_SKIP() << "exiftool not installed";
  }
  static std::string File(const std::string& relative) {
    return folder_->path() + "/DCIM/" + relative;
  }
  static TempFolder* folder_;
  static bool written_;
};
TempFolder* DemoCardTest::folder_ = nullptr;
bool DemoCardTest::written_ = false;

TEST_F(DemoCardTest, ExiftoolReadsTheTagsTheGeneratorWrote) {
  for (const Shot& s : kShots) {
    // Looking up a tag that exiftool did not print gives an empty string, so a missing tag fails
    // its comparison below.
    auto tags = Tags(File(s.path),
                     "-validate -Make -Model -Orientation -Flash -ExifImageWidth "
                     "-ExifImageHeight -DateTimeOriginal -InteropIndex -CanonImageType "
                     "-CanonFirmwareVersion -ThumbnailLength -Compression -Warning");
    // The three numbers count errors, warnings and minor warnings.
    EXPECT_EQ(tags["Validate"], "0 0 0") << s.path;
    EXPECT_EQ(tags["Make"], "Canon");
    EXPECT_EQ(tags["Model"], "Canon PowerShot G2");
    EXPECT_EQ(tags["Orientation"], std::to_string(s.orientation)) << s.path;
    // The table holds flash values in hex but exiftool prints decimal: 0x19 is compared as "25".
    EXPECT_EQ(tags["Flash"], std::to_string(s.flash)) << s.path;
    EXPECT_EQ(tags["ExifImageWidth"], std::to_string(s.width)) << s.path;
    EXPECT_EQ(tags["ExifImageHeight"], std::to_string(s.height)) << s.path;
    EXPECT_EQ(tags["DateTimeOriginal"], s.taken) << s.path;
    EXPECT_EQ(tags["InteropIndex"], "R98");
    EXPECT_EQ(tags["CanonImageType"], "IMG:PowerShot G2 JPEG");  // the maker note's tag 6
    EXPECT_EQ(tags["CanonFirmwareVersion"], "Firmware Version 1.00");
    EXPECT_EQ(tags["Compression"], "6") << "IFD1 holds a JPEG thumbnail";
    // The message is evaluated only when the check fails, so its lookup cannot add the tag before
    // it is counted.
    EXPECT_EQ(tags.count("Warning"), 0u) << tags["Warning"];
    EXPECT_EQ(Decode(ReadHostFile(File(s.path))), std::make_pair(s.width, s.height)) << s.path;
  }
}

// Walks the little-endian TIFF data the way the host's forward-only scanner
// needs it laid out, and gives the offsets in visiting order.
std::vector<uint32_t> DirectoryOrder(const Bytes& f) {
  // Offsets count from the TIFF header, which begins at byte 12 of the file: 2 bytes of SOI, 2 of
  // the APP1 marker, 2 of length and 6 of "Exif\0\0".
  auto u16 = [&](size_t at) { return uint32_t(f[12 + at] | f[12 + at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // A directory is a 2-byte count followed by 12-byte entries: tag, type, count, and at byte 8 the
  // value or its offset. A tag that is missing or has another type gives 0, which breaks the
  // rising order the test expects.
  auto find = [&](uint32_t ifd, uint32_t tag, uint32_t type) -> uint32_t {
    for (uint32_t i = 0; i < u16(ifd); ++i) {
      uint32_t e = ifd + 2 + 12 * i;
      if (u16(e) == tag && u16(e + 2) == type) return u32(e + 8);
    }
    return 0;
  };
  uint32_t ifd0 = u32(4);
  uint32_t exif = find(ifd0, 0x8769, 4);
  uint32_t maker = find(exif, 0x927C, 7);
  uint32_t interop = find(exif, 0xA005, 4);
  // The link to the next directory follows the last entry. With IFD0 at 8 and nine entries it is
  // at 8 + 2 + 108 = 118.
  uint32_t ifd1 = u32(ifd0 + 2 + 12 * u16(ifd0));
  uint32_t thumb = find(ifd1, 0x0201, 4);
  // The thumbnail's offset plus its length, so this is one past its last byte.
  uint32_t thumbEnd = thumb + find(ifd1, 0x0202, 4);
  return {ifd0, exif, maker, interop, ifd1, thumb, thumbEnd};
}

TEST_F(DemoCardTest, DirectoriesComeInTheOrderAForwardScannerVisitsThem) {
  for (const Shot& s : kShots) {
    Bytes f = ReadHostFile(File(s.path));
    // Guards the fixed slices and the length bytes read below.
    ASSERT_GT(f.size(), 100u);
    // APP1 right after SOI, little-endian TIFF behind "Exif\0\0".
    ASSERT_EQ(Bytes(f.begin(), f.begin() + 4), (Bytes{0xFF, 0xD8, 0xFF, 0xE1}));
    ASSERT_EQ(Bytes(f.begin() + 6, f.begin() + 16),
              (Bytes{'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0}));
    std::vector<uint32_t> order = DirectoryOrder(f);
    EXPECT_EQ(order[0], 8u) << "IFD0 right behind the header";
    for (size_t i = 1; i < order.size(); ++i)
      EXPECT_GT(order[i], order[i - 1]) << s.path << " " << i;
    // The APP1 length is big-endian, unlike the TIFF data, and counts its own two bytes, which
    // start at byte 4. Bytes 0x12 0x34 mean 4660, so the segment ends at 4664.
    uint32_t app1End = 4 + (f[4] << 8 | f[5]);
    EXPECT_LE(12 + order.back(), app1End) << "the thumbnail lies inside APP1";
  }
}

TEST_F(DemoCardTest, ThumbnailDecodesToOneHundredSixtyByOneHundredTwenty) {
  TempFolder out;
  for (const Shot& s : kShots) {
    std::string thumb = out.path() + "/thumb.jpg";
    // The redirection empties the file in each round, so a failed extraction cannot pass with the
    // thumbnail of the shot before.
    Shell(std::string(EXIFTOOL) + " -b -ThumbnailImage '" + File(s.path) + "' > '" + thumb + "'");
    // Goes by the stored pixels, not the orientation tag: IMG_0005 at 480 x 640 has an upright
    // thumbnail, IMG_0002 with orientation 6 a wide one.
    bool portrait = s.height > s.width;
    EXPECT_EQ(Decode(ReadHostFile(thumb)),
              portrait ? std::make_pair(120, 160) : std::make_pair(160, 120))
        << s.path;
  }
}

TEST_F(DemoCardTest, MovieAndMemoAreAcceptedAsWhatTheyAre) {
  auto movie = Tags(File("100CANON/MVI_0010.AVI"),
                    "-validate -FileType -Duration -FrameCount -VideoCodec -ImageWidth "
                    "-ImageHeight -Warning");
  EXPECT_EQ(movie["Validate"], "0 0 0");
  EXPECT_EQ(movie["FileType"], "AVI");
  EXPECT_EQ(movie["FrameCount"], "10");
  EXPECT_EQ(movie["Duration"], "1");
  EXPECT_EQ(movie["VideoCodec"], "MJPG");
  EXPECT_EQ(movie["ImageWidth"], "320");
  EXPECT_EQ(movie["ImageHeight"], "240");
  EXPECT_EQ(movie.count("Warning"), 0u) << movie["Warning"];
  auto memo = Tags(File("100CANON/IMG_0005.WAV"), "-FileType -NumChannels -SampleRate");
  EXPECT_EQ(memo["FileType"], "WAV");
  EXPECT_EQ(memo["SampleRate"], "8000");
  EXPECT_EQ(Decode(ReadHostFile(File("100CANON/MVI_0010.THM"))), std::make_pair(160, 120));
}

TEST_F(DemoCardTest, RawPictureAndItsThumbnailAreWhatTheyClaim) {
  // The Validate value itself is not compared; asking for it turns on extra checks, whose findings
  // would appear as Warning or Error. The pixels alone need 640 * 480 * 10 / 8 = 384000 bytes, so
  // the file must be larger than that.
  auto raw = Tags(File("101CANON/CRW_0014.CRW"),
                  "-validate -FileType -MIMEType -Make -Model -DateTimeOriginal -ImageWidth "
                  "-ImageHeight -ComponentBitDepth -Warning -Error");
  EXPECT_EQ(raw["FileType"], "CRW");
  EXPECT_EQ(raw["MIMEType"], "image/x-canon-crw");
  EXPECT_EQ(raw["Make"], "Canon");
  EXPECT_EQ(raw["Model"], "Canon PowerShot G2");
  EXPECT_EQ(raw["DateTimeOriginal"], "2003:01:02 11:30:00");
  EXPECT_EQ(raw["ImageWidth"], "640");
  EXPECT_EQ(raw["ImageHeight"], "480");
  EXPECT_EQ(raw["ComponentBitDepth"], "10");
  EXPECT_EQ(raw.count("Warning"), 0u) << raw["Warning"];
  EXPECT_EQ(raw.count("Error"), 0u) << raw["Error"];
  // 640 x 480 pixels of 10 bits, and the CIFF records around them.
  EXPECT_GT(ReadHostFile(File("101CANON/CRW_0014.CRW")).size(), 640u * 480 * 10 / 8);
  EXPECT_EQ(Decode(ReadHostFile(File("101CANON/CRW_0014.THM"))), std::make_pair(160, 120));
}

TEST_F(DemoCardTest, CardServedFromTheWrittenFolderIsTheDemoCard) {
  SimCamera demo;
  CameraOptions o;
  o.card = folder_->path();
  SimCamera fromDisk(o);
  EXPECT_EQ(fromDisk.Listing(), demo.Listing()) << "same names, sizes and dates";
  auto a = demo.Card(), b = fromDisk.Card();
  // Fatal, because the loop indexes both cards by the same i.
  ASSERT_EQ(a.size(), b.size());
  std::set<std::string> kinds;
  uint64_t total = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].cameraPath, b[i].cameraPath);
    EXPECT_EQ(a[i].date, b[i].date) << a[i].cameraPath;
    // The last four characters are the extension with its dot, so each name on the card must end
    // in a three-letter extension.
    kinds.insert(a[i].cameraPath.substr(a[i].cameraPath.size() - 4));
    total += a[i].size;
  }
  EXPECT_EQ(kinds, (std::set<std::string>{".JPG", ".AVI", ".THM", ".WAV", ".CRW"}));
  EXPECT_LT(total, 4u << 20) << "a card of a few MB";
  ASSERT_TRUE(SignOn(demo));
  // Compares the bytes sent over the wire with the written file, which the listing's sizes and
  // dates alone would not prove equal.
  Answer whole = Exchange(demo, GetFile("D:\\DCIM\\101CANON\\IMG_0012.JPG"));
  EXPECT_EQ(whole.data, ReadHostFile(File("101CANON/IMG_0012.JPG")));
}

TEST_F(DemoCardTest, ModelTagNamesTheCameraServingTheCard) {
  CameraOptions o;
  // The model text in the pictures follows the product id: the card written for the other tests
  // says PowerShot G2, this id makes it S40.
  o.product = 0x3056;
  SimCamera camera(o);
  ASSERT_TRUE(SignOn(camera));
  Answer a = Exchange(camera, GetFile("D:\\DCIM\\100CANON\\IMG_0001.JPG"));
  ASSERT_TRUE(a.dataOk);
  TempFolder out;
  // exiftool reads from disk, so the transferred bytes are first written to a file.
  std::string path = out.Write("IMG_0001.JPG", a.data);
  auto tags = Tags(path, "-Model -CanonImageType");
  EXPECT_EQ(tags["Model"], "Canon PowerShot S40");
  EXPECT_EQ(tags["CanonImageType"], "IMG:PowerShot S40 JPEG");
  // getthumb gives the head through the end of APP1, where the thumbnail ends.
  Answer head = Exchange(camera, GetThumb("D:\\DCIM\\100CANON\\IMG_0001.JPG"));
  ASSERT_TRUE(head.dataOk);
  uint32_t app1End = 4 + (a.data[4] << 8 | a.data[5]);
  EXPECT_EQ(head.data, Bytes(a.data.begin(), a.data.begin() + app1End));
  // Stricter than the order test, which allows room behind the thumbnail: here it must end exactly
  // where APP1 does.
  EXPECT_EQ(12 + DirectoryOrder(a.data).back(), app1End);
}

}  // namespace
}  // namespace zirn::sim::test

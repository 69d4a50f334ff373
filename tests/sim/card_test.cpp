// The card as the camera lists and serves it: a folder tree made by the test
// compared byte for byte with a listing built by hand, the dates the camera
// gives, the names it shows, and the getthumb head of real pictures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "sim/card.h"
#include "sim/jpeg_head.h"
#include "tests/sim/wire.h"
#include "tests/support/samples.h"

namespace zirn::sim::test {
namespace {

// One listing record, laid out by hand: attribute, 0, size, date, name, NUL.
void Rec(Bytes* b, uint8_t attribute, uint32_t size, uint32_t date, const std::string& name) {
  b->push_back(attribute);
  b->push_back(0);
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(size >> (8 * i)));
  for (int i = 0; i < 4; ++i) b->push_back(uint8_t(date >> (8 * i)));
  b->insert(b->end(), name.begin(), name.end());
  b->push_back(0);
}

void SetTime(const std::string& path, time_t t) {
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(utime(path.c_str(), &times), 0) << path;
}

// Local time two hours ahead of UTC for the test's duration.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
    setenv("TZ", "UTC-2", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::optional<std::string> saved_;
};

constexpr time_t kT1 = 1000000000;  // 2001-09-09 01:46:40 UTC
constexpr time_t kT2 = 1100000000;
constexpr uint32_t kWall = 7200;  // what the camera's local clock adds

class ListingTest : public ZoneTest {
 protected:
  // The tree under root + prefix; prefix "" makes root the DCIM folder itself.
  void MakeTree(const std::string& dcim) {
    SetTime(folder_.Write(dcim + "100CANON/IMG_0001.JPG", Bytes(3, 'a')), kT1);
    SetTime(folder_.Write(dcim + "100CANON/img_0002.jpg", Bytes(5, 'b')), kT2);
    SetTime(folder_.Write(dcim + "100CANON/MVI_0003.AVI", Bytes(7, 'c')), kT1 + 1);
    SetTime(folder_.Write(dcim + "100CANON/NOTES.TXT", Bytes(300, 'd')), kT1 + 2);
    folder_.Write(dcim + "100CANON/LONG_NAME_HERE.JPG", Bytes(1, 'x'));
    folder_.Write(dcim + "100CANON/A.B.JPG", Bytes(1, 'x'));
    folder_.Write(dcim + "100CANON/.hidden", Bytes(1, 'x'));
    folder_.Write(dcim + "100CANON/IMG 0009.JPG", Bytes(1, 'x'));
    SetTime(folder_.Write(dcim + "101CANON/SND_0004.WAV", Bytes(70000, 'e')), kT2 + 3);
    std::filesystem::create_directories(folder_.path() + "/" + dcim + "101CANON/SUB");
    std::filesystem::create_directories(folder_.path() + "/" + dcim + "TOO_LONG_DIR");
    SetTime(folder_.Write(dcim + "ROOTFILE.JPG", Bytes(1, 'f')), kT2 + 4);
  }
  static Bytes Expected() {
    Bytes b;
    Rec(&b, 0x80, 0, 0, "D:");
    Rec(&b, 0x80, 0, 0, ".\\DCIM");
    Rec(&b, 0x00, 1, kT2 + 4 + kWall, "ROOTFILE.JPG");
    Rec(&b, 0x80, 0, 0, ".\\100CANON");
    Rec(&b, 0x00, 3, kT1 + kWall, "IMG_0001.JPG");
    Rec(&b, 0x00, 5, kT2 + kWall, "IMG_0002.JPG");
    Rec(&b, 0x00, 7, kT1 + 1 + kWall, "MVI_0003.AVI");
    Rec(&b, 0x00, 300, kT1 + 2 + kWall, "NOTES.TXT");
    Rec(&b, 0x80, 0, 0, "..");
    Rec(&b, 0x80, 0, 0, ".\\101CANON");
    Rec(&b, 0x00, 70000, kT2 + 3 + kWall, "SND_0004.WAV");
    Rec(&b, 0x80, 0, 0, ".\\SUB");
    Rec(&b, 0x80, 0, 0, "..");
    Rec(&b, 0x80, 0, 0, "..");
    Rec(&b, 0x80, 0, 0, "..");
    Rec(&b, 0x00, 0, 0, "");
    return b;
  }
  TempFolder folder_;
};

TEST_F(ListingTest, FolderThatIsDcimListsByteForByte) {
  MakeTree("");
  CameraOptions o;
  o.card = folder_.path();
  SimCamera camera(o);
  ASSERT_TRUE(SignOn(camera));
  Answer a = Exchange(camera, GetDir("D:"), 0x40, 0x400);
  ASSERT_TRUE(a.dataOk);
  EXPECT_EQ(a.data, Expected());
}

TEST_F(ListingTest, FolderThatHoldsDcimListsTheSame) {
  MakeTree("dcim/");
  folder_.Write("MISC/OTHER.JPG", Bytes(1, 'x'));  // beside DCIM: not on the card
  CameraOptions o;
  o.card = folder_.path();
  SimCamera camera(o);
  EXPECT_EQ(camera.Listing(), Expected());
  auto card = camera.Card();
  ASSERT_EQ(card.size(), 6u);
  EXPECT_EQ(card[0].cameraPath, "D:\\DCIM\\ROOTFILE.JPG");
  EXPECT_EQ(card[2].cameraPath, "D:\\DCIM\\100CANON\\IMG_0002.JPG");
  EXPECT_EQ(card[2].hostPath, folder_.path() + "/dcim/100CANON/img_0002.jpg");
  EXPECT_EQ(card[5].cameraPath, "D:\\DCIM\\101CANON\\SND_0004.WAV");
}

TEST_F(ListingTest, SubfolderListingOpensWithItsPath) {
  MakeTree("");
  CameraOptions o;
  o.card = folder_.path();
  SimCamera camera(o);
  ASSERT_TRUE(SignOn(camera));
  Answer a = Exchange(camera, GetDir("D:\\DCIM\\101CANON"), 0x40, 0x400);
  Bytes b;
  Rec(&b, 0x80, 0, 0, "D:\\DCIM\\101CANON");
  Rec(&b, 0x00, 70000, kT2 + 3 + kWall, "SND_0004.WAV");
  Rec(&b, 0x80, 0, 0, ".\\SUB");
  Rec(&b, 0x80, 0, 0, "..");
  Rec(&b, 0x00, 0, 0, "");
  EXPECT_EQ(a.data, b);
}

TEST_F(ListingTest, FilesOfFourGibibytesAreNotOnTheCard) {
  std::string big = folder_.Write("100CANON/BIG.AVI", {});
  std::string edge = folder_.Write("100CANON/EDGE.AVI", {});
  ASSERT_EQ(truncate(big.c_str(), 0x100000000ll), 0);
  ASSERT_EQ(truncate(edge.c_str(), 0xFFFFFFFFll), 0);
  Card card = Card::FromFolder(folder_.path());
  auto files = card.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].cameraPath, "D:\\DCIM\\100CANON\\EDGE.AVI");
  EXPECT_EQ(files[0].size, 0xFFFFFFFFu);
}

TEST(CameraNameTest, NamesAsTheCameraShowsThem) {
  struct Case {
    const char* host;
    const char* camera;  // nullptr: not on the card
  } cases[] = {
      {"IMG_0001.JPG", "IMG_0001.JPG"},
      {"img_0001.jpg", "IMG_0001.JPG"},
      {"Mvi_12.Avi", "MVI_12.AVI"},
      {"README", "README"},
      {"12345678.ABC", "12345678.ABC"},
      {"123456789.JPG", nullptr},
      {"IMG_0001.JPEG", nullptr},
      {"A.B.C", nullptr},
      {".hidden", nullptr},
      {"NAME.", nullptr},
      {"IMG 1.JPG", nullptr},
      {"IMG+1.JPG", nullptr},
      {"", nullptr},
      {"caf\xc3\xa9.jpg", nullptr},
  };
  for (const Case& c : cases) {
    auto name = Card::CameraName(c.host);
    if (c.camera == nullptr) {
      EXPECT_FALSE(name.has_value()) << c.host << " -> " << *name;
    } else {
      EXPECT_EQ(name.value_or("(none)"), c.camera) << c.host;
    }
  }
}

// A JPEG head made by hand: SOI, APP1 with TIFF data in either byte order,
// IFD0 -> EXIF IFD with DateTimeOriginal, IFD1 with a thumbnail link.
Bytes ExifJpeg(bool bigEndian, const char* taken, uint32_t thumbOffset, uint32_t thumbLength,
               size_t tail) {
  Bytes t;
  auto u16 = [&](uint16_t v) {
    if (bigEndian)
      t.insert(t.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      t.insert(t.end(), {uint8_t(v), uint8_t(v >> 8)});
  };
  auto u32 = [&](uint32_t v) {
    if (bigEndian)
      u16(uint16_t(v >> 16)), u16(uint16_t(v));
    else
      u16(uint16_t(v)), u16(uint16_t(v >> 16));
  };
  if (bigEndian)
    t.insert(t.end(), {'M', 'M'});
  else
    t.insert(t.end(), {'I', 'I'});
  u16(42);
  u32(8);
  // IFD0 at 8: one entry, then the link to IFD1 at 26 + 18 + 20 = 64.
  u16(1);
  u16(0x8769), u16(4), u32(1), u32(26);
  u32(64);
  // EXIF IFD at 26: DateTimeOriginal, 20 ASCII bytes at 44.
  u16(1);
  u16(0x9003), u16(2), u32(20), u32(44);
  u32(0);
  t.insert(t.end(), taken, taken + 19);
  t.push_back(0);
  // IFD1 at 64.
  u16(2);
  u16(0x0201), u16(4), u32(1), u32(thumbOffset);
  u16(0x0202), u16(4), u32(1), u32(thumbLength);
  u32(0);
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  size_t length = 2 + 6 + t.size();
  jpeg.insert(jpeg.end(), {uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0});
  jpeg.insert(jpeg.end(), t.begin(), t.end());
  jpeg.insert(jpeg.end(), tail, 0x55);
  jpeg.insert(jpeg.end(), {0xFF, 0xD9});
  return jpeg;
}

// The picture with an APP0 segment of length bytes (its marker aside) put
// before everything else after SOI.
Bytes WithApp0(Bytes jpeg, size_t length) {
  Bytes app0 = {0xFF, 0xE0, uint8_t(length >> 8), uint8_t(length)};
  app0.resize(2 + length, 0x20);
  jpeg.insert(jpeg.begin() + 2, app0.begin(), app0.end());
  return jpeg;
}

bool SameHead(const JpegHead& a, const JpegHead& b) {
  return a.exif == b.exif && a.app1End == b.app1End && a.thumbnailEnd == b.thumbnailEnd &&
         a.taken == b.taken && a.orientation == b.orientation && a.flash == b.flash &&
         a.width == b.width && a.height == b.height;
}

TEST_F(ZoneTest, DateIsDateTimeOriginalAsIfUtcElseTheLocalWallClock) {
  TempFolder folder;
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t date;
  } cases[] = {
      {"LITTLE.JPG", ExifJpeg(false, "2002:05:04 09:12:30", 0, 0, 0), 1020503550},
      {"BIG.JPG", ExifJpeg(true, "2002:12:31 23:58:30", 0, 0, 0), 1041379110},
      // A date that is no date: the file's own time, as the camera's clock reads it.
      {"BADMONTH.JPG", ExifJpeg(false, "2002:13:04 09:12:30", 0, 0, 0), uint32_t(kT1) + kWall},
      {"BADSHAPE.JPG", ExifJpeg(false, "2002-05-04 09:12:30", 0, 0, 0), uint32_t(kT1) + kWall},
      {"NOEXIF.JPG", {0xFF, 0xD8, 0xFF, 0xD9}, uint32_t(kT1) + kWall},
      // The head is read in steps: a date behind 20 KB of APP0 is still found.
      {"APP0FIRS.JPG", WithApp0(ExifJpeg(false, "2002:05:04 09:12:30", 0, 0, 0), 20000),
       1020503550},
      {"EMPTY.JPG", {}, uint32_t(kT1) + kWall},
      {"MOVIE.AVI", Text("RIFF....AVI "), uint32_t(kT1) + kWall},
  };
  for (const Case& c : cases) SetTime(folder.Write(std::string("D/") + c.name, c.bytes), kT1);
  auto files = Card::FromFolder(folder.path()).Files();
  ASSERT_EQ(files.size(), std::size(cases));
  for (const auto& f : files) {
    for (const Case& c : cases) {
      if (f.cameraPath == std::string("D:\\DCIM\\D\\") + c.name) {
        EXPECT_EQ(f.date, c.date) << c.name;
      }
    }
  }
}

TEST(JpegHeadTest, ThumbnailHeadRunsToTheFurtherOfApp1EndAndThumbnailEnd) {
  // The TIFF data is 94 bytes from file offset 12, so APP1 ends at 106; the
  // file is 106 + 300 + 2 = 408 bytes long.
  struct Case {
    const char* name;
    uint32_t offset, length;  // of the thumbnail, TIFF-relative
    uint64_t head;
  } cases[] = {
      {"inside APP1", 80, 10, 106},          {"ending at APP1's end", 84, 10, 106},
      {"past APP1", 94, 200, 12 + 94 + 200}, {"past the file", 94, 100000, 408},
      {"no thumbnail", 0, 0, 106},
  };
  for (const Case& c : cases) {
    Bytes jpeg = ExifJpeg(false, "2002:05:04 09:12:30", c.offset, c.length, 300);
    ASSERT_EQ(jpeg.size(), 408u);
    JpegHead head = ReadJpegHead(jpeg.data(), jpeg.size());
    ASSERT_TRUE(head.exif) << c.name;
    EXPECT_EQ(head.app1End, 106u);
    EXPECT_EQ(ThumbnailHeadLength(head, jpeg.size()), c.head) << c.name;
  }
  // Segments before APP1 are walked by their lengths; no EXIF gives nothing.
  Bytes app0 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46};
  Bytes withApp0 = ExifJpeg(false, "2002:05:04 09:12:30", 90, 200, 300);
  withApp0.insert(withApp0.begin() + 2, app0.begin() + 2, app0.end());
  EXPECT_EQ(ThumbnailHeadLength(ReadJpegHead(withApp0.data(), withApp0.size()), withApp0.size()),
            6u + 12 + 90 + 200);
  Bytes dqt = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43};
  dqt.resize(0x47 + 2);
  EXPECT_FALSE(ReadJpegHead(dqt.data(), dqt.size()).exif);
  // Cut anywhere, the head never reads past what it was given.
  Bytes whole = ExifJpeg(true, "2002:05:04 09:12:30", 90, 200, 0);
  for (size_t n = 0; n <= whole.size(); ++n) {
    Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(n));
    cut.shrink_to_fit();
    JpegHead head = ReadJpegHead(cut.data(), cut.size());
    EXPECT_LE(ThumbnailHeadLength(head, cut.size()), n);
    EXPECT_EQ(head.taken.has_value(), n >= 12 + 63) << n;
  }
}

// JpegHeadExtent lets a reader stop early: whenever it says a start of the
// file settles the head, ReadJpegHead makes of that start what it makes of
// the whole file. (A file that ends before that is read to its end.)
TEST(JpegHeadTest, ExtentSettlesTheHeadOnlyWhereMoreBytesChangeNothing) {
  Bytes dqt = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43};
  dqt.resize(0x47 + 2 + 40, 0x11);
  Bytes emptyApp1 = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x02, 0xFF, 0xE1, 0x00, 0x02};
  Bytes shortApp1 = emptyApp1;  // APP1s too short to say "Exif", then a real one
  shortApp1.insert(shortApp1.end(), {0xFF, 0xE1, 0x00, 0x03, 0x00});
  Bytes real = ExifJpeg(false, "2002:05:04 09:12:30", 90, 200, 300);
  shortApp1.insert(shortApp1.end(), real.begin() + 2, real.end());
  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"little-endian EXIF", ExifJpeg(false, "2002:05:04 09:12:30", 90, 200, 300)},
      {"big-endian EXIF, thumbnail past APP1", ExifJpeg(true, "2002:05:04 09:12:30", 94, 200, 300)},
      {"EXIF behind an APP0", WithApp0(ExifJpeg(false, "2002:05:04 09:12:30", 90, 20, 30), 40)},
      {"EXIF behind APP1s too short to name it", shortApp1},
      {"no EXIF before the tables", dqt},
      {"only SOI and EOI", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"not a JPEG", Text("RIFF....AVI LIST")},
      {"two bytes", {0xFF, 0xD8}},
  };
  for (const Case& c : cases) {
    const JpegHead whole = ReadJpegHead(c.file.data(), c.file.size());
    for (size_t n = 0; n <= c.file.size(); ++n) {
      const size_t extent = JpegHeadExtent(c.file.data(), n);
      if (extent > n) continue;  // more is wanted
      EXPECT_TRUE(SameHead(ReadJpegHead(c.file.data(), n), whole))
          << c.name << ": settled after " << n << " of " << c.file.size() << " bytes";
    }
  }
  // A camera's own head is settled by the APP1 segment's end: nothing past
  // it is wanted.
  const Bytes jpeg = ExifJpeg(false, "2002:05:04 09:12:30", 90, 200, 5000);
  EXPECT_EQ(JpegHeadExtent(jpeg.data(), jpeg.size()), 106u);
  EXPECT_EQ(JpegHeadExtent(jpeg.data(), 50), 106u);
}

// The card reads a host file's head in steps; what getthumb sends and the
// date listed are those of the whole head, however far into the file it runs.
TEST_F(ZoneTest, GetThumbAndDateOfHeadsThatRunFarIntoTheFile) {
  struct Case {
    const char* name;
    Bytes file;
    uint32_t head;
  } cases[] = {
      // TIFF data start at 12: the thumbnail ends at 12 + 30000 + 10000.
      {"FARTHUMB.JPG", ExifJpeg(false, "2002:05:04 09:12:30", 30000, 10000, 45000), 40012},
      {"APP0FIRS.JPG", WithApp0(ExifJpeg(false, "2002:05:04 09:12:30", 90, 200, 300), 20000),
       20002 + 12 + 90 + 200},
      // The head as listed runs past the file's end: the file's bytes are sent.
      {"CUT.JPG", ExifJpeg(true, "2002:05:04 09:12:30", 94, 100000, 300), 408},
  };
  TempFolder folder;
  for (const Case& c : cases) folder.Write(std::string("100CANON/") + c.name, c.file);
  CameraOptions o;
  o.card = folder.path();
  SimCamera camera(o);
  ASSERT_TRUE(SignOn(camera));
  for (const CardFile& f : camera.Card()) EXPECT_EQ(f.date, 1020503550u) << f.cameraPath;
  for (const Case& c : cases) {
    Answer a = Exchange(camera, GetThumb(std::string("D:\\DCIM\\100CANON\\") + c.name));
    ASSERT_TRUE(a.dataOk) << c.name;
    EXPECT_EQ(Get32(a.reply, 6), c.head) << c.name;
    EXPECT_EQ(a.data, Bytes(c.file.begin(), c.file.begin() + c.head)) << c.name;
  }
  EXPECT_TRUE(camera.Refusals().empty());
}

// getthumb of real pictures: the file's head through the APP1 end or the
// thumbnail end, whichever lies further.
TEST(SampleThumbTest, GetThumbSendsTheHeadOfRealPictures) {
  ZIRN_REQUIRE_SAMPLES();
  struct Case {
    const char* sample;
    const char* name;
    uint32_t head;
  } cases[] = {
      {"canon_s40_IMG_0108.jpg", "IMG_0108.JPG", 5634},  // thumbnail ends at 5417
      {"canon_g2_IMG_0311.jpg", "IMG_0311.JPG", 5634},
      {"canon_s70_IMG_4204.jpg", "IMG_4204.JPG", 6658},
      {"canon_s40_CRW_0101.thm.jpg", "CRW_0101.THM", 2048},  // no IFD1
      {"pentax_istdl_IMGP6666.jpg", "IMGP6666.JPG", 61662},  // big-endian
      {"kodak_dc280_DCP_4388.jpg", "DCP_4388.JPG", 6636},    // thumbnail ends with APP1
      {"sony_fd7_MVC-002S_noexif.jpg", "MVC-002S.JPG", 0},   // no APP1: nothing
  };
  TempFolder folder;
  for (const Case& c : cases) {
    std::filesystem::create_directories(folder.path() + "/100CANON");
    std::filesystem::create_symlink(zirn::test::SamplesDir() + "/" + c.sample,
                                    folder.path() + "/100CANON/" + c.name);
  }
  CameraOptions o;
  o.card = folder.path();
  SimCamera camera(o);
  ASSERT_TRUE(SignOn(camera));
  for (const Case& c : cases) {
    Bytes file = zirn::test::ReadSample(c.sample);
    Answer a = Exchange(camera, GetThumb(std::string("D:\\DCIM\\100CANON\\") + c.name));
    ASSERT_TRUE(a.dataOk) << c.sample;
    EXPECT_EQ(Get32(a.reply, 6), c.head) << c.sample;
    EXPECT_EQ(a.data, Bytes(file.begin(), file.begin() + c.head)) << c.sample;
    Answer whole = Exchange(camera, GetFile(std::string("D:\\DCIM\\100CANON\\") + c.name));
    EXPECT_EQ(whole.data, file) << c.sample;
  }
  EXPECT_TRUE(camera.Refusals().empty());
}

}  // namespace
}  // namespace zirn::sim::test

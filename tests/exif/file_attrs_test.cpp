// SetJPEGFileAttrs on a real file: names, types, sizes and values of the four
// attributes, the exchange of width and height for turned pictures, and the
// date read as local time.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "exif/file_attrs.h"
#include "platform/be/file.h"
#include "tests/platform/be/temp_dir.h"
#include "tests/support/case_name.h"

namespace {

using zirn::test::NameByWhat;

struct Attr {
  type_code type = 0;
  off_t size = -1;
  std::vector<uint8_t> value;
};

Attr ReadBack(const BNode& node, const char* name) {
  Attr attr;
  attr_info info{};
  if (node.GetAttrInfo(name, &info) != B_OK) return attr;
  attr.type = info.type;
  attr.size = info.size;
  attr.value.resize(static_cast<size_t>(info.size));
  node.ReadAttr(name, info.type, 0, attr.value.data(), attr.value.size());
  return attr;
}

template <typename T>
T ValueOf(const Attr& attr) {
  T value{};
  if (attr.value.size() == sizeof value) std::memcpy(&value, attr.value.data(), sizeof value);
  return value;
}

canonPictureDesc Picture(int32_t orientation, uint32_t width, uint32_t height) {
  canonPictureDesc picture{};
  picture.orientation = orientation;
  picture.width = width;
  picture.height = height;
  return picture;
}

// Sets TZ for one test and puts the earlier value back.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    hadZone_ = std::getenv("TZ") != nullptr;
    SetZone("UTC0");
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  static void SetZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  // Writes the attributes of picture on a fresh file; the file to read them from.
  std::string Written(const canonPictureDesc& picture) {
    const std::string path = dir_.file("IMG_" + std::to_string(files_++) + ".JPG");
    BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    EXPECT_EQ(file.InitCheck(), B_OK);
    SetJPEGFileAttrs(&file, &picture);
    return path;
  }
  TempDir dir_;
  std::string saved_;
  bool hadZone_ = false;
  int files_ = 0;
};

struct OrientationCase {
  const char* name;
  int32_t orientation;
  int32_t width, height;  // as the attributes should read
};

class Orientations : public ZoneTest, public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(Orientations, GiveTheShownWidthAndHeight) {
  const OrientationCase& c = GetParam();
  canonPictureDesc picture = Picture(c.orientation, 1600, 1200);
  picture.flash = 1;
  BNode node(Written(picture).c_str());
  const Attr width = ReadBack(node, "GRAFX:Width");
  const Attr height = ReadBack(node, "GRAFX:Height");
  const Attr flash = ReadBack(node, "EXIF:Flash");
  EXPECT_EQ(width.type, B_INT32_TYPE);
  EXPECT_EQ(width.size, 4);
  EXPECT_EQ(height.type, B_INT32_TYPE);
  EXPECT_EQ(height.size, 4);
  EXPECT_EQ(ValueOf<int32_t>(width), c.width);
  EXPECT_EQ(ValueOf<int32_t>(height), c.height);
  EXPECT_EQ(flash.type, B_BOOL_TYPE);
  EXPECT_EQ(flash.size, 1);
  EXPECT_EQ(ValueOf<uint8_t>(flash), 1);
}

INSTANTIATE_TEST_SUITE_P(Exif, Orientations,
                         ::testing::Values(OrientationCase{"Upright", 1, 1600, 1200},
                                           OrientationCase{"UpsideDown", 3, 1600, 1200},
                                           OrientationCase{"MirroredOnItsSide", 5, 1200, 1600},
                                           OrientationCase{"TurnedRight", 6, 1200, 1600},
                                           OrientationCase{"MirroredTurnedLeft", 7, 1200, 1600},
                                           OrientationCase{"TurnedLeft", 8, 1200, 1600},
                                           OrientationCase{"NotScanned", 0, 1600, 1200},
                                           OrientationCase{"OutOfRange", 9, 1600, 1200}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(ZoneTest, AnUnscannedRecordGivesZeros) {
  canonPictureDesc picture{};
  picture.kind = kPictureJpeg;
  picture.date = 991312496;  // 2001-05-31 12:34:56
  BNode node(Written(picture).c_str());
  EXPECT_EQ(ValueOf<int32_t>(ReadBack(node, "GRAFX:Width")), 0);
  EXPECT_EQ(ValueOf<int32_t>(ReadBack(node, "GRAFX:Height")), 0);
  EXPECT_EQ(ValueOf<uint8_t>(ReadBack(node, "EXIF:Flash")), 0);
  // Exactly these four, each stored as user.NAME (the file system keeps no order).
  char names[1024];
  ssize_t n = listxattr(dir_.file("IMG_0.JPG").c_str(), names, sizeof names);
  ASSERT_GT(n, 0);
  std::vector<std::string> values;
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
    std::string name(names + at);
    if (name.rfind("user.zirn.", 0) != 0) values.push_back(name);
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, (std::vector<std::string>{"user.EXIF:Date", "user.EXIF:Flash",
                                              "user.GRAFX:Height", "user.GRAFX:Width"}));
}

struct KindCase {
  const char* what;
  int32_t kind;
  uint32_t width, height;
  bool sized;  // GRAFX:Width and GRAFX:Height are there
};

class SizeByKind : public ZoneTest, public ::testing::WithParamInterface<KindCase> {};

// A file whose size nobody knows carries no size, rather than 0 x 0; a JPEG
// keeps its attributes whatever they hold.
TEST_P(SizeByKind, IsWrittenOnlyWhenKnown) {
  const KindCase& c = GetParam();
  canonPictureDesc picture = Picture(1, c.width, c.height);
  picture.kind = c.kind;
  BNode node(Written(picture).c_str());
  EXPECT_EQ(ReadBack(node, "GRAFX:Width").size == 4, c.sized);
  EXPECT_EQ(ReadBack(node, "GRAFX:Height").size == 4, c.sized);
  if (c.sized) {
    EXPECT_EQ(ValueOf<int32_t>(ReadBack(node, "GRAFX:Width")), static_cast<int32_t>(c.width));
  }
  EXPECT_EQ(ReadBack(node, "EXIF:Flash").size, 1);
  EXPECT_EQ(ReadBack(node, "EXIF:Date").size, 8);
}

INSTANTIATE_TEST_SUITE_P(
    Exif, SizeByKind,
    ::testing::Values(KindCase{"jpeg not scanned", kPictureJpeg, 0, 0, true},
                      KindCase{"jpeg scanned", kPictureJpeg, 1600, 1200, true},
                      KindCase{"raw of unknown size", kPictureRaw, 0, 0, false},
                      KindCase{"movie of unknown size", kPictureMovie, 0, 0, false},
                      KindCase{"sidecar of unknown size", kPictureSidecar, 0, 0, false},
                      KindCase{"sound", kPictureSound, 0, 0, false},
                      KindCase{"raw of one known side only", kPictureRaw, 2048, 0, false},
                      KindCase{"raw of known size", kPictureRaw, 2048, 1536, true}),
    NameByWhat());

TEST_F(ZoneTest, TheDateIsTheClockReadingAsLocalTime) {
  canonPictureDesc picture{};
  picture.date = 991312496;  // 2001-05-31 12:34:56 on the camera's clock
  const Attr utc = ReadBack(BNode(Written(picture).c_str()), "EXIF:Date");
  EXPECT_EQ(utc.type, B_TIME_TYPE);
  EXPECT_EQ(utc.size, 8);
  EXPECT_EQ(ValueOf<int64_t>(utc), 991312496);

  SetZone("EAST-1");  // one hour east of UTC, no daylight saving
  const Attr east = ReadBack(BNode(Written(picture).c_str()), "EXIF:Date");
  EXPECT_EQ(east.size, 8);
  EXPECT_EQ(ValueOf<int64_t>(east), 991312496 - 3600);

  picture.date = -1;  // 1969-12-31 23:59:59 on the clock: a full 64-bit -1 in UTC
  SetZone("UTC0");
  EXPECT_EQ(ValueOf<int64_t>(ReadBack(BNode(Written(picture).c_str()), "EXIF:Date")), -1);
}

// Central European time by its rule (no time zone files needed): one hour east
// of UTC, two in summer, from the last Sunday of March, 02:00, to the last
// Sunday of October, 03:00, when 02:00 to 02:59 comes twice.
constexpr const char kCentralEurope[] = "CET-1CEST,M3.5.0,M10.5.0/3";

struct ClockCase {
  const char* what;
  int year, month, day, hour, minute, second;  // the camera's clock reading
  std::vector<int> offsets;                    // hours east of UTC that may apply
};

class SummerTime : public ZoneTest, public ::testing::WithParamInterface<ClockCase> {};

// The attribute is the moment at which a clock in the zone showed the reading:
// in summer two hours before the reading taken as UTC, in winter one, and in
// the repeated autumn hour either; read back as local time it gives the
// reading itself, never another hour or day.
TEST_P(SummerTime, TheDateShowsTheClockReadingAsLocalTime) {
  const ClockCase& c = GetParam();
  struct tm clock {};
  clock.tm_year = c.year - 1900;
  clock.tm_mon = c.month - 1;
  clock.tm_mday = c.day;
  clock.tm_hour = c.hour;
  clock.tm_min = c.minute;
  clock.tm_sec = c.second;
  const time_t asUtc = timegm(&clock);
  canonPictureDesc picture{};
  picture.date = static_cast<int32_t>(asUtc);

  SetZone(kCentralEurope);
  const Attr date = ReadBack(BNode(Written(picture).c_str()), "EXIF:Date");
  ASSERT_EQ(date.size, 8);
  const int64_t value = ValueOf<int64_t>(date);
  std::vector<int64_t> allowed;
  for (int hours : c.offsets) allowed.push_back(asUtc - 3600 * hours);
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), value), allowed.end())
      << value << " is " << (asUtc - value) / 3600.0 << " hours before the reading as UTC";
  const time_t moment = static_cast<time_t>(value);
  struct tm local {};
  ASSERT_NE(localtime_r(&moment, &local), nullptr);
  EXPECT_EQ(local.tm_year, clock.tm_year);
  EXPECT_EQ(local.tm_mon, clock.tm_mon);
  EXPECT_EQ(local.tm_mday, clock.tm_mday);
  EXPECT_EQ(local.tm_hour, clock.tm_hour);
  EXPECT_EQ(local.tm_min, clock.tm_min);
  EXPECT_EQ(local.tm_sec, clock.tm_sec);
}

INSTANTIATE_TEST_SUITE_P(
    CentralEurope, SummerTime,
    ::testing::Values(ClockCase{"spring morning in summer time", 2002, 5, 4, 9, 12, 30, {2}},
                      ClockCase{"summer night before midnight", 2002, 7, 20, 23, 30, 0, {2}},
                      ClockCase{"winter morning", 2002, 1, 15, 9, 12, 30, {1}},
                      ClockCase{"winter night before midnight", 2002, 12, 31, 23, 59, 59, {1}},
                      ClockCase{"last summer minute before autumn", 2002, 10, 27, 1, 59, 0, {2}},
                      ClockCase{"hour that repeats in autumn", 2002, 10, 27, 2, 30, 0, {2, 1}},
                      ClockCase{"first winter hour after autumn", 2002, 10, 27, 3, 0, 0, {1}}),
    NameByWhat());

}  // namespace

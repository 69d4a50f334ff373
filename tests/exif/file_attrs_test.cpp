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

namespace {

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
    if (hadZone_) setenv("TZ", saved_.c_str(), 1);
    else unsetenv("TZ");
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

INSTANTIATE_TEST_SUITE_P(
    Exif, Orientations,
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

}  // namespace

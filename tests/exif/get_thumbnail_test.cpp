// getThumbnail against the simulated camera on the simulated bus: the getthumb
// command on the wire, the record's fields, the decoded bitmap, and every way
// the call fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "platform/be/jpeg_encoder.h"
#include "tests/exif/camera_session.h"
#include "tests/exif/exif_stream.h"

namespace zirn::test {
namespace {

using sim::Transfer;

constexpr int32_t kLandscapeFlashFired = 3;  // IMG_0004.JPG: 640x480, orientation 8, flash 0x19
constexpr int32_t kMovie = 9;                // MVI_0010.AVI

// The getthumb transfer for path, every byte laid down by hand.
Bytes GetThumbTransfer(const std::string& path) {
  Bytes t(0x50 + 8 + path.size() + 1, 0);
  uint32_t length = uint32_t(8 + path.size() + 1 + 0x10);
  t[0x00] = uint8_t(length);
  t[0x04] = 0x02;
  t[0x05] = 0x02;
  t[0x40] = 0x02;
  t[0x44] = 0x01;
  t[0x47] = 0x11;
  t[0x48] = uint8_t(length);
  t[0x4C] = 0x78;
  t[0x4D] = 0x56;
  t[0x4E] = 0x34;
  t[0x4F] = 0x12;
  t[0x50] = 0x01;
  t[0x55] = 0x14;
  for (size_t i = 0; i < path.size(); ++i) t[0x58 + i] = uint8_t(path[i]);
  return t;
}

std::vector<Transfer> Controls(const std::vector<Transfer>& transfers) {
  std::vector<Transfer> controls;
  for (const Transfer& t : transfers)
    if (t.kind == Transfer::kControl) controls.push_back(t);
  return controls;
}

uint64_t BulkBytes(const std::vector<Transfer>& transfers) {
  uint64_t bytes = 0;
  for (const Transfer& t : transfers)
    if (t.kind == Transfer::kBulk && t.result == 0) bytes += t.length;
  return bytes;
}

// A 160x120 JPEG of one grey.
Bytes GreyThumbnail() {
  std::vector<uint8_t> rgb(160 * 120 * 3, 0x80);
  Bytes jpeg;
  EXPECT_TRUE(EncodeJpeg(rgb.data(), 160, 120, 75, &jpeg));
  return jpeg;
}

// A picture head: IFD0 pointing to the EXIF IFD (640x480) and, through its
// link, to IFD1, whose thumbnail lies at TIFF offset 100 and is announced as
// announced bytes long.
ExifStream HeadWithThumbnail(const Bytes& thumbnail, uint32_t announced) {
  ExifStream s;
  s.Ifd(8, {Long(0x8769, 26)}, 56)
      .Ifd(26, {Short(0xA002, 640), Short(0xA003, 480)}, 0)
      .Ifd(56, {Long(0x0201, 100), Long(0x0202, announced)}, 0)
      .At(100, thumbnail);
  return s;
}

class GetThumbnail : public CameraSession {
 protected:
  // Serves a card holding one picture file, IMG_0001.JPG, with these bytes,
  // and selects it.
  std::shared_ptr<sim::SimCamera> AttachCardOf(const Bytes& file) {
    char folder[] = "/tmp/zirn-thumbnail-card.XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    folder_ = folder;
    std::filesystem::create_directories(folder_ + "/DCIM/100CANON");
    std::ofstream out(folder_ + "/DCIM/100CANON/IMG_0001.JPG", std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    out.close();
    sim::CameraOptions options;
    options.card = folder_;
    auto camera = Attach(options);
    EXPECT_EQ(setCurrentPicture(0), 0);
    return camera;
  }
  void TearDown() override {
    CameraSession::TearDown();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  std::string folder_;
};

TEST_F(GetThumbnail, DecodesThePictureAndFillsItsRecord) {
  auto camera = Attach();
  ASSERT_EQ(setCurrentPicture(kLandscapeFlashFired), 0);
  canonPictureDesc* record = SelectedPicture();
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, 0) << call.log;
  EXPECT_EQ(PixelSize(call.bitmap), "160x120");
  EXPECT_EQ(record->width, 640u);
  EXPECT_EQ(record->height, 480u);
  EXPECT_EQ(record->orientation, 8);
  EXPECT_EQ(record->flash, 1);
  EXPECT_EQ(call.log.rfind("zirn_Canon - getThumbNail for picture 3\nThumbnail: ", 0), 0u)
      << call.log;
  EXPECT_NE(call.log.find("\nSOI\n"), std::string::npos);

  auto controls = Controls(camera->Transfers());
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].setup.requestType, 0x40);
  EXPECT_EQ(controls[0].setup.request, 0x04);
  EXPECT_EQ(controls[0].setup.value, 0x10);
  EXPECT_EQ(controls[0].out, GetThumbTransfer(record->path));
  EXPECT_TRUE(camera->Refusals().empty());
}

// Nothing is cached: the command goes out again, and the fields are cleared
// and filled anew.
TEST_F(GetThumbnail, TwoCallsSendTheCommandTwice) {
  auto camera = Attach();
  ASSERT_EQ(setCurrentPicture(kLandscapeFlashFired), 0);
  canonPictureDesc* record = SelectedPicture();
  ThumbnailCall first;
  Thumbnail(&first);
  record->width = 1;
  record->height = 2;
  record->orientation = 3;
  ThumbnailCall second;
  Thumbnail(&second);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(PixelSize(second.bitmap), "160x120");
  EXPECT_NE(first.bitmap, second.bitmap);
  EXPECT_EQ(record->width, 640u);
  EXPECT_EQ(record->height, 480u);
  EXPECT_EQ(record->orientation, 8);
  auto controls = Controls(camera->Transfers());
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].out, controls[1].out);
}

TEST_F(GetThumbnail, MovieGetsNullAndNothingIsSent) {
  auto camera = Attach();
  ASSERT_EQ(setCurrentPicture(kMovie), 0);
  canonPictureDesc* record = SelectedPicture();
  ASSERT_EQ(record->kind, kPictureMovie);
  record->width = 320;
  record->height = 240;
  record->orientation = 1;
  record->flash = 1;
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, -1);
  EXPECT_FALSE(call.untouched);
  EXPECT_EQ(call.bitmap, nullptr);
  EXPECT_EQ(call.log, "zirn_Canon - getThumbNail for picture 9\n");
  EXPECT_TRUE(camera->Transfers().empty());
  EXPECT_EQ(record->width, 0u);
  EXPECT_EQ(record->height, 0u);
  EXPECT_EQ(record->orientation, 0);
  EXPECT_EQ(record->flash, 1) << "flash is not cleared";
}

TEST_F(GetThumbnail, NoSelectionLeavesTheBitmapAlone) {
  auto camera = Attach();
  ASSERT_EQ(setCurrentPicture(-1), 0);
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, -1);
  EXPECT_TRUE(call.untouched);
  EXPECT_EQ(call.log, "zirn_Canon - getThumbNail for picture -1\n");
  EXPECT_TRUE(camera->Transfers().empty());
}

TEST_F(GetThumbnail, NoCameraFailsQuietly) {
  Attach();
  ASSERT_EQ(setCurrentPicture(0), 0);
  bus_->UnplugAll();
  WaitUntilDetached();
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, -1);
  EXPECT_TRUE(call.untouched);
  EXPECT_EQ(call.log, "zirn_Canon - getThumbNail for picture 0\n");
}

struct Failure {
  const char* label;
  sim::Faults faults;
  const char* ending;  // how the log ends
};

class GetThumbnailFailure : public CameraSession, public ::testing::WithParamInterface<Failure> {};

// A failing step ends the call with its message; the bitmap is left alone.
TEST_P(GetThumbnailFailure, EndsWithTheStepsMessage) {
  auto camera = Attach();
  ASSERT_EQ(setCurrentPicture(kLandscapeFlashFired), 0);
  camera->SetFaults(GetParam().faults);
  ThumbnailCall call;
  Thumbnail(&call);
  // A camera pulled out is reported on the roster's thread once the call lets
  // go of the camera lock; its line may or may not be in the log yet.
  const std::string removed = "zirn_Canon - USB Roster: Camera Removed\n";
  if (size_t at = call.log.find(removed); at != std::string::npos)
    call.log.erase(at, removed.size());
  EXPECT_EQ(call.result, -1);
  EXPECT_TRUE(call.untouched);
  std::string ending = GetParam().ending;
  ASSERT_GE(call.log.size(), ending.size()) << call.log;
  EXPECT_EQ(call.log.substr(call.log.size() - ending.size()), ending) << call.log;
}

INSTANTIATE_TEST_SUITE_P(
    Steps, GetThumbnailFailure,
    ::testing::Values(Failure{"ControlWrite",
                              {.failControlAt = 1},
                              "zirn_Canon - getThumbNail for picture 3\nError in getthumb 1\n"},
                      Failure{"ReplyRead",
                              {.failBulkAt = 1},
                              "zirn_Canon - getThumbNail for picture 3\nError in getthumb 2\n"},
                      Failure{"ShortReply",
                              {.shortReplyAt = 1},
                              "zirn_Canon - getThumbNail for picture 3\nError in getthumb 2\n"},
                      Failure{"FirstChunk", {.failBulkAt = 2}, "\nexif parse failed"},
                      Failure{"AnnouncedMoreThanSent",
                              {.wrongLengthAt = 1, .wrongLength = 200000},
                              "Thumbnail: 200000\nexif parse failed"}),
    [](const auto& param) { return std::string(param.param.label); });

// Pulled out during the scan: the removal waits for the call, and the device
// is gone afterwards.
TEST_F(GetThumbnail, CameraPulledDuringTheScanIsGoneAfterwards) {
  auto camera = Attach();
  ASSERT_EQ(setCurrentPicture(kLandscapeFlashFired), 0);
  camera->SetFaults({.unplugAfterBytes = 0x40 + 1000});
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, -1);
  EXPECT_TRUE(call.untouched);
  EXPECT_NE(call.log.find("\nexif parse failed"), std::string::npos) << call.log;
  WaitUntilDetached();
  EXPECT_EQ(CameraUSB, nullptr);
  ThumbnailCall after;
  Thumbnail(&after);
  EXPECT_EQ(after.result, -1);
}

// The longest camera path gives a transfer of 216 bytes. The camera has no
// such file and announces no data: the scan succeeds at once and the decoder,
// given nothing, gives null.
TEST_F(GetThumbnail, LongestPathAndNoData) {
  auto camera = Attach();
  ASSERT_EQ(setCurrentPicture(0), 0);
  canonPictureDesc* record = SelectedPicture();
  std::string path = "D:\\DCIM\\" + std::string(127 - 8 - 4, 'A') + ".JPG";
  ASSERT_EQ(path.size(), 127u);
  snprintf(record->path, sizeof record->path, "%s", path.c_str());
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, 0) << call.log;
  EXPECT_FALSE(call.untouched);
  EXPECT_EQ(call.bitmap, nullptr);
  EXPECT_EQ(call.log, "zirn_Canon - getThumbNail for picture 0\nThumbnail: 0\n");
  auto controls = Controls(camera->Transfers());
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].setup.length, 216);
  EXPECT_EQ(controls[0].out, GetThumbTransfer(path));
}

// A picture whose IFD1 announces an 8 MiB thumbnail: the camera sends 8 MiB,
// the call reads only the first 256 KiB of it, and the real thumbnail at its
// start still decodes.
TEST_F(GetThumbnail, CameraSendingFarMoreThanAHeadIsReadOnlyInPart) {
  constexpr uint32_t kAnnounced = 8u << 20;
  ExifStream s = HeadWithThumbnail(GreyThumbnail(), kAnnounced);
  auto camera = AttachCardOf(s.Build(s.TiffStart() + 100 + kAnnounced + 1000, 0x00));
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, 0) << call.log;
  EXPECT_EQ(PixelSize(call.bitmap), "160x120");
  EXPECT_EQ(SelectedPicture()->width, 640u);
  std::string announced = std::to_string(s.TiffStart() + 100 + kAnnounced);
  EXPECT_EQ(call.log, "zirn_Canon - getThumbNail for picture 0\nThumbnail: " + announced +
                          "\nzirn_Canon - getThumbNail: reading only the first 262144 bytes\n"
                          "SOI\n");
  EXPECT_EQ(BulkBytes(camera->Transfers()), 0x40u + 262144u);
}

// The file ends inside its thumbnail: the stream ends first, the scan
// succeeds, and the decoder is handed the part that came.
TEST_F(GetThumbnail, ThumbnailCutShortByTheStreamStillDecodes) {
  Bytes thumbnail = GreyThumbnail();
  ExifStream s = HeadWithThumbnail(thumbnail, uint32_t(thumbnail.size()));
  Bytes file = s.Build();
  file.resize(file.size() - thumbnail.size() / 3);
  auto camera = AttachCardOf(file);
  ThumbnailCall call;
  Thumbnail(&call);
  EXPECT_EQ(call.result, 0) << call.log;
  EXPECT_EQ(PixelSize(call.bitmap), "160x120");
  EXPECT_EQ(BulkBytes(camera->Transfers()), 0x40u + file.size());
}

}  // namespace
}  // namespace zirn::test

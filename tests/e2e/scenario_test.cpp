// One session of a host with the built ZIRN_Canon.so, loaded with dlopen and
// driven only through its entry points, against the simulated camera on either
// USB backend:
// - "sim" (the default): this process makes a simulated bus its backend and
//   plugs the camera in and pulls it out itself;
// - "libusb" (ZIRN_E2E_BACKEND=libusb): the process keeps its default backend,
//   libusb, which finds the camera that zirn-usb-emul emulates; the camera is
//   plugged and pulled through the harness's control channel.
// The camera is made from the ZIRN_SIM_* environment on both, so the pictures
// expected are those of a simulated camera made here with the same options.
// With ZIRN_E2E_WRITE_CARD=1 the demo card is first written into the folder
// ZIRN_SIM_CARD names, so the camera serves a card from disk.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/zirn/entry_points.h"
#include "platform/be/bitmap.h"
#include "platform/be/malloc_io.h"
#include "platform/be/translation_utils.h"
#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "sim/demo_card.h"
#include "sim/sim_camera.h"
#include "tests/support/capture_stderr.h"
#include "tests/usb_emul/emul_control.h"

namespace {

using zirn::sim::CameraOptions;
using zirn::sim::SimCamera;

// The getdir reply that comes ahead of the listing on bulk IN.
constexpr uint64_t kGetDirReplyBytes = 0x40;

struct Picture {
  std::string name;
  int32_t size = 0;
  std::string date;
  std::string thumbnail;  // its bitmap's size ("160x120"), "none" for a movie
};


std::string FormatDate(uint32_t reading) {
  const time_t seconds = reading;
  struct tm fields {};
  gmtime_r(&seconds, &fields);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
  return text;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The bitmap's size in pixels, "none" for a null one.
std::string PixelSize(const BBitmap* bitmap) {
  if (bitmap == nullptr) return "none";
  return std::to_string(bitmap->Bounds().IntegerWidth() + 1) + "x" +
         std::to_string(bitmap->Bounds().IntegerHeight() + 1);
}

// The bytes of a file of the card: from the folder behind it, or the
// generated demo card's.
std::vector<uint8_t> CardBytes(const CameraOptions& options, const zirn::sim::CardFile& file) {
  if (!file.hostPath.empty()) {
    std::ifstream in(file.hostPath, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  for (const zirn::sim::GeneratedFile& made : zirn::sim::DemoFiles(options.product))
    if (EndsWith(file.cameraPath, "\\" + made.folder + "\\" + made.name)) return *made.bytes;
  return {};
}

// The thumbnails these cameras embed are 160x120, upright as the sensor: a
// picture stored taller than wide carries a 120x160 one.
std::string ThumbnailSize(const std::vector<uint8_t>& jpeg) {
  BMallocIO stream;
  stream.Write(jpeg.data(), jpeg.size());
  std::unique_ptr<BBitmap> picture(BTranslationUtils::GetBitmap(&stream, nullptr));
  if (picture == nullptr) return "none";
  return picture->Bounds().Height() > picture->Bounds().Width() ? "120x160" : "160x120";
}

// The pictures a camera made with these options serves, in listing order.
std::vector<Picture> ExpectedPictures(const CameraOptions& options) {
  std::vector<Picture> pictures;
  for (const zirn::sim::CardFile& file : SimCamera(options).Card()) {
    bool jpeg = EndsWith(file.cameraPath, ".JPG");
    if (file.deleted || !(jpeg || EndsWith(file.cameraPath, ".AVI"))) continue;
    std::string name = file.cameraPath.substr(file.cameraPath.rfind('\\') + 1);
    std::string thumbnail = jpeg ? ThumbnailSize(CardBytes(options, file)) : "none";
    pictures.push_back({name, static_cast<int32_t>(file.size), FormatDate(file.date), thumbnail});
  }
  return pictures;
}

// The plug-in as a host holds it.
struct PluginModule {
  void* handle = nullptr;
  zirn::api::OpenCameraFn* openCamera = nullptr;
  zirn::api::CloseCameraFn* closeCamera = nullptr;
  zirn::api::GetNumberofPicsFn* getNumberofPics = nullptr;
  zirn::api::SetCurrentPictureFn* setCurrentPicture = nullptr;
  zirn::api::GetImageNameFn* getImageName = nullptr;
  zirn::api::GetImageSizeFn* getImageSize = nullptr;
  zirn::api::GetImageDateFn* getImageDate = nullptr;
  zirn::api::GetThumbnailFn* getThumbnail = nullptr;

  ~PluginModule() {
    if (handle != nullptr) dlclose(handle);
  }

  template <typename Fn>
  bool Find(const char* name, Fn** entry, std::string* missing) {
    *entry = reinterpret_cast<Fn*>(dlsym(handle, name));
    if (*entry == nullptr) *missing += std::string(" ") + name;
    return *entry != nullptr;
  }

  // "" when loaded with every entry point, else why not.
  std::string Load(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return dlerror();
    std::string missing;
    Find(zirn::api::kOpenCamera, &openCamera, &missing);
    Find(zirn::api::kCloseCamera, &closeCamera, &missing);
    Find(zirn::api::kGetNumberofPics, &getNumberofPics, &missing);
    Find(zirn::api::kSetCurrentPicture, &setCurrentPicture, &missing);
    Find(zirn::api::kGetImageName, &getImageName, &missing);
    Find(zirn::api::kGetImageSize, &getImageSize, &missing);
    Find(zirn::api::kGetImageDate, &getImageDate, &missing);
    Find(zirn::api::kGetThumbnail, &getThumbnail, &missing);
    return missing.empty() ? "" : "missing entry points:" + missing;
  }
};

// Where the camera is plugged in and pulled out. Each call gives "" when done,
// else what went wrong.
class CameraSide {
 public:
  virtual ~CameraSide() = default;
  virtual std::string Plug() = 0;
  // The camera goes away in the middle of the next listing.
  virtual std::string PullOutDuringNextListing() = 0;
  // After that listing: the camera is out.
  virtual std::string ConfirmPulledOut() = 0;
  // What the plug-in writes when the listing breaks off the way it does here.
  virtual std::string ListingFailureLine() const = 0;
};

class SimBusSide : public CameraSide {
 public:
  explicit SimBusSide(CameraOptions options)
      : options_(std::move(options)), bus_(zirn::usb::SimBus::Create()) {
    zirn::usb::SetBackend(bus_);
  }
  ~SimBusSide() override { bus_->UnplugAll(); }

  std::string Plug() override {
    camera_ = std::make_shared<SimCamera>(options_);
    id_ = bus_->Plug(camera_);
    return id_ >= 0 ? "" : "the bus took no camera";
  }
  // The camera pulls itself out once half the listing went out: the read of
  // the listing that would cross that point fails.
  std::string PullOutDuringNextListing() override {
    const size_t listing = camera_->Listing().size();
    if (listing < 2) return "the card's listing is too short to break off";
    zirn::sim::Faults faults = options_.faults;
    faults.unplugAfterBytes = kGetDirReplyBytes + listing / 2;
    camera_->SetFaults(faults);
    return "";
  }
  std::string ConfirmPulledOut() override {
    return bus_->IsPlugged(id_) ? "the camera is still plugged in" : "";
  }
  std::string ListingFailureLine() const override {
    return "getdir: Could not get the directory listing";
  }

 private:
  CameraOptions options_;
  std::shared_ptr<zirn::usb::SimBus> bus_;
  std::shared_ptr<SimCamera> camera_;
  int id_ = -1;
};

class HarnessSide : public CameraSide {
 public:
  std::string Plug() override { return Expect("plug", "ok"); }
  // The harness holds the next bulk transfer, the getdir reply, and pulls the
  // camera out while the plug-in waits for it.
  std::string PullOutDuringNextListing() override { return Expect("unplug-in-flight", "armed"); }
  std::string ConfirmPulledOut() override {
    std::string answer = zirn::emul::Receive();
    return answer == "ok" ? "" : "the harness answered \"" + answer + "\"";
  }
  std::string ListingFailureLine() const override { return "getdir: Error in step 2"; }

 private:
  static std::string Expect(const std::string& command, const std::string& answer) {
    std::string got = zirn::emul::Command(command);
    return got == answer ? "" : command + ": the harness answered \"" + got + "\"";
  }
};

size_t Occurrences(const std::string& text, const std::string& line) {
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  return count;
}

// Waits until the log holds the line `times` times. The bound only keeps a
// broken plug-in from stalling the run; a working one is far quicker.
bool WaitForLine(const zirn::test::StderrCapture& log, const std::string& line, size_t times) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Occurrences(log.Peek(), line) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class ScenarioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* write = std::getenv("ZIRN_E2E_WRITE_CARD");
    if (write != nullptr && std::string(write) == "1") {
      const char* card = std::getenv("ZIRN_SIM_CARD");
      ASSERT_NE(card, nullptr) << "ZIRN_E2E_WRITE_CARD=1 needs ZIRN_SIM_CARD";
      ASSERT_TRUE(zirn::sim::WriteDemoCard(card)) << card;
    }
    options_ = CameraOptions::FromEnvironment();
    const char* backend = std::getenv("ZIRN_E2E_BACKEND");
    if (backend != nullptr && std::string(backend) == "libusb") {
      if (!zirn::emul::UnderHarness()) GTEST_SKIP() << "the libusb backend runs under zirn-usb-emul";
      side_ = std::make_unique<HarnessSide>();
    } else {
      side_ = std::make_unique<SimBusSide>(options_);
    }
    const std::string error = plugin_.Load(ZIRN_CANON_PATH);
    ASSERT_EQ(error, "") << ZIRN_CANON_PATH;
  }

  // Every picture's name, size and date, as the table holds it now.
  void ExpectTable(const std::vector<Picture>& expected, const char* when) {
    SCOPED_TRACE(when);
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("picture " + std::to_string(i));
      ASSERT_EQ(plugin_.setCurrentPicture(static_cast<int32_t>(i)), 0);
      char* name = nullptr;
      char* date = nullptr;
      int32_t size = -1;
      ASSERT_EQ(plugin_.getImageName(&name), 0);
      EXPECT_EQ(name, expected[i].name);
      free(name);
      ASSERT_EQ(plugin_.getImageSize(&size), 0);
      EXPECT_EQ(size, expected[i].size);
      ASSERT_EQ(plugin_.getImageDate(&date), 0);
      EXPECT_EQ(date, expected[i].date);
      free(date);
    }
    // One past the last is no picture: the table holds exactly these.
    EXPECT_EQ(plugin_.setCurrentPicture(static_cast<int32_t>(expected.size())), -1);
  }

  void ExpectThumbnails(const std::vector<Picture>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("thumbnail of " + expected[i].name);
      ASSERT_EQ(plugin_.setCurrentPicture(static_cast<int32_t>(i)), 0);
      BBitmap* bitmap = nullptr;
      bool movie = expected[i].thumbnail == "none";
      EXPECT_EQ(plugin_.getThumbnail(&bitmap), movie ? -1 : 0);
      EXPECT_EQ(PixelSize(bitmap), expected[i].thumbnail);
      delete bitmap;
    }
  }

  void ExpectCount(int32_t result, size_t pictures) {
    int32_t count = -1;
    ASSERT_EQ(plugin_.getNumberofPics(&count), result);
    EXPECT_EQ(count, static_cast<int32_t>(pictures));
  }

  CameraOptions options_;
  std::unique_ptr<CameraSide> side_;
  PluginModule plugin_;
  zirn::test::StderrCapture log_;
};

TEST_F(ScenarioTest, ListsTheCardSurvivesAPullOutAndClosesCleanly) {
  const std::vector<Picture> expected = ExpectedPictures(options_);
  ASSERT_FALSE(expected.empty()) << "the card holds no pictures to compare";
  const std::string model = zirn::sim::ModelName(options_.product);
  const std::string added = "Canon Camera added (" + model + ")";
  const std::string initialized = "Camera initialized (" + model + ")";
  const std::string listed = "getNumberofPics: " + std::to_string(expected.size()) +
                             " Pictures on Camera";
  log_.Start();

  // The camera is there when the host opens the connection.
  ASSERT_EQ(side_->Plug(), "");
  ASSERT_EQ(plugin_.openCamera(), 0) << log_.Peek();
  ASSERT_NO_FATAL_FAILURE(ExpectCount(0, expected.size()));
  ASSERT_NO_FATAL_FAILURE(ExpectTable(expected, "first listing"));

  // Pulled out in the middle of a listing: the listing fails, the camera's
  // departure is seen, and the table stays as the last listing left it.
  ASSERT_EQ(side_->PullOutDuringNextListing(), "");
  ASSERT_NO_FATAL_FAILURE(ExpectCount(-1, 0));
  ASSERT_EQ(side_->ConfirmPulledOut(), "");
  ASSERT_TRUE(WaitForLine(log_, "Camera Removed", 1)) << log_.Peek();
  EXPECT_EQ(Occurrences(log_.Peek(), side_->ListingFailureLine()), 1u) << log_.Peek();
  ASSERT_NO_FATAL_FAILURE(ExpectTable(expected, "after the failed listing"));

  // With no camera there is nothing to list, and the table still answers.
  ASSERT_NO_FATAL_FAILURE(ExpectCount(0, 0));
  ASSERT_NO_FATAL_FAILURE(ExpectTable(expected, "with no camera"));

  // Plugged in again while the connection stays open: it is attached anew
  // and listed as before.
  ASSERT_EQ(side_->Plug(), "");
  ASSERT_TRUE(WaitForLine(log_, initialized, 2)) << log_.Peek();
  ASSERT_NO_FATAL_FAILURE(ExpectCount(0, expected.size()));
  ASSERT_NO_FATAL_FAILURE(ExpectTable(expected, "after replugging"));

  // A thumbnail of every picture: each JPEG's embedded one, decoded; a movie
  // has none.
  ASSERT_NO_FATAL_FAILURE(ExpectThumbnails(expected));

  // Downloads (downloadPicture) and deletion (deletePicture) join the
  // scenario here, on the replugged camera.

  // Closing releases the attached camera, which the log reports as a removal.
  EXPECT_EQ(Occurrences(log_.Peek(), "Camera Removed"), 1u) << log_.Peek();
  EXPECT_EQ(plugin_.closeCamera(), 0);
  EXPECT_EQ(plugin_.setCurrentPicture(0), -1);

  const std::string text = log_.Stop();
  EXPECT_EQ(Occurrences(text, added), 2u) << text;
  EXPECT_EQ(Occurrences(text, initialized), 2u) << text;
  EXPECT_EQ(Occurrences(text, "Camera Removed"), 2u) << text;
  EXPECT_EQ(Occurrences(text, listed), 2u) << text;
  EXPECT_EQ(Occurrences(text, "getNumberofPics: 0 Pictures on Camera"), 0u) << text;
  EXPECT_EQ(Occurrences(text, "Closing Camera"), 1u) << text;
}

}  // namespace

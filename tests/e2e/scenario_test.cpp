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

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "include/zirn/entry_points.h"
#include "platform/be/bitmap.h"
#include "platform/be/looper.h"
#include "platform/be/node.h"
#include "platform/be/path.h"
#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "sim/demo_card.h"
#include "sim/jpeg_head.h"
#include "sim/sim_camera.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/occurrences.h"
#include "tests/usb_emul/emul_control.h"

namespace {

using zirn::sim::CameraOptions;
using zirn::sim::SimCamera;
using zirn::test::Occurrences;

// The getdir and getfile replies that come ahead of their data on bulk IN.
constexpr uint64_t kGetDirReplyBytes = 0x40;
constexpr uint64_t kGetFileReplyBytes = 0x40;
constexpr uint32_t kChunk = 4096;

struct Picture {
  std::string name;
  int32_t size = 0;
  std::string date;
  std::string bytes;     // the file as the card holds it
  std::string hostPath;  // where a folder card keeps it ("" on a generated card)
  // For a JPEG: its thumbnail's size ("160x120"; "none" for a movie) and the
  // attributes its download carries once the thumbnail was fetched.
  std::string thumbnail = "none";
  int32_t shownWidth = 0;
  int32_t shownHeight = 0;
  bool flash = false;
};

// The bitmap's size in pixels, "none" for a null one.
std::string PixelSize(const BBitmap* bitmap) {
  if (bitmap == nullptr) return "none";
  return std::to_string(bitmap->Bounds().IntegerWidth() + 1) + "x" +
         std::to_string(bitmap->Bounds().IntegerHeight() + 1);
}

// What the EXIF head of a JPEG of the card says. The cameras embed a 160x120
// thumbnail, stored as the picture is: one stored taller than wide carries a
// 120x160 one. Orientations 5 to 8 turn the picture, so its shown width is the
// stored height. The flash attribute is the "fired" bit of the Flash value.
void DescribeJpeg(Picture* picture) {
  const auto* data = reinterpret_cast<const uint8_t*>(picture->bytes.data());
  zirn::sim::JpegHead head = zirn::sim::ReadJpegHead(data, picture->bytes.size());
  if (head.thumbnailEnd != 0) picture->thumbnail = head.height > head.width ? "120x160" : "160x120";
  bool turns = head.orientation >= 5 && head.orientation <= 8;
  picture->shownWidth = static_cast<int32_t>(turns ? head.height : head.width);
  picture->shownHeight = static_cast<int32_t>(turns ? head.width : head.height);
  picture->flash = (head.flash & 1) != 0;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of a card file: from its host file, or from the generated card.
std::string CardBytes(const CameraOptions& options, const zirn::sim::CardFile& file) {
  if (!file.hostPath.empty()) return ReadHostFile(file.hostPath);
  for (const zirn::sim::GeneratedFile& generated : zirn::sim::DemoFiles(options.product)) {
    if (file.cameraPath == "D:\\DCIM\\" + generated.folder + "\\" + generated.name)
      return std::string(generated.bytes->begin(), generated.bytes->end());
  }
  return "";
}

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

// The pictures a camera made with these options serves, in listing order.
std::vector<Picture> ExpectedPictures(const CameraOptions& options) {
  std::vector<Picture> pictures;
  for (const zirn::sim::CardFile& file : SimCamera(options).Card()) {
    if (file.deleted || !(EndsWith(file.cameraPath, ".JPG") || EndsWith(file.cameraPath, ".AVI")))
      continue;
    std::string name = file.cameraPath.substr(file.cameraPath.rfind('\\') + 1);
    pictures.push_back({name, static_cast<int32_t>(file.size), FormatDate(file.date),
                        CardBytes(options, file), file.hostPath});
    if (EndsWith(name, ".JPG")) DescribeJpeg(&pictures.back());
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
  zirn::api::DownloadPictureFn* downloadPicture = nullptr;
  zirn::api::DeletePictureFn* deletePicture = nullptr;
  zirn::api::SetMessageTargetFn* setMessageTarget = nullptr;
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
    Find(zirn::api::kDownloadPicture, &downloadPicture, &missing);
    Find(zirn::api::kDeletePicture, &deletePicture, &missing);
    Find(zirn::api::kSetMessageTarget, &setMessageTarget, &missing);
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
  // The camera goes away in the middle of the next download, of a file of
  // this many bytes (two chunks at least), after its first chunk.
  virtual std::string PullOutDuringNextDownload(uint32_t fileBytes) = 0;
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
  // Pulls itself out once half the file went out.
  std::string PullOutDuringNextDownload(uint32_t fileBytes) override {
    zirn::sim::Faults faults = options_.faults;
    faults.unplugAfterBytes = kGetFileReplyBytes + fileBytes / 2;
    camera_->SetFaults(faults);
    return "";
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
  // The harness lets the reply and half the chunks through, then holds the
  // next chunk's transfer and pulls the camera out.
  std::string PullOutDuringNextDownload(uint32_t fileBytes) override {
    const uint32_t chunks = (fileBytes + kChunk - 1) / kChunk;
    return Expect("unplug-in-flight " + std::to_string(1 + chunks / 2), "armed");
  }

 private:
  static std::string Expect(const std::string& command, const std::string& answer) {
    std::string got = zirn::emul::Command(command);
    return got == answer ? "" : command + ": the harness answered \"" + got + "\"";
  }
};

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

// The host's progress looper: adds up the "updateby" of every message.
class ProgressCounter : public BLooper {
 public:
  ~ProgressCounter() override { Quit(); }
  void MessageReceived(BMessage* message) override {
    float updateby = 0;
    if (message->what == 0x01012001 && message->FindFloat("updateby", &updateby) == B_OK)
      bytes_ += static_cast<uint64_t>(updateby);
  }
  uint64_t Bytes() const { return bytes_.load(); }

 private:
  std::atomic<uint64_t> bytes_{0};
};

// A fresh folder for the session's downloads, removed afterwards.
class DownloadFolder {
 public:
  DownloadFolder() {
    std::string pattern = ::testing::TempDir() + "zirn_e2e_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~DownloadFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // A folder of its own for each picture: names may repeat across camera folders.
  std::string For(size_t index) const {
    std::string folder = path_ + "/" + std::to_string(index);
    std::filesystem::create_directories(folder);
    return folder;
  }
  bool Ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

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
      if (!zirn::emul::UnderHarness())
        GTEST_SKIP() << "the libusb backend runs under zirn-usb-emul";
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

  // A thumbnail of every picture: each JPEG's embedded one, decoded; a movie
  // has none.
  void ExpectThumbnails(const std::vector<Picture>& expected) {
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("thumbnail of picture " + std::to_string(i) + ", " + expected[i].name);
      ASSERT_EQ(plugin_.setCurrentPicture(static_cast<int32_t>(i)), 0);
      BBitmap* bitmap = nullptr;
      const bool movie = EndsWith(expected[i].name, ".AVI");
      EXPECT_EQ(plugin_.getThumbnail(&bitmap), movie ? -1 : 0) << log_.Peek();
      EXPECT_EQ(PixelSize(bitmap), expected[i].thumbnail);
      delete bitmap;
    }
  }

  // A downloaded JPEG carries its picture's size and flash, as its thumbnail
  // fetch found them.
  static void ExpectAttributes(const std::string& path, const Picture& picture) {
    BNode node(path.c_str());
    int32_t width = -1, height = -1;
    bool flash = !picture.flash;
    EXPECT_EQ(node.ReadAttr("GRAFX:Width", B_INT32_TYPE, 0, &width, sizeof width), 4);
    EXPECT_EQ(node.ReadAttr("GRAFX:Height", B_INT32_TYPE, 0, &height, sizeof height), 4);
    EXPECT_EQ(node.ReadAttr("EXIF:Flash", B_BOOL_TYPE, 0, &flash, sizeof flash), 1);
    EXPECT_EQ(width, picture.shownWidth);
    EXPECT_EQ(height, picture.shownHeight);
    EXPECT_EQ(flash, picture.flash);
  }

  // Downloads every picture and compares the files with the card.
  void ExpectDownloads(const std::vector<Picture>& expected, const DownloadFolder& out) {
    uint64_t total = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE("download of picture " + std::to_string(i) + ", " + expected[i].name);
      ASSERT_EQ(plugin_.setCurrentPicture(static_cast<int32_t>(i)), 0);
      const std::string folder = out.For(i);
      ASSERT_EQ(plugin_.downloadPicture(BPath(folder.c_str())), 0) << log_.Peek();
      const std::string got = ReadHostFile(folder + "/" + expected[i].name);
      ASSERT_EQ(got.size(), expected[i].bytes.size());
      EXPECT_TRUE(got == expected[i].bytes) << "the downloaded bytes differ from the card's";
      if (EndsWith(expected[i].name, ".JPG"))
        ExpectAttributes(folder + "/" + expected[i].name, expected[i]);
      total += got.size();
    }
    total_ += total;
  }

  void ExpectCount(int32_t result, size_t pictures) {
    int32_t count = -1;
    ASSERT_EQ(plugin_.getNumberofPics(&count), result);
    EXPECT_EQ(count, static_cast<int32_t>(pictures));
  }

  CameraOptions options_;
  uint64_t total_ = 0;  // bytes downloaded so far
  std::unique_ptr<CameraSide> side_;
  PluginModule plugin_;
  zirn::test::StderrCapture log_;
};

TEST_F(ScenarioTest, ListsDownloadsDeletesSurvivesPullOutsAndClosesCleanly) {
  const std::vector<Picture> expected = ExpectedPictures(options_);
  ASSERT_FALSE(expected.empty()) << "the card holds no pictures to compare";
  const std::string model = zirn::sim::ModelName(options_.product);
  const std::string added = "Canon Camera added (" + model + ")";
  const std::string initialized = "Camera initialized (" + model + ")";
  const std::string listed =
      "getNumberofPics: " + std::to_string(expected.size()) + " Pictures on Camera";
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

  // Thumbnails first, as the host fetches them: the records then hold each
  // picture's size and flash for the downloads' attributes.
  ASSERT_NO_FATAL_FAILURE(ExpectThumbnails(expected));

  // Every picture downloaded, byte for byte as on the card, with the host's
  // looper told of every byte.
  DownloadFolder out;
  ASSERT_TRUE(out.Ok());
  ProgressCounter progress;
  ASSERT_EQ(progress.Run(), B_OK);
  ASSERT_EQ(plugin_.setMessageTarget(&progress), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectDownloads(expected, out));

  // One picture deleted: the table keeps it until the card is listed again,
  // and then it is gone (and, with real deletion, its file on the card).
  const size_t doomed = 0;
  ASSERT_EQ(plugin_.setCurrentPicture(static_cast<int32_t>(doomed)), 0);
  ASSERT_EQ(plugin_.deletePicture(), 0) << log_.Peek();
  ASSERT_NO_FATAL_FAILURE(ExpectTable(expected, "after the deletion, before listing"));
  std::vector<Picture> remaining = expected;
  remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(doomed));
  ASSERT_NO_FATAL_FAILURE(ExpectCount(0, remaining.size()));
  ASSERT_NO_FATAL_FAILURE(ExpectTable(remaining, "after the deletion"));
  // Only real deletion on a folder card outlives the camera: a fresh camera
  // generates its card anew, and without it the folder keeps the file.
  const bool lasting = options_.deleteFiles && !expected[doomed].hostPath.empty();
  if (lasting) {
    EXPECT_FALSE(std::filesystem::exists(expected[doomed].hostPath)) << expected[doomed].hostPath;
  }

  // Pulled out in the middle of a download: it fails on a chunk, keeps what
  // it wrote before, and the camera's departure is seen.
  size_t largest = 0;
  for (size_t i = 0; i < remaining.size(); ++i)
    if (remaining[i].size > remaining[largest].size) largest = i;
  const uint32_t largestSize = static_cast<uint32_t>(remaining[largest].size);
  ASSERT_GE(largestSize, 2 * kChunk) << "the card holds no picture of two chunks";
  ASSERT_EQ(plugin_.setCurrentPicture(static_cast<int32_t>(largest)), 0);
  ASSERT_EQ(side_->PullOutDuringNextDownload(largestSize), "");
  const std::string pulledFolder = out.For(expected.size());
  EXPECT_EQ(plugin_.downloadPicture(BPath(pulledFolder.c_str())), -1);
  ASSERT_EQ(side_->ConfirmPulledOut(), "");
  ASSERT_TRUE(WaitForLine(log_, "Camera Removed", 2)) << log_.Peek();
  EXPECT_EQ(Occurrences(log_.Peek(), "Error in transfer, please check the camera."), 1u)
      << log_.Peek();
  const std::string partial = ReadHostFile(pulledFolder + "/" + remaining[largest].name);
  EXPECT_LT(partial.size(), remaining[largest].bytes.size());
  EXPECT_EQ(partial.size() % kChunk, 0u);
  EXPECT_TRUE(partial == remaining[largest].bytes.substr(0, partial.size()));
  ASSERT_EQ(plugin_.setMessageTarget(nullptr), 0);
  progress.Quit();
  EXPECT_EQ(progress.Bytes(), total_ + partial.size());

  // Plugged in once more: the card lists without the deleted picture when the
  // deletion lasts.
  ASSERT_EQ(side_->Plug(), "");
  ASSERT_TRUE(WaitForLine(log_, initialized, 3)) << log_.Peek();
  ASSERT_NO_FATAL_FAILURE(ExpectCount(0, lasting ? remaining.size() : expected.size()));

  // Closing releases the attached camera, which the log reports as a removal.
  EXPECT_EQ(Occurrences(log_.Peek(), "Camera Removed"), 2u) << log_.Peek();
  EXPECT_EQ(plugin_.closeCamera(), 0);
  EXPECT_EQ(plugin_.setCurrentPicture(0), -1);

  const std::string text = log_.Stop();
  EXPECT_EQ(Occurrences(text, added), 3u) << text;
  EXPECT_EQ(Occurrences(text, initialized), 3u) << text;
  EXPECT_EQ(Occurrences(text, "Camera Removed"), 3u) << text;
  EXPECT_EQ(Occurrences(text, listed), lasting ? 2u : 3u) << text;
  EXPECT_EQ(Occurrences(text, "getNumberofPics: 0 Pictures on Camera"), 0u) << text;
  EXPECT_EQ(Occurrences(text, "Closing Camera"), 1u) << text;
}

}  // namespace

// zirn's own functions beside the entry points, on the linked plug-in code and
// the simulated camera: the listing's scope, a picture's details before and
// after its thumbnail, the download of every kind, and the models' USB identity.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <cstring>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "camera/picture_table.h"
#include "camera/supported_models.h"
#include "include/zirn/extensions.h"
#include "platform/be/bitmap.h"
#include "sim/demo_card.h"
#include "tests/plugin/card_fixture.h"
#include "tests/protocol/listing_builder.h"
#include "tests/support/case_name.h"
#include "tests/support/occurrences.h"

namespace zirn::test {
namespace {

using api::ZirnCameraEvents;
using api::ZirnPictureDetails;

ZirnCameraEvents Events() {
  ZirnCameraEvents e{};
  e.size = sizeof e;
  EXPECT_EQ(zirnGetCameraEvents(&e), 0);
  return e;
}

// Waits (bounded, generously) until the roster's thread has attached a camera.
bool AttachedSoon() {
  for (int i = 0; i < 10000; ++i) {
    if (Events().attached == 1) return true;
    snooze(1000);
  }
  return false;
}

std::string MimeType(const std::string& path) {
  char value[256];
  ssize_t n = getxattr(path.c_str(), "user.mime_type", value, sizeof value);
  return n < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(n));
}

// The demo card's IMG_0002.JPG: 640x480 as stored, orientation 6, no flash.
std::string PortraitJpeg() {
  for (const sim::GeneratedFile& f : sim::DemoFiles(0x3055))
    if (f.name == "IMG_0002.JPG") return std::string(f.bytes->begin(), f.bytes->end());
  return "";
}

class Extensions : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    // A card of two folders with every kind, the same JPEG name in both.
    OnCard("IMG_0001.JPG", PatternBytes(900, 1));
    OnCard("IMG_0002.JPG", PortraitJpeg());
    OnCard("CRW_0003.CRW", PatternBytes(9000, 3));
    OnCard("CRW_0003.THM", PatternBytes(700, 4));
    OnCard("MVI_0004.AVI", PatternBytes(5000, 5));
    OnCard("MVI_0004.THM", PatternBytes(600, 6));
    OnCard("SND_0005.WAV", PatternBytes(4100, 7));
    OnCard("NOTES.TXT", PatternBytes(30, 8));
    std::filesystem::create_directories(card_.path() + "/DCIM/101CANON");
    writeWhole(card_.path() + "/DCIM/101CANON/IMG_0001.JPG", PatternBytes(800, 9));
  }
  void TearDown() override {
    zirnSetListingScope(api::kScopePictures);
    CardTest::TearDown();
  }
  static ZirnPictureDetails Details(int32_t index) {
    ZirnPictureDetails d{};
    d.size = sizeof d;
    EXPECT_EQ(zirnGetPictureDetails(index, &d), 0) << index;
    return d;
  }
  static std::string Name(int32_t index) { return PictureAt(index)->name; }
  sim::CameraOptions Card() const {
    sim::CameraOptions options;
    options.card = card_.path();
    return options;
  }
};

TEST_F(Extensions, RevisionIsTwo) { EXPECT_EQ(zirnExtensionRevision(), 2); }

TEST_F(Extensions, EveryFileScopeListsEveryFileWithItsKindAndFolder) {
  ASSERT_EQ(zirnSetListingScope(api::kScopeEveryFile), 0);
  Attach();
  struct Row {
    const char* name;
    int32_t kind;
    const char* folder;
  };
  const Row expected[] = {
      {"CRW_0003.CRW", api::kKindRaw, "D:\\DCIM\\100CANON"},
      {"CRW_0003.THM", api::kKindSidecar, "D:\\DCIM\\100CANON"},
      {"IMG_0001.JPG", api::kKindJpeg, "D:\\DCIM\\100CANON"},
      {"IMG_0002.JPG", api::kKindJpeg, "D:\\DCIM\\100CANON"},
      {"MVI_0004.AVI", api::kKindMovie, "D:\\DCIM\\100CANON"},
      {"MVI_0004.THM", api::kKindSidecar, "D:\\DCIM\\100CANON"},
      {"NOTES.TXT", api::kKindOther, "D:\\DCIM\\100CANON"},
      {"SND_0005.WAV", api::kKindSound, "D:\\DCIM\\100CANON"},
      {"IMG_0001.JPG", api::kKindJpeg, "D:\\DCIM\\101CANON"},
  };
  ASSERT_EQ(count_, 9);
  for (int32_t i = 0; i < count_; ++i) {
    ZirnPictureDetails d = Details(i);
    EXPECT_EQ(Name(i), expected[i].name) << i;
    EXPECT_EQ(d.kind, expected[i].kind) << expected[i].name;
    EXPECT_STREQ(d.folder, expected[i].folder) << expected[i].name;
    EXPECT_EQ(d.scanned, 0);
    EXPECT_EQ(d.orientation, 0);
  }

  // Back in the pictures scope, the next listing is the specified one.
  ASSERT_EQ(zirnSetListingScope(api::kScopePictures), 0);
  int32_t count = 0;
  Outcome listed = Logged([&] { return getNumberofPics(&count); });
  ASSERT_EQ(listed.result, 0);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(Name(0), "IMG_0001.JPG");
  EXPECT_EQ(Name(1), "IMG_0002.JPG");
  EXPECT_EQ(Name(2), "MVI_0004.AVI");
  EXPECT_EQ(Details(3).kind, api::kKindJpeg);
  EXPECT_NE(listed.log.find("4 Pictures on Camera:\n"), std::string::npos) << listed.log;
}

TEST_F(Extensions, ScopeTakesOnlyItsTwoValuesAndOutlivesClosing) {
  EXPECT_EQ(zirnSetListingScope(2), -1);
  EXPECT_EQ(zirnSetListingScope(-1), -1);
  Attach();
  EXPECT_EQ(count_, 4) << "a refused scope left the default";
  ASSERT_EQ(zirnSetListingScope(api::kScopeEveryFile), 0);
  EXPECT_EQ(zirnSetListingScope(7), -1);
  Logged([] { return closeCamera(); });
  Attach();
  EXPECT_EQ(count_, 9) << "closeCamera keeps the scope";
}

TEST_F(Extensions, DetailsRefuseWhatIsNotATableEntryAndLeaveTheSelection) {
  ASSERT_EQ(zirnSetListingScope(api::kScopeEveryFile), 0);
  Attach();
  ASSERT_EQ(setCurrentPicture(4), 0);
  ZirnPictureDetails d{};
  d.size = sizeof d;
  EXPECT_EQ(zirnGetPictureDetails(-1, &d), -1);
  EXPECT_EQ(zirnGetPictureDetails(count_, &d), -1);
  EXPECT_EQ(zirnGetPictureDetails(0, nullptr), -1);
  d.size = sizeof d - 1;
  EXPECT_EQ(zirnGetPictureDetails(0, &d), -1);
  EXPECT_EQ(d.kind, 0) << "nothing written on a refusal";
  // A longer record, as a later host knows it: only the first revision's part is written.
  struct Longer {
    ZirnPictureDetails details;
    uint32_t later;
  } longer{};
  longer.details.size = sizeof longer;
  longer.later = 0xDEADBEEF;
  EXPECT_EQ(zirnGetPictureDetails(8, &longer.details), 0);
  EXPECT_EQ(longer.details.size, sizeof(ZirnPictureDetails));
  EXPECT_STREQ(longer.details.folder, "D:\\DCIM\\101CANON");
  EXPECT_EQ(longer.later, 0xDEADBEEF);
  EXPECT_EQ(CurrentPicture, 4);
}

TEST_F(Extensions, ThumbnailScanFillsTheDetailsAndOtherKindsHaveNone) {
  ASSERT_EQ(zirnSetListingScope(api::kScopeEveryFile), 0);
  auto camera = Attach();
  BBitmap* bitmap = nullptr;
  ASSERT_EQ(setCurrentPicture(3), 0);  // IMG_0002.JPG
  Outcome thumb = Logged([&] { return getThumbnail(&bitmap); });
  ASSERT_EQ(thumb.result, 0) << thumb.log;
  delete bitmap;
  ZirnPictureDetails d = Details(3);
  EXPECT_EQ(d.scanned, 1);
  EXPECT_EQ(d.orientation, 6);
  EXPECT_EQ(d.width, 640u);
  EXPECT_EQ(d.height, 480u);
  EXPECT_EQ(d.flash, 0);
  EXPECT_EQ(Details(2).scanned, 0) << "only the picture scanned";

  // A thumbnail of a raw, a sidecar or a sound file is -1, and nothing goes
  // over the wire for it.
  for (int32_t index : {0, 1, 6, 7}) {
    camera->ClearTransfers();
    bitmap = reinterpret_cast<BBitmap*>(1);
    ASSERT_EQ(setCurrentPicture(index), 0);
    EXPECT_EQ(Logged([&] { return getThumbnail(&bitmap); }).result, -1) << Name(index);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_TRUE(camera->Transfers().empty()) << Name(index);
    EXPECT_EQ(Details(index).scanned, 0);
  }

  // A thumbnail that fails leaves the picture not scanned.
  camera->ClearTransfers();
  Unplug();
  ASSERT_EQ(setCurrentPicture(3), 0);
  EXPECT_EQ(Logged([&] { return getThumbnail(&bitmap); }).result, -1);
  EXPECT_EQ(Details(3).scanned, 0);
  EXPECT_EQ(Details(3).orientation, 0);
}

// A scan that breaks off after the EXIF header has given the orientation:
// the plug-in's record keeps what the scanner stored, the details give none
// of it.
TEST_F(Extensions, AScanCutShortGivesNoFindings) {
  auto camera = Attach();
  ASSERT_EQ(Name(1), "IMG_0002.JPG");
  sim::Faults lastChunk;
  lastChunk.failBulkAt = 3;  // the reply, the data's first 4096 bytes, then the rest fails
  camera->SetFaults(lastChunk);
  BBitmap* bitmap = nullptr;
  ASSERT_EQ(setCurrentPicture(1), 0);
  Outcome thumb = Logged([&] { return getThumbnail(&bitmap); });
  ASSERT_EQ(thumb.result, -1) << thumb.log;
  ASSERT_EQ(PictureAt(1)->orientation, 6) << "the fixture no longer cuts the scan after the tag";

  ZirnPictureDetails d = Details(1);
  EXPECT_EQ(d.scanned, 0);
  EXPECT_EQ(d.orientation, 0);
  EXPECT_EQ(d.width, 0u);
  EXPECT_EQ(d.height, 0u);
  EXPECT_EQ(d.flash, 0);
  EXPECT_EQ(d.size, sizeof d) << "the size filled is written back";
}

// The counts follow the messages: each step's log holds as many of a message
// as its count grew by, whichever thread wrote it.
TEST_F(Extensions, CameraEventsCountWhatTheMessagesSay) {
  std::vector<std::string> models;
  getSupportedCameras(&models);
  const ZirnCameraEvents before = Events();

  auto camera = PlugCamera(Card());
  int32_t count = -1;
  Outcome opened = Logged([&] { return openCamera() == 0 ? getNumberofPics(&count) : -1; });
  ASSERT_EQ(opened.result, 0) << opened.log;
  ZirnCameraEvents e = Events();
  EXPECT_EQ(e.attaches - before.attaches, 1u);
  EXPECT_EQ(Occurrences(opened.log, "Camera initialized"), 1u);
  EXPECT_EQ(e.attached, 1);
  ASSERT_GE(e.model, 0);
  EXPECT_EQ(models[static_cast<size_t>(e.model)], "Canon PowerShot G2");
  EXPECT_EQ(e.listings - before.listings, 1u);
  EXPECT_EQ(e.listingSkipped, 0u);
  EXPECT_EQ(e.removals, before.removals);

  // One name too long for the table: one line, one entry left out.
  camera->SetListing(ListingBuilder()
                         .Drive("D:")
                         .File(std::string(28, 'L') + ".JPG", 1, 1)
                         .File("IMG_0001.JPG", 2, 2)
                         .End()
                         .Bytes());
  Outcome listed = Logged([&] { return getNumberofPics(&count); });
  ASSERT_EQ(listed.result, 0) << listed.log;
  ASSERT_EQ(Occurrences(listed.log, "getdir: skipping"), 1u) << listed.log;
  EXPECT_EQ(Events().listingSkipped, 1u);
  EXPECT_EQ(Events().listings - e.listings, 1u);

  // Gone: a removal, and a listing of no camera is no listing read whole.
  Unplug();
  e = Events();
  EXPECT_EQ(e.removals - before.removals, 1u);
  EXPECT_EQ(e.attached, 0);
  Outcome gone = Logged([&] { return getNumberofPics(&count); });
  EXPECT_EQ(gone.result, 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Events().listings, e.listings);
  EXPECT_EQ(Events().listingSkipped, 1u) << "the last whole listing's";

  // Plugged in again on the roster's thread, then closed: closing removes it.
  PlugCamera(Card());
  ASSERT_TRUE(AttachedSoon());
  EXPECT_EQ(Events().attaches - before.attaches, 2u);
  Outcome closed = Logged([] { return closeCamera(); });
  EXPECT_EQ(Occurrences(closed.log, "Camera Removed"), 1u) << closed.log;
  e = Events();
  EXPECT_EQ(e.removals - before.removals, 2u);
  EXPECT_EQ(e.attached, 0);
}

TEST_F(Extensions, CameraEventsRecordIsSizeVersioned) {
  ZirnCameraEvents e{};
  e.size = sizeof e - 1;
  e.attaches = 0xDEADBEEF;
  EXPECT_EQ(zirnGetCameraEvents(&e), -1);
  EXPECT_EQ(e.attaches, 0xDEADBEEF) << "nothing written on a refusal";
  EXPECT_EQ(zirnGetCameraEvents(nullptr), -1);
  struct Longer {
    ZirnCameraEvents events;
    uint32_t later;
  } longer{};
  longer.events.size = sizeof longer;
  longer.later = 0xDEADBEEF;
  EXPECT_EQ(zirnGetCameraEvents(&longer.events), 0);
  EXPECT_EQ(longer.events.size, sizeof(ZirnCameraEvents));
  EXPECT_EQ(longer.later, 0xDEADBEEF);
}

// Read from another thread while the camera comes and goes and is listed:
// never more removals than attaches, no count ever going back.
TEST_F(Extensions, CameraEventsReadFromAnyThreadStayInOrder) {
  Attach();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::thread reader([&] {
    ZirnCameraEvents last = Events();
    while (!stop.load()) {
      ZirnCameraEvents e = Events();
      if (e.removals > e.attaches || e.attaches < last.attaches || e.removals < last.removals ||
          e.listings < last.listings)
        ++wrong;
      last = e;
    }
  });
  for (int round = 0; round < 5; ++round) {
    Unplug();
    PlugCamera(Card());
    ASSERT_TRUE(AttachedSoon());
    int32_t count = 0;
    Logged([&] { return getNumberofPics(&count); });
  }
  stop = true;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
}

struct KindDownload {
  const char* what;
  int32_t index;  // in the every-file listing of the card above
  const char* name;
  size_t size;
  unsigned seed;
  const char* mime;
};

class ExtensionDownloads : public Extensions, public ::testing::WithParamInterface<KindDownload> {};

TEST_P(ExtensionDownloads, EveryKindDownloadsWholeWithItsMimeType) {
  const KindDownload& c = GetParam();
  ASSERT_EQ(zirnSetListingScope(api::kScopeEveryFile), 0);
  Attach();
  ASSERT_EQ(Name(c.index), c.name);
  Outcome run = Download(c.index, out_.path());
  ASSERT_EQ(run.result, 0) << run.log;
  const std::string destination = out_.path() + "/" + c.name;
  EXPECT_EQ(readWhole(destination), PatternBytes(c.size, c.seed));
  EXPECT_EQ(MimeType(destination), c.mime);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ExtensionDownloads,
    ::testing::Values(KindDownload{"raw", 0, "CRW_0003.CRW", 9000, 3, "image/x-canon-crw"},
                      KindDownload{"raw sidecar", 1, "CRW_0003.THM", 700, 4, "image/jpeg"},
                      KindDownload{"movie", 4, "MVI_0004.AVI", 5000, 5, "video/x-msvideo"},
                      KindDownload{"movie sidecar", 5, "MVI_0004.THM", 600, 6, "image/jpeg"},
                      KindDownload{"other", 6, "NOTES.TXT", 30, 8, "(none)"},
                      KindDownload{"sound", 7, "SND_0005.WAV", 4100, 7, "audio/x-wav"},
                      KindDownload{"jpeg", 8, "IMG_0001.JPG", 800, 9, "image/jpeg"}),
    NameByWhat());

TEST(ModelUsbId, TheModelsWithoutUsbHaveNoneAndTheOthersTheirs) {
  std::vector<std::string> names;
  getSupportedCameras(&names);
  ASSERT_EQ(names.size(), static_cast<size_t>(kSupportedModelCount));
  int without = 0;
  for (int32_t i = 0; i < kSupportedModelCount; ++i) {
    uint16_t vendor = 0xFFFF, product = 0xFFFF;
    const int32_t result = zirnGetModelUsbId(i, &vendor, &product);
    if (i < 4) {
      EXPECT_EQ(result, 0) << names[i];
      EXPECT_EQ(vendor, 0) << names[i];
      EXPECT_EQ(product, 0) << names[i];
      ++without;
    } else {
      EXPECT_EQ(result, 1) << names[i];
      EXPECT_EQ(vendor, 0x04A9) << names[i];
      EXPECT_EQ(product, SupportedModels[i].product) << names[i];
    }
  }
  EXPECT_EQ(without, 4);
  uint16_t vendor = 0, product = 0;
  EXPECT_EQ(zirnGetModelUsbId(6, &vendor, &product), 1);
  EXPECT_EQ(names[6], "Canon EOS D30");
  EXPECT_EQ(product, 0x3044);
  vendor = product = 7;
  EXPECT_EQ(zirnGetModelUsbId(-1, &vendor, &product), -1);
  EXPECT_EQ(zirnGetModelUsbId(kSupportedModelCount, &vendor, &product), -1);
  EXPECT_EQ(vendor, 7);
  EXPECT_EQ(product, 7);
  EXPECT_EQ(zirnGetModelUsbId(5, nullptr, &product), -1);
  EXPECT_EQ(zirnGetModelUsbId(5, &vendor, nullptr), -1);
}

}  // namespace
}  // namespace zirn::test

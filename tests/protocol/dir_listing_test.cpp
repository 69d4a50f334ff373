// getNumberofPics and the getdir command on the wire, against the simulated
// camera on the simulated bus.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/link_state.h"
#include "include/zirn/entry_points.h"
#include "camera/picture_table.h"
#include "protocol/dir_listing.h"
#include "protocol/dir_parser.h"
#include "tests/protocol/listing_builder.h"
#include "tests/protocol/picture_snapshot.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace zirn::test {
namespace {

using sim::Transfer;

struct Outcome {
  int32_t result = 0;
  int32_t count = -7;
  std::string log;
};

Outcome NumberOfPics() {
  Outcome run;
  StderrCapture capture;
  capture.Start();
  run.result = getNumberofPics(&run.count);
  run.log = capture.Stop();
  return run;
}

// The getdir transfer for "D:", written out by hand.
std::vector<uint8_t> DefaultGetDir() {
  std::vector<uint8_t> t(0x56, 0);
  t[0x00] = 0x16;
  t[0x04] = 0x02;
  t[0x05] = 0x02;
  t[0x40] = 0x02;
  t[0x44] = 0x0B;
  t[0x47] = 0x11;
  t[0x48] = 0x16;
  t[0x4C] = 0x77;
  t[0x4D] = 0x66;
  t[0x4E] = 0x33;
  t[0x4F] = 0x11;
  t[0x50] = 0x02;
  t[0x51] = 0x44;
  t[0x52] = 0x3A;  // 0x53..0x55 stay 0
  return t;
}

// A listing of exactly size bytes holding one picture (zeros after the
// closing record, which the parser never reads); below 64 bytes, zeros only,
// which is not a whole listing.
std::vector<uint8_t> ListingOfSize(size_t size) {
  ListingBuilder listing;
  listing.Drive("D:").Enter("\\DCIM").File("IMG_0001.JPG", 4321, 1000).End();
  if (size < listing.Size()) return std::vector<uint8_t>(size, 0);
  return listing.PadTo(size).Bytes();
}

std::vector<uint32_t> BulkLengths(const std::vector<Transfer>& transfers) {
  std::vector<uint32_t> lengths;
  for (const Transfer& t : transfers)
    if (t.kind == Transfer::kBulk) lengths.push_back(t.length);
  return lengths;
}

class GetDirWire : public SimBusTest {
 protected:
  // Plugs a camera in and opens the connection; the camera's record of
  // transfers starts empty after the handshake.
  std::shared_ptr<sim::SimCamera> Attach(sim::CameraOptions options = {}) {
    auto camera = PlugCamera(std::move(options));
    StderrCapture quiet;
    quiet.Start();
    int32_t opened = openCamera();
    std::string log = quiet.Stop();
    EXPECT_EQ(opened, 0) << log;
    camera->ClearTransfers();
    return camera;
  }

  // A table of two pictures that failing listings must leave alone.
  void FillTable() {
    auto listing = ListingBuilder().Drive("Z:").File("OLD1.JPG", 1, 1).File("OLD2.AVI", 2, 2).End();
    StderrCapture quiet;
    quiet.Start();
    CanonParseDir(listing.Bytes().data(), static_cast<uint32_t>(listing.Size()));
    quiet.Stop();
    CurrentPicture = 1;
    before_ = SnapshotPictures();
    ASSERT_EQ(before_.size(), 2u);
  }
  void ExpectTableUnchanged() {
    EXPECT_EQ(SnapshotPictures(), before_);
    EXPECT_EQ(CurrentPicture, 1);
  }

  void TearDown() override {
    StderrCapture quiet;
    quiet.Start();
    closeCamera();
    quiet.Stop();
    SimBusTest::TearDown();
  }

  std::vector<PictureRow> before_;
};

TEST_F(GetDirWire, SendsTheDefaultPathAndReadsTheReplyAndTheListing) {
  auto camera = Attach();
  camera->SetListing(ListingOfSize(100));
  Outcome run = NumberOfPics();
  EXPECT_EQ(run.result, 0) << run.log;
  EXPECT_EQ(run.count, 1);
  EXPECT_EQ(CurrentPicture, 0);
  EXPECT_EQ(run.log,
            "zirn_Canon - getdir path: D:\n"
            "1 Pictures on Camera:\n"
            "IMG_0001.JPG  D:\\DCIM\\IMG_0001.JPG                           4321\n"
            "zirn_Canon - getNumberofPics: 1 Pictures on Camera\n");

  std::vector<Transfer> transfers = camera->Transfers();
  ASSERT_EQ(transfers.size(), 3u);
  const Transfer& write = transfers[0];
  EXPECT_EQ(write.kind, Transfer::kControl);
  EXPECT_EQ(write.setup.requestType, 0x40);
  EXPECT_EQ(write.setup.request, 0x04);
  EXPECT_EQ(write.setup.value, 0x10);
  EXPECT_EQ(write.setup.index, 0);
  EXPECT_EQ(write.setup.length, 0x56);
  EXPECT_EQ(write.out, DefaultGetDir());
  for (size_t i : {1u, 2u}) {
    EXPECT_EQ(transfers[i].kind, Transfer::kBulk);
    EXPECT_NE(transfers[i].endpoint & 0x80, 0) << "bulk read " << i << " is not IN";
  }
  EXPECT_EQ(BulkLengths(transfers), (std::vector<uint32_t>{0x40, 100}));
  EXPECT_TRUE(camera->Refusals().empty());
  EXPECT_EQ(camera->Pending(), 0u);
}

TEST_F(GetDirWire, ReadsTheListingInChunksOfAtMost1024Bytes) {
  struct Case {
    size_t size;
    std::vector<uint32_t> chunks;
  };
  std::vector<Case> cases = {
      {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {2048, {1024, 1024}}, {3000, {1024, 1024, 952}}};
  // A listing of 65,536 bytes or more is read whole, on in 1024-byte chunks.
  std::vector<uint32_t> large(68, 1024);
  large.push_back(70000 - 68 * 1024);
  cases.push_back({70000, large});
  auto camera = Attach();
  for (const Case& c : cases) {
    camera->SetListing(ListingOfSize(c.size));
    camera->ClearTransfers();
    Outcome run = NumberOfPics();
    EXPECT_EQ(run.result, c.size >= 100 ? 0 : -1) << c.size << run.log;
    EXPECT_EQ(run.count, c.size >= 100 ? 1 : 0) << c.size;
    std::vector<uint32_t> expected = {0x40};
    expected.insert(expected.end(), c.chunks.begin(), c.chunks.end());
    EXPECT_EQ(BulkLengths(camera->Transfers()), expected) << c.size;
    EXPECT_EQ(camera->Pending(), 0u) << c.size;
  }
}

TEST_F(GetDirWire, ReadsAListingOfThousandsOfPicturesWhole) {
  ListingBuilder listing;
  listing.Drive("D:").Enter("\\DCIM");
  for (int folder = 0; folder < 4; ++folder) {
    listing.Enter("\\" + std::to_string(100 + folder) + "CANON");
    for (int i = 0; i < 1000; ++i)
      listing.File("IMG_" + std::to_string(folder * 1000 + i + 10000) + ".JPG", i, i);
    listing.Leave();
  }
  listing.End();
  ASSERT_GT(listing.Size(), 65536u);
  auto camera = Attach();
  camera->SetListing(listing.Bytes());
  Outcome run = NumberOfPics();
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.count, 4000);
  ASSERT_EQ(PictureCount, 4000);
  EXPECT_STREQ(PictureAt(3999)->path, "D:\\DCIM\\103CANON\\IMG_13999.JPG");
  EXPECT_EQ(PictureAt(3999)->size, 999u);
}

TEST_F(GetDirWire, WithoutACameraTheCountIsZeroAndTheTableStays) {
  FillTable();
  Outcome run = NumberOfPics();  // no connection open, nothing plugged in
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.count, 0);
  EXPECT_EQ(run.log, "");
  ExpectTableUnchanged();
}

TEST_F(GetDirWire, WithoutAnInputEndpointNothingIsSentOrLogged) {
  auto camera = Attach();
  FillTable();
  const USBEndpoint* endpoint;
  {
    std::lock_guard<std::mutex> lock(CameraLock());
    endpoint = CameraUSB;
    CameraUSB = nullptr;
  }
  Outcome run = NumberOfPics();
  {
    std::lock_guard<std::mutex> lock(CameraLock());
    CameraUSB = endpoint;
  }
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.count, 0);
  EXPECT_EQ(run.log, "");
  EXPECT_TRUE(camera->Transfers().empty());
  ExpectTableUnchanged();
}

TEST_F(GetDirWire, WithNowhereToPutTheCountNothingIsDone) {
  auto camera = Attach();
  FillTable();
  StderrCapture capture;
  capture.Start();
  int32_t result = getNumberofPics(nullptr);
  EXPECT_EQ(capture.Stop(), "");
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(camera->Transfers().empty());
  ExpectTableUnchanged();
}

TEST_F(GetDirWire, RefusesAPathThatDoesNotFitTheTransferBuffer) {
  auto camera = Attach();
  FillTable();
  const std::string longest = "D:\\" + std::string(41, 'P');  // 44 characters
  const std::string tooLong = longest + "Q";                  // 45
  StderrCapture capture;
  capture.Start();
  int refused;
  {
    std::lock_guard<std::mutex> lock(CameraLock());
    refused = CanonGetDir(tooLong.c_str());
  }
  std::string log = capture.Stop();
  EXPECT_EQ(refused, -1);
  EXPECT_EQ(log, "zirn_Canon - getdir: path " + tooLong + " is too long (at most 44 characters)\n");
  EXPECT_TRUE(camera->Transfers().empty());
  ExpectTableUnchanged();

  // The longest path that fits goes out whole (the camera then finds no such
  // folder on its card and announces no data).
  capture.Start();
  int listed;
  {
    std::lock_guard<std::mutex> lock(CameraLock());
    listed = CanonGetDir(longest.c_str());
  }
  log = capture.Stop();
  EXPECT_EQ(listed, -1) << log;
  EXPECT_EQ(log, "zirn_Canon - getdir path: " + longest + "\n");
  std::vector<Transfer> transfers = camera->Transfers();
  ASSERT_FALSE(transfers.empty());
  ASSERT_EQ(transfers[0].out.size(), 128u);
  EXPECT_EQ(transfers[0].out[0], 44 + 0x14);
  EXPECT_EQ(std::string(transfers[0].out.begin() + 0x51, transfers[0].out.begin() + 0x51 + 44),
            longest);
  EXPECT_EQ(transfers[0].out[0x7D], 0);
  EXPECT_EQ(transfers[0].out[0x7F], 0);
}

struct FailureCase {
  const char* what;
  sim::Faults faults;
  std::string log;             // everything written, in order
  std::vector<uint32_t> bulk;  // the bulk reads asked for
};

TEST_F(GetDirWire, FailuresLeaveTheTableAndGiveMinusOne) {
  const std::string path = "zirn_Canon - getdir path: D:\n";
  const FailureCase cases[] = {
      // The camera stalls the command and has no reply to give.
      {"control write fails",
       {.failControlAt = 1},
       path + "Error in getdir 1\n" + "zirn_Canon - getdir: Error in step 2\n",
       {0x40}},
      {"reply read fails",
       {.failBulkAt = 1},
       path + "zirn_Canon - getdir: Error in step 2\n",
       {0x40}},
      {"data length 0", {.wrongLengthAt = 1, .wrongLength = 0}, path, {0x40}},
      // Half a reply holds the data length, but the rest of the reply would be
      // read as the listing's start (zeros: a closing record, an empty card).
      {"reply comes short",
       {.shortBulkAt = 1},
       path + "zirn_Canon - getdir: Error in step 2\n",
       {0x40}},
      {"third chunk fails",
       {.failBulkAt = 4},
       path + "zirn2_Canon - getdir: Could not get the directory listing (2048/5000).\n",
       {0x40, 1024, 1024, 1024}},
      // The transfer after which the camera goes fails with it: pulled out
      // during the second chunk.
      {"camera pulled out during the second chunk",
       {.unplugAfterTransfers = 4},
       path + "zirn2_Canon - getdir: Could not get the directory listing (1024/5000).\n",
       {0x40, 1024, 1024}},
      // An announced length is refused past the bound before anything is
      // allocated or read: 4 GiB costs nothing.
      {"a listing of 4 GiB announced",
       {.wrongLengthAt = 1, .wrongLength = 0xFFFFFFFFu},
       path + "zirn_Canon - getdir: the camera announces a listing of 4294967295 bytes, more "
              "than the 4194304 a card can hold; refused\n",
       {0x40}},
      {"one byte past the bound",
       {.wrongLengthAt = 1, .wrongLength = kListingLimit + 1},
       path + "zirn_Canon - getdir: the camera announces a listing of 4194305 bytes, more "
              "than the 4194304 a card can hold; refused\n",
       {0x40}},
      // A reply announcing less than the camera's listing: the listing read
      // is not whole, and it is not taken as a smaller card.
      {"cut inside a record",
       {.wrongLengthAt = 1, .wrongLength = 40},
       path + "zirn_Canon - getdir: the record at byte 30 runs past the end of the listing "
              "(40 bytes); the picture table is kept\n",
       {0x40, 40}},
      {"cut between records",
       {.wrongLengthAt = 1, .wrongLength = 30},
       path + "zirn_Canon - getdir: the listing (30 bytes) ends without its closing record; "
              "the picture table is kept\n",
       {0x40, 30}},
  };
  for (const FailureCase& c : cases) {
    auto camera = Attach();
    FillTable();
    camera->SetListing(ListingOfSize(5000));
    camera->SetFaults(c.faults);
    Outcome run = NumberOfPics();
    // A camera pulled out is reported removed on the roster's thread as soon
    // as the listing lets go of the camera lock, so its line may or may not be
    // in the log yet: only the listing's own lines are compared.
    const std::string removed = "zirn_Canon - USB Roster: Camera Removed\n";
    if (size_t at = run.log.find(removed); at != std::string::npos)
      run.log.erase(at, removed.size());
    EXPECT_EQ(run.result, -1) << c.what;
    EXPECT_EQ(run.count, 0) << c.what;
    EXPECT_EQ(run.log, c.log) << c.what;
    EXPECT_EQ(BulkLengths(camera->Transfers()), c.bulk) << c.what;
    ExpectTableUnchanged();
    StderrCapture quiet;
    quiet.Start();
    closeCamera();
    quiet.Stop();
    bus_->UnplugAll();
  }
}

TEST_F(GetDirWire, ARemovalWaitsForTheListingThenTheCameraIsGone) {
  auto camera = Attach();
  camera->SetListing(ListingOfSize(5000));
  // Pulled out during the listing: the removal waits for the camera lock.
  camera->SetFaults({.unplugAfterTransfers = 3});
  Outcome failed = NumberOfPics();
  EXPECT_EQ(failed.result, -1);
  for (int i = 0; i < 500 && CameraAttached(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(CameraAttached());
  Outcome after = NumberOfPics();
  EXPECT_EQ(after.result, 0);
  EXPECT_EQ(after.count, 0);
}

// A card of real size: the table matches the folder behind the camera.
void ExpectTableMatchesCard(const sim::SimCamera& camera) {
  std::vector<PictureRow> expected;
  for (const sim::CardFile& file : camera.Card()) {
    if (file.deleted) continue;
    std::string name = file.cameraPath.substr(file.cameraPath.rfind('\\') + 1);
    int32_t kind = 0;
    if (name.size() >= 5 && name.ends_with(".JPG")) kind = kPictureJpeg;
    if (name.size() >= 5 && name.ends_with(".AVI")) kind = kPictureMovie;
    if (kind)
      expected.push_back({file.cameraPath, name, file.size, static_cast<int32_t>(file.date), kind});
  }
  ASSERT_FALSE(expected.empty());
  std::vector<PictureRow> got = SnapshotPictures();
  auto byPath = [](const PictureRow& a, const PictureRow& b) { return a.path < b.path; };
  std::sort(expected.begin(), expected.end(), byPath);
  std::sort(got.begin(), got.end(), byPath);
  EXPECT_EQ(got, expected);
}

TEST_F(GetDirWire, TheDemoCardIsListedAsTheCameraHoldsIt) {
  auto camera = Attach();
  Outcome run = NumberOfPics();
  ASSERT_EQ(run.result, 0) << run.log;
  EXPECT_EQ(run.count, PictureCount);
  ExpectTableMatchesCard(*camera);
}

TEST_F(GetDirWire, AFolderOfHundredsOfFilesIsListedAsTheCameraHoldsIt) {
  char folderName[] = "/tmp/zirn-card-XXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  std::filesystem::path folder(folderName);
  const char* suffixes[] = {".JPG", ".JPG", ".THM", ".AVI", ".JPG"};
  for (int dir = 0; dir < 3; ++dir) {
    std::filesystem::path sub = folder / "DCIM" / (std::to_string(100 + dir) + "CANON");
    std::filesystem::create_directories(sub);
    for (int i = 0; i < 120; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d%s", dir * 1000 + i, suffixes[i % 5]);
      std::ofstream(sub / name, std::ios::binary)
          << std::string(static_cast<size_t>(i * 7 + dir), 'x');
    }
  }
  sim::CameraOptions options;
  options.card = folder.string();
  auto camera = Attach(options);
  Outcome run = NumberOfPics();
  std::filesystem::remove_all(folder);
  ASSERT_EQ(run.result, 0) << run.log;
  EXPECT_EQ(run.count, 3 * 96);
  ExpectTableMatchesCard(*camera);
}

}  // namespace
}  // namespace zirn::test

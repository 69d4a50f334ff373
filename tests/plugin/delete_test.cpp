// deletePicture through the simulated camera: the delete command on the wire,
// its failures, and the picture table, which only a new listing changes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "tests/plugin/card_fixture.h"

namespace zirn::test {
namespace {

using sim::Transfer;

// Drives deletePicture against a simulated camera and compares its result, its log text and the
// transfers recorded on the wire. A test puts files on the card with OnCard, then Attach lists
// them into the plug-in's global picture table, with picture 0 selected unless the test selects
// another. Faults are set after Attach, so that they strike the delete and not the listing. Table
// and selection are shared plug-in state, which is why several tests check them again after a
// failed call.
const std::string kDeleting0 = "zirn_Canon - Delete picture 0\n";

// The delete transfer for D:\DCIM\100CANON\IMG_0001.JPG (29 bytes): the path
// cut at its last backslash only.
std::vector<uint8_t> DeleteTransfer() {
  // The 110 bytes are 64 before offset 0x40 and 46 from there on, and 46 stands both at 0x00 and
  // at 0x48. Those 46 are the 16 bytes from 0x40 to 0x4F plus 30 for the path: 16 of folder, a
  // NUL, 12 of name, a NUL.
  std::vector<uint8_t> t(110, 0);
  t[0x00] = 46;
  t[0x04] = 0x01;
  t[0x05] = 0x02;
  t[0x40] = 0x02;
  t[0x44] = 0x0D;
  t[0x47] = 0x11;
  t[0x48] = 46;
  // The four bytes from 0x4C are 0x12345678 with the lowest byte first.
  t[0x4C] = 0x78;
  t[0x4D] = 0x56;
  t[0x4E] = 0x34;
  t[0x4F] = 0x12;
  const char folder[] = "D:\\DCIM\\100CANON";  // 16 bytes, then a NUL at 0x60
  const char name[] = "IMG_0001.JPG";          // from 0x61, then a NUL at 0x6D
  std::memcpy(t.data() + 0x50, folder, 16);
  // The name starts right behind the folder's NUL, which stands where the backslash was. Both NULs
  // come from the zero fill, so neither copy writes one.
  std::memcpy(t.data() + 0x61, name, 12);
  return t;
}

class DeleteTest : public CardTest {};

TEST_F(DeleteTest, SendsTheFolderAndNameAndLeavesTheTableUntilTheNextListing) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  OnCard("IMG_0002.JPG", PatternBytes(200));
  sim::CameraOptions options;
  // With this option the simulated camera really removes the file from the card folder; the exists
  // check and the second listing below depend on it.
  options.deleteFiles = true;
  auto camera = Attach(options);
  ASSERT_EQ(count_, 2);
  ASSERT_EQ(setCurrentPicture(0), 0);
  Outcome run = Logged([] { return deletePicture(); });
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.log, kDeleting0);

  std::vector<Transfer> transfers = camera->Transfers();
  // The whole exchange is one control write and one bulk read for the reply. The transfers of the
  // listing that Attach made are not counted here.
  ASSERT_EQ(transfers.size(), 2u);
  EXPECT_EQ(transfers[0].setup.requestType, 0x40);
  EXPECT_EQ(transfers[0].setup.request, 0x04);
  EXPECT_EQ(transfers[0].setup.value, 0x10);
  EXPECT_EQ(transfers[0].setup.length, 110);
  EXPECT_EQ(transfers[0].out, DeleteTransfer());
  EXPECT_EQ(transfers[1].kind, Transfer::kBulk);
  EXPECT_EQ(transfers[1].length, 0x54u);
  EXPECT_TRUE(camera->Refusals().empty());
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/IMG_0001.JPG"));

  // The record stays, selected, until the listing is read again.
  EXPECT_EQ(PictureCount, 2);
  EXPECT_EQ(CurrentPicture, 0);
  EXPECT_STREQ(PictureAt(0)->name, "IMG_0001.JPG");
  // Starts at -1 so that a call that stored no count would show. After the new listing the second
  // picture has moved up to index 0, so an index kept from before the delete names another
  // picture.
  int32_t count = -1;
  Logged([&] { return getNumberofPics(&count); });
  EXPECT_EQ(count, 1);
  EXPECT_STREQ(PictureAt(0)->name, "IMG_0002.JPG");
}

TEST_F(DeleteTest, WithNothingSelectedLogsMinusOneAndSendsNothing) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  auto camera = Attach();
  Logged([] { return setCurrentPicture(-1); });
  Outcome run = Logged([] { return deletePicture(); });
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, "zirn_Canon - Delete picture -1\n");
  EXPECT_TRUE(camera->Transfers().empty());
}

// The "Delete picture 0" line is logged before the missing camera is noticed, so both lines are
// expected. The table still holds its one record after the unplugging.
TEST_F(DeleteTest, WithoutACameraNeverReachesTheBus) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  auto camera = Attach();
  Unplug();
  camera->ClearTransfers();
  Outcome run = Logged([] { return deletePicture(); });
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, kDeleting0 + "zirn_Canon - Delete picture: no camera attached\n");
  EXPECT_TRUE(camera->Transfers().empty());
  EXPECT_EQ(PictureCount, 1);
}

struct DeleteFailure {
  const char* name;
  sim::Faults faults;
  // DeleteFailures expects exactly this log; DeletePulled expects the log to begin with it.
  std::string log;
};

sim::Faults FailControlFirst() {
  sim::Faults f;
  f.failControlAt = 1;
  return f;
}
sim::Faults FailBulkFirst() {
  sim::Faults f;
  f.failBulkAt = 1;
  return f;
}

class DeleteFailures : public DeleteTest, public ::testing::WithParamInterface<DeleteFailure> {};

TEST_P(DeleteFailures, EndOnTheFailingTransfer) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  auto camera = Attach();
  camera->SetFaults(GetParam().faults);
  Outcome run = Logged([] { return deletePicture(); });
  EXPECT_EQ(run.result, -1);
  EXPECT_EQ(run.log, GetParam().log);
  EXPECT_EQ(PictureCount, 1);
  EXPECT_EQ(CurrentPicture, 0);
}

// Transfers count from 1. The first control transfer is the command and the first bulk transfer is
// its reply, and each has its own message, so the log tells which step failed.
INSTANTIATE_TEST_SUITE_P(Steps, DeleteFailures,
                         ::testing::Values(DeleteFailure{"ControlWrite", FailControlFirst(),
                                                         kDeleting0 + "Error in delete.\n"},
                                           DeleteFailure{"ReplyRead", FailBulkFirst(),
                                                         kDeleting0 + "Error in delete 2."}),
                         [](const auto& p) { return std::string(p.param.name); });

// A camera pulled out while the command or the reply is under way: the call
// ends on that step's failure, and the roster forgets the camera only once
// the call let go of it.
sim::Faults PulledAfterTransfer(int n) {
  sim::Faults f;
  f.unplugAfterTransfers = n;
  return f;
}
// Only bulk bytes can be meant by this count: with n = 1 the 110-byte control write still succeeds
// and the call fails in the reply.
sim::Faults PulledAfterBytes(uint64_t n) {
  sim::Faults f;
  f.unplugAfterBytes = n;
  return f;
}

class DeletePulled : public DeleteTest, public ::testing::WithParamInterface<DeleteFailure> {};

TEST_P(DeletePulled, EndsOnTheStepItWasPulledIn) {
  OnCard("IMG_0001.JPG", PatternBytes(100));
  auto camera = Attach();
  camera->SetFaults(GetParam().faults);
  Outcome run = Logged([] { return deletePicture(); });
  EXPECT_EQ(run.result, -1);
  // rfind with position 0 tests for a prefix. Text after it is allowed, since the removal can be
  // logged by another thread while the call is still being captured.
  EXPECT_EQ(run.log.rfind(GetParam().log, 0), 0u) << run.log;
  // The camera is forgotten on another thread, so this polls up to 2000 times with 1000
  // microseconds of sleep, about two seconds, and the check after it fails if that was not enough.
  for (int i = 0; i < 2000 && ReadLink().device != nullptr; ++i) snooze(1000);
  EXPECT_EQ(ReadLink().device, nullptr);
  Outcome after = Logged([] { return deletePicture(); });
  EXPECT_EQ(after.result, -1);
  EXPECT_EQ(after.log, kDeleting0 + "zirn_Canon - Delete picture: no camera attached\n");
}

INSTANTIATE_TEST_SUITE_P(Steps, DeletePulled,
                         ::testing::Values(DeleteFailure{"DuringTheCommand", PulledAfterTransfer(1),
                                                         kDeleting0 + "Error in delete.\n"},
                                           DeleteFailure{"DuringTheReply", PulledAfterBytes(1),
                                                         kDeleting0 + "Error in delete 2."}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zirn::test

// CanonRoster's callbacks through the simulated bus: attach, refusal, failure
// paths, removal, and a second camera taking the link over.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "camera/canon_roster.h"
#include "tests/camera/link_snapshot.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"
#include "tests/support/case_name.h"

namespace {

using zirn::test::Added;
using zirn::test::Initialized;
using zirn::test::kRemoved;
using zirn::test::kUsbInitFailed;
using zirn::test::kWokenUpHandshake;
using zirn::test::ReadLink;

// Log names the two supported cameras are expected under: kG2 goes with product 0x3055, the
// default in CameraOptions, and kS40 with 0x3056.
const std::string kG2 = "Canon PowerShot G2";
const std::string kS40 = "Canon PowerShot S40";

// Waits (bounded) for something the roster's thread does.
bool Eventually(const std::function<bool()>& done) {
  // The condition is tested before each sleep, so one that already holds costs nothing. 1000
  // rounds of 5 ms give the other thread at least 5 seconds.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more look, for a change that came during the last sleep.
  return done();
}

// Each test gets a fresh roster that is not yet started. A camera plugged before Start is handled
// by the time Start returns, so its log can be compared at once; one plugged later needs
// Eventually.
class CanonRosterTest : public zirn::test::SimBusTest {
 protected:
  void TearDown() override {
    // Members outlive TearDown, so without this reset the roster would still exist while the base
    // fixture cleans up.
    roster_.reset();
    SimBusTest::TearDown();
  }
  std::unique_ptr<CanonRoster> roster_ = std::make_unique<CanonRoster>();
  zirn::test::StderrCapture log_;
};

TEST_F(CanonRosterTest, AttachesSupportedCamera) {
  PlugCamera();
  log_.Start();
  roster_->Start();
  EXPECT_EQ(log_.Stop(), Added(kG2) + kWokenUpHandshake + Initialized(kG2));
  auto link = ReadLink();
  ASSERT_NE(link.device, nullptr);
  EXPECT_EQ(link.product, 0x3055);
  EXPECT_EQ(link.model, 19);
  EXPECT_TRUE(link.attached);
  // Checked apart from the next line, which would also hold if both pointers were null.
  EXPECT_NE(link.endpoint, nullptr);
  EXPECT_EQ(link.endpoint, zirn::test::BulkInputOf(link.device));
}

TEST_F(CanonRosterTest, StopReleasesCameraOnStoppingThread) {
  PlugCamera();
  roster_->Start();
  ASSERT_TRUE(ReadLink().attached);
  // Capture starts again here so that the attach messages stay out of the exact comparison below.
  log_.Start();
  roster_->Stop();
  EXPECT_EQ(log_.Stop(), kRemoved);
  auto link = ReadLink();
  EXPECT_EQ(link.device, nullptr);
  EXPECT_EQ(link.endpoint, nullptr);
  EXPECT_FALSE(link.attached);
  EXPECT_EQ(link.model, 19) << "removal leaves the model index alone";
}

TEST_F(CanonRosterTest, UnrecognisedDeviceIsLeftAlone) {
  zirn::sim::CameraOptions other;
  // The vendor keeps its default, so it is the product number alone that goes unrecognised.
  other.product = 0x3042;
  auto stranger = PlugCamera(other);
  log_.Start();
  roster_->Start();
  EXPECT_EQ(log_.Stop(), "");
  auto link = ReadLink();
  EXPECT_EQ(link.device, nullptr);
  EXPECT_EQ(link.model, -1);
  EXPECT_FALSE(link.attached);
  EXPECT_TRUE(stranger->Transfers().empty()) << "nothing is sent to a device we do not serve";
}

// The mirror image of the test above: here the product keeps its default 0x3055 and the vendor is
// wrong, so a matching product number must not be enough.
TEST_F(CanonRosterTest, UnrecognisedDeviceWhileAttachedChangesOnlyModelIndex) {
  PlugCamera();
  roster_->Start();
  auto before = ReadLink();
  ASSERT_TRUE(before.attached);
  log_.Start();
  zirn::sim::CameraOptions other;
  other.vendor = 0x1234;
  PlugCamera(other);
  // The stranger logs nothing and leaves device and endpoint as they were, so the model index
  // turning to -1 is the sign that the roster has looked at it.
  ASSERT_TRUE(Eventually([] { return ReadLink().model == -1; }));
  EXPECT_EQ(log_.Stop(), "");
  auto after = ReadLink();
  EXPECT_EQ(after.device, before.device);
  EXPECT_EQ(after.endpoint, before.endpoint);
  EXPECT_TRUE(after.attached);
}

// One way for an attach to fail after the device was recognised: the fault or status that causes
// it, and the exact text expected after the "added" line.
struct AttachFailure {
  const char* what;
  zirn::sim::Faults faults;
  uint8_t status;
  std::string log;  // after "Canon Camera added"
};

class AttachFailureTest : public CanonRosterTest,
                          public ::testing::WithParamInterface<AttachFailure> {};

TEST_P(AttachFailureTest, ForgetsTheCamera) {
  const AttachFailure& c = GetParam();
  zirn::sim::CameraOptions options;
  options.faults = c.faults;
  options.status = c.status;
  PlugCamera(options);
  log_.Start();
  roster_->Start();
  EXPECT_EQ(log_.Stop(), Added(kG2) + c.log) << c.what;
  auto link = ReadLink();
  EXPECT_EQ(link.device, nullptr) << c.what;
  EXPECT_EQ(link.endpoint, nullptr) << c.what;
  EXPECT_FALSE(link.attached) << c.what;
  // The index stays at 19 because the model was recognised before the failure; only device,
  // endpoint and attached are cleared.
  EXPECT_EQ(link.model, 19) << c.what;
  // A refused device is deleted by the roster, so stopping reports no removal.
  log_.Start();
  roster_->Stop();
  EXPECT_EQ(log_.Stop(), "") << c.what;
}

zirn::sim::Faults InitCheckFails() {
  zirn::sim::Faults f;
  f.initCheckFails = true;
  return f;
}
zirn::sim::Faults SetConfigurationFails() {
  zirn::sim::Faults f;
  f.setConfigurationFails = true;
  return f;
}
zirn::sim::Faults NoConfiguration() {
  zirn::sim::Faults f;
  f.noConfiguration = true;
  return f;
}
zirn::sim::Faults FirstBulkFails() {
  zirn::sim::Faults f;
  // Bulk transfers are counted apart from control transfers, so the three control steps go through
  // and the first bulk read, the answer of step 4, is the one that fails.
  f.failBulkAt = 1;
  return f;
}

// The first three rows fail before the handshake, so their log has no CameraInit line. The last
// two get into it: status 'E' is refused at step 1, the bulk fault strikes at step 4.
INSTANTIATE_TEST_SUITE_P(
    Table, AttachFailureTest,
    ::testing::Values(
        AttachFailure{"InitCheck", InitCheckFails(), 'C', kUsbInitFailed},
        AttachFailure{"SetConfiguration", SetConfigurationFails(), 'C', kUsbInitFailed},
        AttachFailure{"no configuration", NoConfiguration(), 'C', kUsbInitFailed},
        AttachFailure{"handshake refused",
                      {},
                      'E',
                      "zirn_Canon - CameraInit: Start \n"
                      "zirn_Canon - CameraInit Step 1: Initial camera response unrecognized "
                      "(Unknown (some kind of error))\n"},
        AttachFailure{"handshake fails after the bulk endpoint was found", FirstBulkFails(), 'C',
                      kWokenUpHandshake +
                          "zirn_Canon - CameraInit Step 4: Initialization failed! Camera not "
                          "operational\n"}),
    zirn::test::NameByWhat());

TEST_F(CanonRosterTest, UnplugReleasesCameraOnce) {
  PlugCamera();
  roster_->Start();
  ASSERT_TRUE(ReadLink().attached);
  log_.Start();
  bus_->Unplug(lastId_);
  // The removal must be seen before Stop is called. Otherwise Stop itself could release the camera
  // and the unplug path would go untested; the log then has to hold a single removal for both.
  ASSERT_TRUE(Eventually([] { return ReadLink().device == nullptr; }));
  roster_->Stop();
  EXPECT_EQ(log_.Stop(), kRemoved);
  EXPECT_FALSE(ReadLink().attached);
}

TEST_F(CanonRosterTest, SecondCameraTakesOverAndFirstRemovalChangesNothing) {
  PlugCamera();
  // Kept now because plugging the second camera changes lastId_.
  const int first = lastId_;
  roster_->Start();
  ASSERT_EQ(ReadLink().product, 0x3055);
  log_.Start();
  zirn::sim::CameraOptions s40;
  s40.product = 0x3056;
  PlugCamera(s40);
  // Attached alone is already true from the first camera, and product alone could match before the
  // handshake is over, so both are awaited.
  ASSERT_TRUE(Eventually([] { return ReadLink().product == 0x3056 && ReadLink().attached; }));
  // Peek leaves the capture running, so the counts of kRemoved further down cover the takeover as
  // well. The exact match also shows that taking over logs no removal.
  EXPECT_EQ(log_.Peek(), Added(kS40) + kWokenUpHandshake + Initialized(kS40));
  auto second = ReadLink();
  EXPECT_EQ(second.model, 20);
  EXPECT_EQ(second.endpoint, zirn::test::BulkInputOf(second.device));

  // The first camera goes; an unknown device behind it marks when the roster
  // has dealt with the removal (it resets the model index).
  bus_->Unplug(first);
  zirn::sim::CameraOptions stranger;
  stranger.vendor = 0x0BDA;
  PlugCamera(stranger);
  ASSERT_TRUE(Eventually([] { return ReadLink().model == -1; }));
  auto after = ReadLink();
  EXPECT_EQ(after.device, second.device);
  EXPECT_EQ(after.endpoint, second.endpoint);
  EXPECT_TRUE(after.attached);
  EXPECT_EQ(zirn::test::Occurrences(log_.Peek(), kRemoved), 0u);

  roster_->Stop();
  // The single removal is the second camera's, released by Stop; the first one's departure added
  // none.
  EXPECT_EQ(zirn::test::Occurrences(log_.Stop(), kRemoved), 1u);
}

TEST_F(CanonRosterTest, FailedTakeOverLeavesNoCameraAttached) {
  PlugCamera();
  roster_->Start();
  ASSERT_TRUE(ReadLink().attached);
  log_.Start();
  zirn::sim::CameraOptions broken;
  broken.product = 0x3056;
  // Status 'I' is refused at step 1, by which time the link has already let go of the first
  // camera. The failure therefore leaves the link empty instead of going back to it.
  broken.status = 'I';
  PlugCamera(broken);
  ASSERT_TRUE(Eventually([] { return ReadLink().device == nullptr; }));
  EXPECT_FALSE(ReadLink().attached);
  // The first camera is no longer the link's, so its removal at Stop is silent.
  roster_->Stop();
  EXPECT_EQ(zirn::test::Occurrences(log_.Stop(), kRemoved), 0u);
}

}  // namespace

// openCamera and closeCamera through the simulated bus, with the connection's
// clock replaced so that the waits are counted rather than slept.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>
#include <vector>

#include "camera/link_state.h"
#include "include/zirn/entry_points.h"
#include "plugin/connection.h"
#include "camera/picture_table.h"
#include "tests/camera/link_snapshot.h"
#include "tests/plugin/picture_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"
#include "tests/support/case_name.h"

namespace {

using zirn::test::Added;
using zirn::test::Initialized;
using zirn::test::kRemoved;
using zirn::test::kWokenUpHandshake;
using zirn::test::Occurrences;
using zirn::test::ReadLink;

// Name logged for a camera plugged with default options. Expected logs are built from these pieces
// and mostly compared whole, so an extra or reordered line fails the test.
const std::string kG2 = "Canon PowerShot G2";
const std::string kClosing = "zirn_Canon - Closing Camera\n";
const std::string kNotInTime = "zirn_Canon - Camera did not register in time...\n";

// The test clock: every sleep is logged; onSleep (if set) runs with the sleep's
// number, counted from 1, and decides whether to really sleep.
std::vector<bigtime_t> sleeps;
std::function<void(int)> onSleep;

// Logs the sleep before calling the hook, so sleeps.size() is already this sleep's own number.
// Without a hook it returns at once, and a full wait costs no real time.
void TestSleep(bigtime_t microseconds) {
  sleeps.push_back(microseconds);
  if (onSleep) onSleep(static_cast<int>(sleeps.size()));
}

// Polls for about five seconds (1000 times 5 ms) for changes made on the roster's thread. The last
// check counts a condition that came true during the final sleep.
bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

class ConnectionTest : public zirn::test::SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    // These are globals that outlive a test, so the count must restart before the test clock is
    // installed.
    sleeps.clear();
    onSleep = nullptr;
    ConnectionSleep = TestSleep;
  }
  void TearDown() override {
    // A failed ASSERT can leave log_ capturing, so it is ended before the quiet capture starts.
    log_.Stop();
    zirn::test::StderrCapture quiet;
    quiet.Start();
    // Runs even if the test has already closed, which merely logs the closing line again. It comes
    // before the clock is restored and before the base fixture takes the bus down.
    closeCamera();
    quiet.Stop();
    onSleep = nullptr;
    ConnectionSleep = snooze;
    SimBusTest::TearDown();
  }
  zirn::test::StderrCapture log_;
};

TEST_F(ConnectionTest, CameraPresentAtOpenAttachesWithoutSleeping) {
  PlugCamera();
  log_.Start();
  EXPECT_EQ(openCamera(), 0);
  EXPECT_EQ(log_.Stop(), Added(kG2) + kWokenUpHandshake + Initialized(kG2));
  // A device already on the bus is reported before the roster's Start returns, so the handshake is
  // over before openCamera would need its first wait.
  EXPECT_TRUE(sleeps.empty());
  EXPECT_NE(Roster, nullptr);
  EXPECT_TRUE(ReadLink().attached);
}

struct NoCameraCase {
  const char* what;
  bool plug;
  zirn::sim::CameraOptions options;
  // Empty when the device is not taken at all; a failed handshake still logs that the camera was
  // added.
  std::string attachLog;  // what the attach says before the wait
};

class NoCameraTest : public ConnectionTest, public ::testing::WithParamInterface<NoCameraCase> {};

TEST_P(NoCameraTest, WaitsTheFullTimeThenGivesUp) {
  const NoCameraCase& c = GetParam();
  if (c.plug) PlugCamera(c.options);
  log_.Start();
  EXPECT_EQ(openCamera(), -1);
  // The exact match also shows that a camera whose handshake failed gets no removal line when
  // openCamera gives up.
  EXPECT_EQ(log_.Stop(), c.attachLog + kNotInTime);
  // 100 waits of 50000 microseconds make five seconds, all of them merely logged here.
  EXPECT_EQ(sleeps, std::vector<bigtime_t>(100, 50000));
  EXPECT_EQ(Roster, nullptr);
  EXPECT_FALSE(ReadLink().attached);
  EXPECT_EQ(ReadLink().device, nullptr);
}

zirn::sim::CameraOptions Product(uint16_t product) {
  zirn::sim::CameraOptions options;
  options.product = product;
  return options;
}
zirn::sim::CameraOptions Status(uint8_t status) {
  zirn::sim::CameraOptions options;
  options.status = status;
  return options;
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoCameraTest,
    ::testing::Values(NoCameraCase{"nothing plugged", false, {}, ""},
                      NoCameraCase{"only an unsupported device", true, Product(0x3042), ""},
                      NoCameraCase{"a camera whose handshake fails", true, Status('E'),
                                   Added(kG2) +
                                       "zirn_Canon - CameraInit: Start \n"
                                       "zirn_Canon - CameraInit Step 1: Initial camera response "
                                       "unrecognized (Unknown (some kind of error))\n"}),
    zirn::test::NameByWhat());

TEST_F(ConnectionTest, CameraPluggedDuringTheWaitIsTakenOnceAttached) {
  // Plugged at the 40th sleep (two seconds in); from then on the clock is real
  // so that the roster's thread has time to attach it.
  onSleep = [this](int n) {
    if (n == 40) PlugCamera();
    // Includes the 40th sleep itself, so real time starts right after the plug. Sleeps 40 to 100
    // leave the attach about three seconds (61 times 50 ms).
    if (n >= 40) snooze(50000);
  };
  log_.Start();
  EXPECT_EQ(openCamera(), 0);
  EXPECT_EQ(log_.Stop(), Added(kG2) + kWokenUpHandshake + Initialized(kG2));
  // The camera does not exist before sleep 40, so a lower count would mean success without a
  // camera; 100 is the limit at which openCamera gives up.
  EXPECT_GE(sleeps.size(), 40u);
  EXPECT_LE(sleeps.size(), 100u);
  EXPECT_TRUE(ReadLink().attached);
}

// A camera that holds its step 2 answer until the test lets it go: its attach
// runs (CameraDevice already set) for as long as the test wants.
class GatedCamera : public zirn::sim::SimCamera {
 public:
  using SimCamera::SimCamera;
  // Blocks the thread running the attach at this one request; others pass straight through. The
  // lock is released before the base class answers. Both flags stay set, so an Open that comes
  // first lets the request through without waiting.
  int64_t Control(const zirn::usb::ControlSetup& setup, uint8_t* data) override {
    if (setup.request == 0x04 && setup.value == 0x01) {
      std::unique_lock<std::mutex> lock(lock_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    }
    return SimCamera::Control(setup, data);
  }
  // The time limit turns a handshake that never gets this far into a failed test instead of a
  // hang.
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return entered_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(lock_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool open_ = false;
};

TEST_F(ConnectionTest, AttachStillRunningDoesNotCountAsAttached) {
  auto camera = std::make_shared<GatedCamera>(zirn::sim::CameraOptions{});
  bool entered = false;
  onSleep = [&](int n) {
    // Plugged only once openCamera is waiting. A camera present at the start would be attached on
    // the calling thread, which would then block in Control with no later sleep to call Open.
    if (n == 1) bus_->Plug(camera);
    // Holds openCamera here until the handshake is under way. Sleeps 3 to 59 then return at once
    // with the device known but not attached, so accepting it too early would end the count far
    // below 60.
    if (n == 2) entered = camera->WaitEntered();
    if (n == 60) camera->Open();
    if (n >= 60) snooze(50000);
  };
  log_.Start();
  const int result = openCamera();
  const std::string log = log_.Stop();
  camera->Open();  // never leave the roster's thread stuck, whatever happened
  ASSERT_TRUE(entered) << "the camera's attach never reached step 2";
  EXPECT_EQ(result, 0);
  EXPECT_GE(sleeps.size(), 60u) << "openCamera took a camera whose handshake was still running";
  EXPECT_EQ(log, Added(kG2) + kWokenUpHandshake + Initialized(kG2));
}

TEST_F(ConnectionTest, CloseWithCameraAttachedReleasesAndEmptiesTable) {
  PlugCamera();
  ASSERT_EQ(openCamera(), 0);
  // Gives the close a filled table and a selected picture to clear; otherwise the checks for 0 and
  // -1 below would prove nothing.
  zirn::test::FillTable(4);
  ASSERT_EQ(setCurrentPicture(2), 0);
  log_.Start();
  EXPECT_EQ(closeCamera(), 0);
  EXPECT_EQ(log_.Stop(), kClosing + kRemoved);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(PictureCount, 0);
  EXPECT_EQ(PictureAt(0), nullptr);
  EXPECT_EQ(CurrentPicture, -1);
  EXPECT_EQ(Roster, nullptr);
  // No polling needed: stopping the roster reports the removal before closeCamera returns.
  EXPECT_EQ(ReadLink().device, nullptr);
}

TEST_F(ConnectionTest, CloseWithoutOpenStopsNothing) {
  PlugCamera();
  log_.Start();
  EXPECT_EQ(closeCamera(), 0);
  EXPECT_EQ(closeCamera(), 0);
  // The closing line appears on each call, but without a removal line, since the plugged camera
  // was never taken.
  EXPECT_EQ(log_.Stop(), kClosing + kClosing);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(Roster, nullptr);
  EXPECT_EQ(CurrentPicture, -1);
}

TEST_F(ConnectionTest, ReopenStartsWithEmptyTable) {
  PlugCamera();
  ASSERT_EQ(openCamera(), 0);
  zirn::test::FillTable(3);
  ASSERT_EQ(setCurrentPicture(1), 0);
  log_.Start();
  ASSERT_EQ(closeCamera(), 0);
  EXPECT_EQ(openCamera(), 0);
  // The camera stays plugged throughout, yet it is released and then goes through the whole
  // handshake again.
  EXPECT_EQ(log_.Stop(), kClosing + kRemoved + Added(kG2) + kWokenUpHandshake + Initialized(kG2));
  EXPECT_EQ(PictureCount, 0);
  EXPECT_EQ(CurrentPicture, -1);
  EXPECT_TRUE(ReadLink().attached);
}

// A host that opens twice gets the earlier connection closed first, and one
// working connection.
TEST_F(ConnectionTest, SecondOpenClosesTheFirstConnection) {
  PlugCamera();
  ASSERT_EQ(openCamera(), 0);
  zirn::test::FillTable(2);
  ASSERT_EQ(setCurrentPicture(1), 0);
  log_.Start();
  EXPECT_EQ(openCamera(), 0);
  EXPECT_EQ(log_.Stop(), kClosing + kRemoved + Added(kG2) + kWokenUpHandshake + Initialized(kG2));
  EXPECT_NE(Roster, nullptr);
  EXPECT_EQ(PictureCount, 0);
  EXPECT_EQ(CurrentPicture, -1);
  EXPECT_TRUE(ReadLink().attached);
  log_.Start();
  EXPECT_EQ(closeCamera(), 0);
  EXPECT_EQ(Occurrences(log_.Stop(), kRemoved), 1u) << "only one roster held the camera";
}

TEST_F(ConnectionTest, UnplugAndReplugWhileOpen) {
  PlugCamera();
  ASSERT_EQ(openCamera(), 0);
  log_.Start();
  bus_->Unplug(lastId_);
  // The removal arrives on the roster's thread, so it has to be waited for.
  ASSERT_TRUE(Eventually([] { return ReadLink().device == nullptr; }));
  // Peek leaves the capture running, so the later comparisons repeat this text and add to it.
  EXPECT_EQ(log_.Peek(), kRemoved);
  EXPECT_FALSE(ReadLink().attached);
  EXPECT_NE(Roster, nullptr) << "the connection stays open without a camera";

  PlugCamera();
  // Waits for attached rather than device, because device is already set while the handshake still
  // runs and the log would be incomplete.
  ASSERT_TRUE(Eventually([] { return ReadLink().attached; }));
  EXPECT_EQ(log_.Peek(), kRemoved + Added(kG2) + kWokenUpHandshake + Initialized(kG2));
  ASSERT_EQ(closeCamera(), 0);
  EXPECT_EQ(log_.Stop(),
            kRemoved + Added(kG2) + kWokenUpHandshake + Initialized(kG2) + kClosing + kRemoved);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(ConnectionTest, SecondCameraTakesOverTheConnection) {
  PlugCamera();
  // Kept now because the next PlugCamera changes lastId_.
  const int first = lastId_;
  ASSERT_EQ(openCamera(), 0);
  PlugCamera(Product(0x3057));
  ASSERT_TRUE(Eventually([] { return ReadLink().product == 0x3057 && ReadLink().attached; }));
  log_.Start();
  bus_->Unplug(first);
  PlugCamera(Product(0x1111));  // unknown: its report marks that the removal was dealt with
  // Removing the first camera should change nothing, which leaves nothing to wait for. Reports
  // come in order on one thread, so once the unknown product has set model to -1, the earlier
  // removal has been handled.
  ASSERT_TRUE(Eventually([] { return ReadLink().model == -1; }));
  EXPECT_TRUE(ReadLink().attached);
  EXPECT_EQ(ReadLink().product, 0x3057);
  EXPECT_EQ(log_.Peek(), "");
  ASSERT_EQ(closeCamera(), 0);
  // A single removal line, for the second camera; the first one's departure was not logged.
  EXPECT_EQ(log_.Stop(), kClosing + kRemoved);
}

}  // namespace

// A camera comes and goes on the roster's thread while the host opens, lists,
// reads the table and closes. Run under ThreadSanitizer: it must end without a
// race report, a deadlock or a crash, and leave the connection closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "camera/link_state.h"
#include "include/zirn/entry_points.h"
#include "plugin/connection.h"
#include "camera/picture_table.h"
#include "tests/camera/link_snapshot.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace {

// Short real sleeps: the waits stay real but the run stays short.
void ShortSleep(bigtime_t) { snooze(200); }

class ConnectionStressTest : public zirn::test::SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    ConnectionSleep = ShortSleep;
  }
  void TearDown() override {
    ConnectionSleep = snooze;
    SimBusTest::TearDown();
  }
};

// The camera comes and goes every few milliseconds while the host opens it,
// lists it and closes it, round after round. A round needs the camera to stay
// long enough to be opened, which a busy machine may not give in 3 ms: every
// 20 rounds without an open the camera stays twice as long (up to 2 s), and
// the rounds go on past 60 until one has found it.
TEST_F(ConnectionStressTest, PlugAndUnplugWhileTheHostWorks) {
  zirn::test::StderrCapture quiet;
  quiet.Start();
  std::atomic<bool> done{false};
  std::atomic<int> plugs{0};
  std::atomic<int> holdMs{3};
  std::thread plugger([&] {
    while (!done.load()) {
      int id = bus_->Plug(std::make_shared<zirn::sim::SimCamera>(zirn::sim::CameraOptions{}));
      std::this_thread::sleep_for(std::chrono::milliseconds(holdMs.load()));
      bus_->Unplug(id);
      plugs.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  int opened = 0, missed = 0;
  for (int round = 0; round < 60 || (opened == 0 && round < 600); ++round) {
    if (openCamera() == 0) {
      ++opened;
      missed = 0;
    } else if (++missed % 20 == 0) {
      holdMs.store(std::min(holdMs.load() * 2, 2000));
    }
    int32_t count = -1;
    getNumberofPics(&count);
    EXPECT_GE(count, 0);
    for (int32_t i = 0; i < PictureCount; ++i) {
      ASSERT_EQ(setCurrentPicture(i), 0);
      char* name = nullptr;
      if (getImageName(&name) == 0) free(name);
      int32_t size = 0;
      getImageSize(&size);
    }
    EXPECT_EQ(closeCamera(), 0);
    EXPECT_EQ(Roster, nullptr);
    EXPECT_EQ(PictureCount, 0);
  }
  done.store(true);
  plugger.join();
  quiet.Stop();

  RecordProperty("opened", opened);
  RecordProperty("plugs", plugs.load());
  EXPECT_GT(plugs.load(), 0);
  EXPECT_GT(opened, 0) << "no round ever found the camera";
  auto link = zirn::test::ReadLink();
  EXPECT_EQ(link.device, nullptr);
  EXPECT_FALSE(link.attached);
}

}  // namespace

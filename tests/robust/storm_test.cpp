// Storms: the simulated camera is plugged in and pulled out again and again,
// at random moments, while a host thread opens, lists, names every picture,
// fetches thumbnails, downloads and closes. No cycle may crash, hang (a watchdog ends the run as a failure
// instead), race (the ThreadSanitizer build), use a released device (the
// AddressSanitizer build) or present a cut listing as the card's content.
//
// The number of cycles comes from ZIRN_STORM_CYCLES (default 50, a short run
// for CI). The full run:
//   ZIRN_STORM_CYCLES=1000 ctest --preset tsan -R Storm --output-on-failure
//   ZIRN_STORM_CYCLES=1000 ctest --preset asan -R Storm --output-on-failure
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"
#include "plugin/connection.h"
#include "sim/sim_camera.h"
#include "tests/camera/link_snapshot.h"
#include "tests/platform/be/temp_dir.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace zirn::test {
namespace {

int StormCycles() {
  const char* text = std::getenv("ZIRN_STORM_CYCLES");
  int cycles = text != nullptr ? std::atoi(text) : 50;
  return cycles > 0 ? cycles : 50;
}

// Short real sleeps: openCamera's wait stays a wait, but a short one.
void ShortSleep(bigtime_t) { std::this_thread::sleep_for(std::chrono::microseconds(200)); }

// Ends the process as a failure when the storm has not finished in time: a
// deadlocked thread cannot be joined, and a hanging test would hold CI.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stdout, "watchdog: the storm did not finish in %lld s (deadlock?)\n",
                         static_cast<long long>(limit.count()));
            std::fflush(stdout);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

struct Figures {
  int cycles = 0;
  int opened = 0;
  int listed = 0;
  int sessions = 0;
  int thumbnails = 0;
  int downloads = 0;
};

class Storm : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    ConnectionSleep = ShortSleep;
  }
  void TearDown() override {
    ConnectionSleep = snooze;
    SimBusTest::TearDown();
  }

  // One host session; checks what must hold whatever the camera did. The
  // thumbnail and the download go to a picture that changes each session.
  void Session(Figures* figures, int cardCount, const std::string& folder) {
    ++figures->sessions;
    if (openCamera() == 0) ++figures->opened;
    int32_t count = -1;
    int32_t listed = getNumberofPics(&count);
    ASSERT_TRUE(listed == 0 || listed == -1);
    if (listed == 0) {
      // A camera that went away gives 0 pictures; a listing gives the card.
      ASSERT_TRUE(count == 0 || count == cardCount) << "a cut listing: " << count;
      if (count > 0) ++figures->listed;
    } else {
      ASSERT_EQ(count, 0);
    }
    for (int32_t i = 0; i < PictureCount; ++i) {
      ASSERT_EQ(setCurrentPicture(i), 0);
      char* name = nullptr;
      ASSERT_EQ(getImageName(&name), 0);
      free(name);
      char* date = nullptr;
      ASSERT_EQ(getImageDate(&date), 0);
      free(date);
    }
    if (PictureCount > 0) {
      ASSERT_EQ(setCurrentPicture(figures->sessions % PictureCount), 0);
      BBitmap* bitmap = nullptr;
      int32_t thumbnail = getThumbnail(&bitmap);
      ASSERT_TRUE(thumbnail == 0 || thumbnail == -1);
      if (thumbnail == 0) ++figures->thumbnails;
      delete bitmap;
      int32_t downloaded = downloadPicture(BPath(folder.c_str()));
      ASSERT_TRUE(downloaded == 0 || downloaded == -1) << downloaded;
      if (downloaded == 0) ++figures->downloads;
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        std::filesystem::remove(entry.path(), ignored);
    }
    ASSERT_EQ(closeCamera(), 0);
    ASSERT_EQ(Roster, nullptr);
  }
};

TEST_F(Storm, PlugAndUnplugWhileTheHostListsFetchesAndDownloads) {
  const int cycles = StormCycles();
  Watchdog watchdog(std::chrono::seconds(60 + cycles / 4));
  const int cardCount = 13;
  StderrCapture quiet;
  quiet.Start();
  std::atomic<bool> stormDone{false};
  Figures figures;
  std::thread plugger([&] {
    std::mt19937 random(20021224);
    for (int cycle = 0; cycle < cycles; ++cycle) {
      sim::CameraOptions options;
      options.paced = cycle % 3 == 0;  // slow transfers, so pulls land inside them
      auto camera = std::make_shared<sim::SimCamera>(options);
      int id = bus_->Plug(camera);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      bus_->Unplug(id);
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 1000));
    }
    stormDone.store(true);
  });
  TempDir folder;
  ASSERT_TRUE(folder.ok());
  while (!stormDone.load()) {
    Session(&figures, cardCount, folder.path());
    if (HasFatalFailure()) break;
  }
  stormDone.store(true);
  plugger.join();
  figures.cycles = cycles;
  // After the storm, a camera that stays gives the whole card.
  auto last = PlugCamera();
  ASSERT_EQ(openCamera(), 0);
  int32_t count = -1;
  EXPECT_EQ(getNumberofPics(&count), 0);
  EXPECT_EQ(count, cardCount);
  closeCamera();
  quiet.Stop();

  std::printf(
      "storm: %d cycles, %d sessions, %d opened, %d listed the card, %d thumbnails, "
      "%d downloads\n",
      figures.cycles, figures.sessions, figures.opened, figures.listed, figures.thumbnails,
      figures.downloads);
  RecordProperty("cycles", figures.cycles);
  RecordProperty("sessions", figures.sessions);
  EXPECT_GT(figures.sessions, 0);
  LinkSnapshot link = ReadLink();
  EXPECT_EQ(link.device, nullptr);
  EXPECT_FALSE(link.attached);
}

}  // namespace
}  // namespace zirn::test

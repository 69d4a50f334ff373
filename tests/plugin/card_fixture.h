// A simulated camera serving a card folder made by the test, attached through
// openCamera and listed, and a destination folder for downloads.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "plugin/message_target.h"
#include "platform/be/looper.h"
#include "tests/camera/link_snapshot.h"
#include "tests/platform/be/temp_dir.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace zirn::test {

// Everything a call wrote to standard error, beside its result.
struct Outcome {
  int32_t result = 0;
  std::string log;
};

template <typename Call>
Outcome Logged(Call call) {
  StderrCapture capture;
  capture.Start();
  Outcome outcome;
  outcome.result = call();
  outcome.log = capture.Stop();
  return outcome;
}

// Bytes 0, 1, 2, ... 250, 0, 1, ...: a file whose every chunk differs from its neighbours.
inline std::string PatternBytes(size_t size, unsigned seed = 0) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i + seed) % 251);
  return bytes;
}

// A looper that keeps the "updateby" of every progress message it receives.
class ProgressLooper : public BLooper {
 public:
  ProgressLooper() : BLooper("progress") {}
  ~ProgressLooper() override { Quit(); }
  void MessageReceived(BMessage* message) override {
    float updateby = -1;
    message->FindFloat("updateby", &updateby);
    whats_.push_back(message->what);
    updates_.push_back(updateby);
  }
  // Valid once Quit has returned (every message queued before it delivered).
  const std::vector<uint32_t>& whats() const { return whats_; }
  const std::vector<float>& updates() const { return updates_; }

 private:
  std::vector<uint32_t> whats_;
  std::vector<float> updates_;
};

class CardTest : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    ASSERT_TRUE(card_.ok() && out_.ok());
    folder_ = card_.path() + "/DCIM/100CANON";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    StderrCapture quiet;
    quiet.Start();
    setMessageTarget(nullptr);
    closeCamera();
    quiet.Stop();
    SimBusTest::TearDown();
  }

  // Puts a file on the card; its camera path is D:\DCIM\100CANON\<name>.
  void OnCard(const std::string& name, const std::string& bytes) {
    writeWhole(folder_ + "/" + name, bytes);
  }
  // Plugs a camera serving the card in, opens the connection and lists the
  // card; the camera's record of transfers starts empty afterwards.
  std::shared_ptr<sim::SimCamera> Attach(sim::CameraOptions options = {}) {
    options.card = card_.path();
    auto camera = PlugCamera(std::move(options));
    int32_t count = -1;
    Outcome opened = Logged([&] { return openCamera() == 0 ? getNumberofPics(&count) : -1; });
    EXPECT_EQ(opened.result, 0) << opened.log;
    count_ = count;
    camera->ClearTransfers();
    return camera;
  }
  // Pulls the camera out and waits until the roster has forgotten it.
  void Unplug() {
    StderrCapture quiet;
    quiet.Start();
    bus_->Unplug(lastId_);
    for (int i = 0; i < 2000 && ReadLink().device != nullptr; ++i) snooze(1000);
    quiet.Stop();
    ASSERT_EQ(ReadLink().device, nullptr);
  }
  Outcome Download(int32_t index, const std::string& folder) {
    return Logged([&] {
      if (setCurrentPicture(index) != 0) return -100;
      return downloadPicture(BPath(folder.c_str()));
    });
  }
  std::vector<std::string> OutFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out_.path()))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TempDir card_;
  TempDir out_;
  std::string folder_;
  int32_t count_ = 0;
};

}  // namespace zirn::test

// A simulated camera on the simulated bus, opened through the plug-in's entry
// points with its card listed, for the thumbnail tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "platform/be/bitmap.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace zirn::test {

struct ThumbnailCall {
  int32_t result = 0;
  BBitmap* bitmap = nullptr;
  bool untouched = false;  // the bitmap pointer was left alone
  std::string log;
  ~ThumbnailCall() { delete bitmap; }
};

// The bitmap's size in pixels, "none" for a null one.
inline std::string PixelSize(const BBitmap* bitmap) {
  if (bitmap == nullptr) return "none";
  return std::to_string(bitmap->Bounds().IntegerWidth() + 1) + "x" +
         std::to_string(bitmap->Bounds().IntegerHeight() + 1);
}

class CameraSession : public SimBusTest {
 protected:
  // Plugs a camera in, opens it and lists its card; the camera's record of
  // transfers starts empty afterwards.
  std::shared_ptr<sim::SimCamera> Attach(sim::CameraOptions options = {}) {
    auto camera = PlugCamera(std::move(options));
    StderrCapture quiet;
    quiet.Start();
    int32_t opened = openCamera();
    int32_t count = 0;
    int32_t listed = getNumberofPics(&count);
    std::string log = quiet.Stop();
    EXPECT_EQ(opened, 0) << log;
    EXPECT_EQ(listed, 0) << log;
    camera->ClearTransfers();
    return camera;
  }

  // Calls getThumbnail; the bitmap pointer starts at a marker, so that a call
  // that leaves it alone shows.
  static void Thumbnail(ThumbnailCall* call) {
    static char marker;
    auto* sentinel = reinterpret_cast<BBitmap*>(&marker);
    call->bitmap = sentinel;
    StderrCapture capture;
    capture.Start();
    call->result = getThumbnail(&call->bitmap);
    call->log = capture.Stop();
    call->untouched = call->bitmap == sentinel;
    if (call->untouched) call->bitmap = nullptr;
  }

  static void WaitUntilDetached() {
    for (int i = 0; i < 500 && CameraAttached(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(CameraAttached());
  }

  void TearDown() override {
    StderrCapture quiet;
    quiet.Start();
    closeCamera();
    quiet.Stop();
    SimBusTest::TearDown();
  }
};

}  // namespace zirn::test

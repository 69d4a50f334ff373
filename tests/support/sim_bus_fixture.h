// A test fixture that makes a fresh simulated bus the process's USB backend and
// plugs simulated cameras into it.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "sim/sim_camera.h"

namespace zirn::test {

class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = usb::SimBus::Create();
    usb::SetBackend(bus_);
  }
  void TearDown() override { bus_->UnplugAll(); }

  // Plugs a camera in and gives it; its bus id is in lastId_.
  std::shared_ptr<sim::SimCamera> PlugCamera(sim::CameraOptions options = {}) {
    auto camera = std::make_shared<sim::SimCamera>(std::move(options));
    lastId_ = bus_->Plug(camera);
    return camera;
  }

  std::shared_ptr<usb::SimBus> bus_;
  int lastId_ = -1;
};

}  // namespace zirn::test

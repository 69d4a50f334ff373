// A simulated camera with a wire tap: it forwards everything to a SimCamera and
// keeps the bytes that the camera handed back on each control read, which the
// camera's own transfer log does not hold.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/sim_bus.h"
#include "sim/sim_camera.h"

namespace zirn::test {

class RecordingCamera : public usb::SimDevice {
 public:
  explicit RecordingCamera(sim::CameraOptions options)
      : camera_(std::make_shared<sim::SimCamera>(std::move(options))) {}

  usb::DeviceInfo Describe() const override {
    usb::DeviceInfo info = camera_->Describe();
    if (editDescription_) editDescription_(info);
    return info;
  }
  // Changes what the device says about itself (before it is plugged in).
  void EditDescription(std::function<void(usb::DeviceInfo&)> edit) {
    editDescription_ = std::move(edit);
  }
  int InitCheck() override { return camera_->InitCheck(); }
  int SetConfiguration(uint8_t value) override { return camera_->SetConfiguration(value); }
  int64_t Control(const usb::ControlSetup& setup, uint8_t* data) override {
    int64_t result = camera_->Control(setup, data);
    if (setup.IsIn()) {
      std::lock_guard<std::mutex> guard(lock_);
      controlReads_.emplace_back(data, data + setup.length);
    }
    return result;
  }
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override {
    return camera_->Bulk(endpoint, data, length);
  }
  void Plugged(usb::SimPort* port) override { camera_->Plugged(port); }
  void Unplugged() override { camera_->Unplugged(); }

  sim::SimCamera& Camera() { return *camera_; }
  // What each control read returned, in order.
  std::vector<std::vector<uint8_t>> ControlReads() const {
    std::lock_guard<std::mutex> guard(lock_);
    return controlReads_;
  }

 private:
  std::shared_ptr<sim::SimCamera> camera_;
  std::function<void(usb::DeviceInfo&)> editDescription_;
  mutable std::mutex lock_;
  std::vector<std::vector<uint8_t>> controlReads_;
};

}  // namespace zirn::test

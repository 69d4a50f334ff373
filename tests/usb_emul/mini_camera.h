// A very small camera for the harness when the full simulated camera is not
// built: it answers the start-up handshake and the getdir command with a fixed
// listing, and stalls everything else.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/usb/sim_bus.h"

namespace zirn::emul {

class MiniCamera : public usb::SimDevice {
 public:
  explicit MiniCamera(uint16_t product);
  usb::DeviceInfo Describe() const override;
  int64_t Control(const usb::ControlSetup& setup, uint8_t* data) override;
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override;
  std::vector<uint8_t> Listing() const { return listing_; }

 private:
  void Queue(const std::vector<uint8_t>& bytes);
  uint16_t product_;
  std::vector<uint8_t> listing_;
  std::mutex mutex_;
  std::deque<uint8_t> pending_;  // bulk IN bytes for the host
};

}  // namespace zirn::emul

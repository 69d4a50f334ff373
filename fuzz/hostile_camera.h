// A camera whose every answer comes from a byte script (a fuzz input): for
// each transfer the plug-in makes, the script says whether it is answered
// whole, short, stalled, or whether the camera pulls itself out, and for reads
// gives the bytes. The recorder writes the script that replays a session of
// another device (the simulated camera), which is how the fuzzer's seeds are
// made.
//
// Script, one verdict byte for each transfer, in the order they come:
//   0x00-0x9F  whole; a read takes its bytes literally from the script
//   0xA0-0xBF  whole; a read is filled with the one byte that follows
//   0xC0-0xCF  short; u16 (LE) follows: the count, taken modulo the length;
//              a read then takes that many bytes literally
//   0xD0-0xDF  stalled (-1)
//   0xE0-0xFF  the camera is pulled out as the transfer begins (-1)
// Writes take no bytes from the script. A script that has run out stalls
// every transfer, as a dead camera does; missing bytes of a read are zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/sim_bus.h"

namespace zirn::fuzz {

constexpr uint8_t kWhole = 0x00;
constexpr uint8_t kFill = 0xA0;
constexpr uint8_t kShort = 0xC0;
constexpr uint8_t kStall = 0xD0;
constexpr uint8_t kPull = 0xE0;

class HostileCamera : public usb::SimDevice {
 public:
  HostileCamera(const uint8_t* script, size_t size) : script_(script), size_(size) {}

  usb::DeviceInfo Describe() const override;
  int64_t Control(const usb::ControlSetup& setup, uint8_t* data) override;
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override;
  void Plugged(usb::SimPort* port) override;
  void Unplugged() override;

 private:
  int64_t Answer(bool in, uint8_t* data, uint32_t length);
  uint8_t Next();
  void Take(uint8_t* data, uint32_t count);

  std::mutex mutex_;
  const uint8_t* script_;
  size_t size_;
  size_t at_ = 0;
  usb::SimPort* port_ = nullptr;
};

// Wraps a device and writes the script that makes a HostileCamera answer as it
// did: reads whose bytes are all one value become fills.
class ScriptRecorder : public usb::SimDevice {
 public:
  explicit ScriptRecorder(std::shared_ptr<usb::SimDevice> device) : device_(std::move(device)) {}

  usb::DeviceInfo Describe() const override { return device_->Describe(); }
  int InitCheck() override { return device_->InitCheck(); }
  int SetConfiguration(uint8_t value) override { return device_->SetConfiguration(value); }
  int64_t Control(const usb::ControlSetup& setup, uint8_t* data) override;
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override;
  void Plugged(usb::SimPort* port) override { device_->Plugged(port); }
  void Unplugged() override { device_->Unplugged(); }

  std::vector<uint8_t> Script() const;

 private:
  void Record(bool in, const uint8_t* data, uint32_t length, int64_t moved);

  std::shared_ptr<usb::SimDevice> device_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> script_;
};

}  // namespace zirn::fuzz

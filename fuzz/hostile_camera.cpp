/*
 * Turns a byte script into transfer results and, in the recorder, transfer results back into such
 * a script. Control and bulk transfers both go through Answer, which reads a verdict byte and then
 * its operands from one shared cursor, so the order of the transfers decides what each byte means.
 * The recorder passes a transfer on first and then encodes what came back.
 */
#include "fuzz/hostile_camera.h"

#include <algorithm>
#include <cstring>

namespace zirn::fuzz {

usb::DeviceInfo HostileCamera::Describe() const {
  usb::DeviceInfo info;
  info.vendor = 0x04A9;
  info.product = 0x3055;  // PowerShot G2
  usb::InterfaceInfo interface;
  interface.endpoints = {{0x81, usb::kTransferBulk, 64, 0},
                         {0x02, usb::kTransferBulk, 64, 0},
                         {0x83, usb::kTransferInterrupt, 16, 10}};
  info.configurations = {{1, {interface}}};
  return info;
}

uint8_t HostileCamera::Next() { return at_ < size_ ? script_[at_++] : 0; }

// The cursor moves by what was available even when data is null, so later verdicts stay in step;
// it never passes size_, so the subtraction cannot wrap.
void HostileCamera::Take(uint8_t* data, uint32_t count) {
  size_t available = std::min<size_t>(count, size_ - at_);
  if (data != nullptr) {
    std::memcpy(data, script_ + at_, available);
    std::memset(data + available, 0, count - available);
  }
  at_ += available;
}

int64_t HostileCamera::Answer(bool in, uint8_t* data, uint32_t length) {
  bool pull = false;
  int64_t moved = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (at_ >= size_) return -1;
    uint8_t verdict = Next();
    // The ranges are tested from the highest down, so each test needs only its lower bound: 0xC5
    // fails kPull and kStall and lands on kShort.
    if (verdict >= kPull) {
      pull = true;
    } else if (verdict >= kStall) {
      moved = -1;
    } else if (!in) {
      moved = length;
    } else if (verdict >= kShort) {
      uint32_t count = Next();
      count |= uint32_t{Next()} << 8;
      // The modulo keeps the count below the length: 261 for a read of 64 becomes 5. A length of 0
      // is caught first, as it cannot divide.
      count = length == 0 ? 0 : count % length;
      Take(data, count);
      moved = count;
    } else if (verdict >= kFill) {
      uint8_t fill = Next();
      if (data != nullptr) std::memset(data, fill, length);
      moved = length;
    } else {
      Take(data, length);
      moved = length;
    }
  }
  if (pull) {
    usb::SimPort* port = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      port = port_;
    }
    // Called with mutex_ released, so that anything it calls back in this class can take the
    // mutex.
    if (port != nullptr) port->Unplug();
  }
  return moved;
}

int64_t HostileCamera::Control(const usb::ControlSetup& setup, uint8_t* data) {
  return Answer(setup.IsIn(), data, setup.length);
}

int64_t HostileCamera::Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) {
  return Answer((endpoint & 0x80) != 0, data, length);
}

void HostileCamera::Plugged(usb::SimPort* port) {
  std::lock_guard<std::mutex> lock(mutex_);
  port_ = port;
}

void HostileCamera::Unplugged() {}

int64_t ScriptRecorder::Control(const usb::ControlSetup& setup, uint8_t* data) {
  int64_t moved = device_->Control(setup, data);
  Record(setup.IsIn(), data, setup.length, moved);
  return moved;
}

int64_t ScriptRecorder::Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) {
  int64_t moved = device_->Bulk(endpoint, data, length);
  Record((endpoint & 0x80) != 0, data, length, moved);
  return moved;
}

void ScriptRecorder::Record(bool in, const uint8_t* data, uint32_t length, int64_t moved) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (moved < 0) {
    script_.push_back(kStall);
    return;
  }
  if (!in) {
    script_.push_back(kWhole);
    return;
  }
  if (moved < length) {
    script_.push_back(kShort);
    script_.push_back(static_cast<uint8_t>(moved));
    script_.push_back(static_cast<uint8_t>(moved >> 8));
    script_.insert(script_.end(), data, data + moved);
    return;
  }
  // A read of 512 equal bytes takes 2 script bytes this way and not 513. A single byte would save
  // nothing, and an empty read has no data[0].
  if (length > 1 && std::all_of(data, data + length, [&](uint8_t b) { return b == data[0]; })) {
    script_.push_back(kFill);
    script_.push_back(data[0]);
    return;
  }
  script_.push_back(kWhole);
  script_.insert(script_.end(), data, data + length);
}

std::vector<uint8_t> ScriptRecorder::Script() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return script_;
}

}  // namespace zirn::fuzz

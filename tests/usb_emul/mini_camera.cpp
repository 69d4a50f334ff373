/*
 * Answers vendor control requests and feeds the replies to bulk reads. Control either fills the
 * caller's buffer at once or appends a reply to pending_, which Bulk drains from the front, so the
 * command must come before its reads. Both hold mutex_ while they touch that queue.
 */
#include "tests/usb_emul/mini_camera.h"

#include <algorithm>
#include <cstring>

namespace zirn::emul {

MiniCamera::MiniCamera(uint16_t product) : product_(product) {
  // 1500 bytes, so that the host reads it in two chunks (1024 + 476).
  listing_.resize(1500);
  // The cast keeps the low 8 bits: index 37 gives 262, stored as 6.
  for (size_t i = 0; i < listing_.size(); ++i) listing_[i] = static_cast<uint8_t>(i * 7 + 3);
}

usb::DeviceInfo MiniCamera::Describe() const {
  usb::DeviceInfo info;
  info.vendor = 0x04A9;
  info.product = product_;
  usb::InterfaceInfo interface;
  interface.endpoints = {{0x81, usb::kTransferBulk, 64, 0},
                         {0x02, usb::kTransferBulk, 64, 0},
                         {0x83, usb::kTransferInterrupt, 16, 16}};
  info.configurations = {{1, {interface}}};
  return info;
}

// Takes no lock itself: Control calls it with mutex_ held, and that mutex is not recursive.
void MiniCamera::Queue(const std::vector<uint8_t>& bytes) {
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

int64_t MiniCamera::Control(const usb::ControlSetup& s, uint8_t* data) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (s.requestType == 0xC0 && s.request == 0x0C && s.value == 0x55 && s.length == 1) {
    data[0] = 'C';
    return 1;
  }
  if (s.requestType == 0xC0 && s.request == 0x04 && s.value == 0x01 && s.length == 0x58) {
    for (int i = 0; i < 0x58; ++i) data[i] = static_cast<uint8_t>(0xA0 + i);
    return 0x58;
  }
  if (s.requestType == 0x40 && s.request == 0x04 && s.value == 0x11 && s.length == 0x50) {
    std::vector<uint8_t> answer(0x40, 0);
    std::memcpy(&answer[0x3C], "Tx\0\0", 4);
    Queue(answer);
    return s.length;
  }
  // getdir: command bytes 0x0B, 0x11 at 0x44 and 0x47.
  if (s.requestType == 0x40 && s.request == 0x04 && s.value == 0x10 && s.length >= 0x54 &&
      data[0x44] == 0x0B && data[0x47] == 0x11) {
    std::vector<uint8_t> reply(0x40, 0);
    uint32_t size = static_cast<uint32_t>(listing_.size());
    // Low byte first: 1500 is 0x05DC, so bytes 6 to 9 become DC 05 00 00.
    for (int i = 0; i < 4; ++i) reply[6 + i] = static_cast<uint8_t>(size >> (8 * i));
    Queue(reply);
    Queue(listing_);
    return s.length;
  }
  // UsbfsDevice::Submit turns a negative result into -EPIPE.
  return -1;
}

int64_t MiniCamera::Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Too long a read fails whole and consumes nothing. After getdir on an empty queue, 1564 bytes
  // wait: reads of 64, 1024 and 476 empty it.
  if (endpoint != 0x81 || pending_.size() < length) return -1;
  std::copy_n(pending_.begin(), length, data);
  pending_.erase(pending_.begin(), pending_.begin() + length);
  return length;
}

}  // namespace zirn::emul

// The camera link state read under the camera lock, for tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "camera/link_state.h"
#include "platform/usb/usb_device.h"
#include "tests/support/occurrences.h"

namespace zirn::test {

struct LinkSnapshot {
  USBDevice* device = nullptr;
  const USBEndpoint* endpoint = nullptr;
  int32_t model = -1;
  bool attached = false;
  uint16_t product = 0;  // of the device, when there is one
};

inline LinkSnapshot ReadLink() {
  std::lock_guard<std::mutex> guard(CameraLock());
  LinkSnapshot link{CameraDevice, CameraUSB, CameraModelIndex, CameraAttached(), 0};
  if (CameraDevice != nullptr) link.product = CameraDevice->ProductID();
  return link;
}

// The endpoint the handshake must select: endpoint 0 of interface 0 of the
// active configuration of the device.
inline const USBEndpoint* BulkInputOf(const USBDevice* device) {
  if (device == nullptr || device->ActiveConfiguration() == nullptr) return nullptr;
  const USBInterface* interface = device->ActiveConfiguration()->InterfaceAt(0);
  return interface == nullptr ? nullptr : interface->EndpointAt(0);
}

inline std::string Added(const std::string& model) {
  return "zirn_Canon - USB Roster: Canon Camera added (" + model + ")\n";
}
inline std::string Initialized(const std::string& model) {
  return "zirn_Canon - USB Roster: Camera initialized (" + model + ")\n";
}

// What a camera that wakes up ('C') and answers step 4 with the ready mark says.
inline const std::string kWokenUpHandshake =
    "zirn_Canon - CameraInit: Start \n"
    "zirn_Canon - CameraInit Step 1: Initial camera response: Camera was woken up\n"
    "zirn_Canon - PC sign on LCD should be lit now (if your camera has a PC sign) \n";

inline const std::string kRemoved = "zirn_Canon - USB Roster: Camera Removed\n";
inline const std::string kUsbInitFailed = "zirn_Canon - USB Roster: USB Initialization failed\n";

}  // namespace zirn::test

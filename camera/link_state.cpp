#include "camera/link_state.h"

USBDevice* CameraDevice = nullptr;
const USBEndpoint* CameraUSB = nullptr;
int32_t CameraModelIndex = -1;

namespace {
// Set as the very last step of a successful attach, so that a camera whose
// handshake is still running (CameraDevice already set) never counts as
// attached.
std::atomic<bool> attachedFlag{false};
}  // namespace

std::mutex& CameraLock() {
  static std::mutex lock;
  return lock;
}

bool CameraAttached() { return attachedFlag.load(std::memory_order_acquire); }

void SetCameraAttached(bool attached) { attachedFlag.store(attached, std::memory_order_release); }

void ClearCameraLink() {
  CameraDevice = nullptr;
  CameraUSB = nullptr;
  SetCameraAttached(false);
}

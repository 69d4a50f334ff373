#include "camera/canon_roster.h"

#include <cstdio>
#include <mutex>

#include "camera/camera_events.h"
#include "camera/link_state.h"
#include "camera/supported_models.h"
#include "protocol/handshake.h"

namespace {

// Forgets a camera whose attach failed. The roster deletes its device object
// on the -1 result, so nothing may point at it afterwards.
status_t failAttach() {
  ClearCameraLink();
  return -1;
}

// Selects the device's first configuration: 0 when the device took it.
status_t selectFirstConfiguration(USBDevice* device) {
  const USBConfiguration* first = device->ConfigurationAt(0);
  if (first == nullptr) return -1;
  return device->SetConfiguration(first) == 0 ? 0 : -1;
}

}  // namespace

CanonRoster::~CanonRoster() { Stop(); }

status_t CanonRoster::DeviceAdded(USBDevice* device) {
  std::lock_guard<std::mutex> guard(CameraLock());
  CameraModelIndex = CameraIdentify(device);
  if (CameraModelIndex == -1) return 0;

  // From here on a camera is being attached: whatever was attached before is
  // replaced, and nothing counts as attached until the last step below.
  SetCameraAttached(false);
  CameraUSB = nullptr;
  CameraDevice = device;
  const char* model = SupportedModels[CameraModelIndex].name;
  fprintf(stderr, "zirn_Canon - USB Roster: Canon Camera added (%s)\n", model);

  if (device->InitCheck() != 0 || selectFirstConfiguration(device) != 0) {
    fprintf(stderr, "zirn_Canon - USB Roster: USB Initialization failed\n");
    return failAttach();
  }
  if (CameraInit() != 0) return failAttach();

  fprintf(stderr, "zirn_Canon - USB Roster: Camera initialized (%s)\n", model);
  CountAttach(CameraModelIndex);
  SetCameraAttached(true);
  return 0;
}

void CanonRoster::DeviceRemoved(USBDevice* device) {
  std::lock_guard<std::mutex> guard(CameraLock());
  if (device == nullptr || device != CameraDevice) return;
  ClearCameraLink();
  fprintf(stderr, "zirn_Canon - USB Roster: Camera Removed\n");
  CountRemoval();
}

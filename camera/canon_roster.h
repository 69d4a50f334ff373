// The plug-in's roster: attaches a supported Canon camera when the USB Kit
// reports it and forgets it when it goes. It owns the camera link state
// (camera/link_state.h) together with the handshake. It is the one file of
// camera/ above protocol/ (see camera/README.md).
#pragma once

#include "platform/usb/usb_roster.h"

class CanonRoster : public USBRoster {
 public:
  CanonRoster() = default;
  // Stops the roster here, while the callbacks below still exist: the base
  // destructor runs after this class is gone and cannot call them.
  ~CanonRoster() override;

  // 0 for a device that is not a supported camera and for a camera that was
  // attached; -1 for a recognised camera whose attach failed.
  status_t DeviceAdded(USBDevice* device) override;
  void DeviceRemoved(USBDevice* device) override;
};

// Watches the USB bus and reports devices to a subclass.
//
// Contract:
// - Start reports every device already present to DeviceAdded on the calling
//   thread before it returns; devices that come or go later are reported on the
//   roster's own looper thread.
// - The looper's lock is held around every callback, so two callbacks never
//   overlap.
// - Stop takes that lock (waiting for a running callback), reports every device
//   still held to DeviceRemoved on the calling thread, then ends the thread.
// - A device whose DeviceAdded gave non-zero is deleted at once and never
//   reported again; a kept device is deleted right after its DeviceRemoved.
// - The destructor stops a running roster. A subclass whose callbacks need its
//   own members must call Stop in its own destructor.
#pragma once

#include <memory>

#include "platform/be/support.h"
#include "platform/usb/usb_device.h"

class USBRoster {
 public:
  USBRoster();
  virtual ~USBRoster();
  USBRoster(const USBRoster&) = delete;
  USBRoster& operator=(const USBRoster&) = delete;

  virtual status_t DeviceAdded(USBDevice* device) = 0;
  virtual void DeviceRemoved(USBDevice* device) = 0;

  // Starting a running roster, or stopping a stopped one, does nothing.
  void Start();
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

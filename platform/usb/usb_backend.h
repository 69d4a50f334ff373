// The seam under the roster: where devices come from and how transfers reach
// them. The process picks one backend (the simulated bus, or libusb for real
// cameras) before any roster starts; code above the roster never knows which.
#pragma once

#include <memory>
#include <vector>

#include "platform/usb/usb_info.h"

namespace zirn::usb {

// One device as a backend sees it. Shared between the backend and the roster's
// USBDevice, so that neither outlives the other's use of it. All transfer calls
// return 0 when done and -1 when they failed; once the device is gone every call
// fails at once.
class BackendDevice {
 public:
  virtual ~BackendDevice() = default;
  virtual const DeviceInfo& Info() const = 0;
  virtual int InitCheck() = 0;                       // 0 when the device can be used
  virtual int SetConfiguration(uint8_t value) = 0;   // selects and claims interface 0
  // data holds setup.length bytes: filled for IN requests, sent for OUT ones.
  virtual int Control(const ControlSetup& setup, void* data) = 0;
  // Reads or writes exactly length bytes on the endpoint (0x80 set: IN).
  virtual int Bulk(uint8_t endpoint, void* data, uint32_t length) = 0;
  virtual bool Gone() const = 0;
};

// Receives the arrivals and departures that happen while a listener is
// registered. Calls may come from any thread, never after Stop returned.
class BackendListener {
 public:
  virtual ~BackendListener() = default;
  virtual void DeviceArrived(std::shared_ptr<BackendDevice> device) = 0;
  virtual void DeviceLeft(std::shared_ptr<BackendDevice> device) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Registers the listener and returns the devices present now. A device is
  // either in the returned list or reported to DeviceArrived later, never both.
  virtual std::vector<std::shared_ptr<BackendDevice>> Start(BackendListener* listener) = 0;
  // Unregisters the listener; when it returns, no call to it runs or follows.
  virtual void Stop(BackendListener* listener) = 0;
};

// The backend that rosters started from now on use. Without a call, the process
// uses libusb where it was built in, else an empty simulated bus.
void SetBackend(std::shared_ptr<Backend> backend);
std::shared_ptr<Backend> CurrentBackend();

}  // namespace zirn::usb

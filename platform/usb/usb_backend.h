// The seam under the roster: where devices come from and how transfers reach
// them. The process picks one backend (the simulated bus, or libusb for real
// cameras) before any roster starts; code above the roster never knows which.
#pragma once

#include <memory>
#include <vector>

#include "platform/usb/usb_info.h"

namespace zirn::usb {

// Bulk reads on one endpoint kept in flight together: each is queued at once
// and the oldest is reaped first, so the device is asked for the next one while
// the caller handles the last. Only the caller's thread uses a queue; it must
// not outlive the device it came from.
class BulkQueue {
 public:
  // Cancels every read still queued and waits until each is reaped.
  virtual ~BulkQueue() = default;
  // Queues a read of exactly length bytes into data, which stays untouched by
  // the caller until the read is reaped or cancelled. 0 when queued, -1 when
  // the read could not be queued (the device has gone, no memory).
  virtual int Submit(uint8_t* data, uint32_t length) = 0;
  // Waits for the oldest queued read: 0 when all its bytes came, -1 when it
  // failed or nothing is queued.
  virtual int Reap() = 0;
  // Cancels every read still queued and returns when none of them can touch
  // its buffer any more. Reads that completed meanwhile are dropped as well.
  virtual void Cancel() = 0;
  // Reads queued and not yet reaped or cancelled.
  virtual size_t Queued() const = 0;
};

// One device as a backend sees it. Shared between the backend and the roster's
// USBDevice, so that neither outlives the other's use of it. All transfer calls
// return 0 when done and -1 when they failed; once the device is gone every call
// fails at once.
class BackendDevice {
 public:
  virtual ~BackendDevice() = default;
  virtual const DeviceInfo& Info() const = 0;
  virtual int InitCheck() = 0;                      // 0 when the device can be used
  virtual int SetConfiguration(uint8_t value) = 0;  // selects and claims interface 0
  // data holds setup.length bytes: filled for IN requests, sent for OUT ones.
  virtual int Control(const ControlSetup& setup, void* data) = 0;
  // Reads or writes exactly length bytes on the endpoint (0x80 set: IN).
  virtual int Bulk(uint8_t endpoint, void* data, uint32_t length) = 0;
  virtual bool Gone() const = 0;
  // A queue of bulk reads on an IN endpoint. The default one runs each read
  // with Bulk when it is reaped, so nothing overlaps; backends that can keep
  // transfers in flight give their own.
  virtual std::unique_ptr<BulkQueue> OpenBulkQueue(uint8_t endpoint);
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

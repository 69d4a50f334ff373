// The simulated USB bus: a backend whose devices are plugged in and pulled out
// by code (tests, the host's --simulate), each answering transfers through the
// SimDevice interface that the simulated camera implements.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace zirn::usb {

// Given to a device when it is plugged in, so that it can pull itself out
// (fault injection). Unplug may be called from inside a transfer. The port stays
// valid for as long as the bus lives, also after the device was pulled out.
class SimPort {
 public:
  virtual ~SimPort() = default;
  virtual void Unplug() = 0;
  virtual bool Plugged() const = 0;
};

// What a simulated device answers. Calls come from any thread, one transfer at
// a time per device (the bus serialises them).
class SimDevice {
 public:
  virtual ~SimDevice() = default;
  virtual DeviceInfo Describe() const = 0;
  virtual int InitCheck() { return 0; }
  virtual int SetConfiguration(uint8_t value) { return 0; }
  // Transfers return the bytes the device moved (for IN: how many of the first
  // bytes of data it wrote; for OUT: how many it took), or -1 to stall. The bus
  // holds every device to the libusb contract: a transfer counts as done only
  // when all the bytes asked for moved; anything else fails (-1), so a reader
  // never takes bytes the device did not write for data.
  // data holds setup.length bytes: fill them for IN, read them for OUT.
  virtual int64_t Control(const ControlSetup& setup, uint8_t* data) = 0;
  // length bytes on the endpoint (0x80 set: IN).
  virtual int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) = 0;
  // Reads kept in flight (BackendDevice::OpenBulkQueue): the bus tells the
  // device of each read when the host queues it, and runs it with Bulk when the
  // host reaps it, oldest first. Every BulkQueued is matched by one later Bulk
  // of that length, unless BulkCancelled says that the reads still queued on
  // the endpoint were dropped, or the device was pulled out (Unplugged): the
  // bus then fails the reads still queued without calling the device. A device that keeps time (the paced camera)
  // learns when each read was asked for; others ignore both calls.
  virtual void BulkQueued(uint8_t endpoint, uint32_t length) {}
  virtual void BulkCancelled(uint8_t endpoint) {}
  // The bus calls Plugged when the device goes in and Unplugged once when it
  // comes out; a transfer still running in another thread must then end soon.
  virtual void Plugged(SimPort* port) {}
  virtual void Unplugged() {}
};

class SimBus : public Backend {
 public:
  static std::shared_ptr<SimBus> Create();
  ~SimBus() override = default;

  // Plugs a device in and returns its id; running rosters see it arrive.
  virtual int Plug(std::shared_ptr<SimDevice> device) = 0;
  // Pulls a device out: transfers in flight and later ones fail with -1, and
  // running rosters see it leave. Unknown or already pulled ids do nothing.
  virtual void Unplug(int id) = 0;
  virtual void UnplugAll() = 0;
  virtual bool IsPlugged(int id) const = 0;
};

}  // namespace zirn::usb

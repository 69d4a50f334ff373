// One emulated USB device on the umockdev testbed: it answers the usbfs ioctls
// that libusb issues on /dev/bus/usb/BBB/DDD by calling a simulated device.
//
// - The device is ready before it shows: its node is made, and the simulated
//   device told it is plugged in, before umockdev announces it.
// - URBs are answered at once (the simulated device is synchronous) and queued
//   per client file descriptor until that client reaps them.
// - The device node is a FIFO holding one byte while nothing is ready to reap,
//   so that libusb's poll() on it waits instead of spinning; the byte is drained
//   while a completed URB waits.
// - Unplugging fails held URBs with -ENODEV and every later ioctl with ENODEV,
//   which is what makes libusb end transfers with LIBUSB_ERROR_NO_DEVICE. A
//   URB's bytes are written only on umockdev's ioctl thread, which also copies
//   them back to the child: an unplug from the main thread makes the node
//   ready, and the child's next reap fails the held URBs there.
// - One bulk URB can be held unanswered (a transfer in flight) until the
//   device is pulled; the bulk URBs submitted behind it wait with it, so
//   queued reads complete in the order they were submitted.
#pragma once

#include <umockdev.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb/sim_bus.h"
#include "tests/usb_emul/descriptors.h"

namespace zirn::emul {

class UsbfsDevice : public usb::SimPort {
 public:
  UsbfsDevice(std::shared_ptr<usb::SimDevice> device, BusPlace place);
  ~UsbfsDevice() override;
  UsbfsDevice(const UsbfsDevice&) = delete;
  UsbfsDevice& operator=(const UsbfsDevice&) = delete;

  // Puts the device on the testbed (its node mode 0000 when denied); false with
  // a reason when umockdev refused. pauseMs holds the caller back that long once
  // the device is announced, as a loaded machine would.

  bool Add(UMockdevTestbed* testbed, bool denied, std::string* error, int pauseMs = 0);
  // Pulls the device out: main thread only.
  void Remove(UMockdevTestbed* testbed);

  void SetBusy(bool busy);
  // The bulk URB after the next `after` ones stays unanswered until the
  // device is pulled.
  void HoldNextBulk(uint32_t after = 0);
  bool HoldsBulk() const;
  // The next bulk URB moves only this many bytes (and succeeds).
  void ShortenNextBulk(uint32_t bytes);
  // The simulated device asked to be pulled out (fault injection).
  bool WantsRemoval() const { return wantsRemoval_.load(); }

  // usb::SimPort, called by the simulated device from inside a transfer.
  void Unplug() override { wantsRemoval_ = true; }
  bool Plugged() const override { return !gone_.load(); }

 private:
  struct Client {
    std::deque<UMockdevIoctlData*> done;  // completed, waiting to be reaped
    std::vector<UMockdevIoctlData*> held;
  };
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self);
  static void OnClientGone(gpointer self, GObject* client);
  void Handle(UMockdevIoctlClient* client);
  int Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  int Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, UMockdevIoctlData** handed);
  int Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  int SetConfiguration(UMockdevIoctlData* arg);
  void UpdateReady();
  void MarkGone();
  void FailHeld();
  bool MakeFifo(const std::string& node, std::string* error);

  std::shared_ptr<usb::SimDevice> device_;
  BusPlace place_;
  UMockdevIoctlBase* handler_ = nullptr;
  int fifo_ = -1;
  bool fifoFull_ = false;

  mutable std::mutex mutex_;  // everything below, and every call into device_
  std::map<UMockdevIoctlClient*, Client> clients_;
  bool busy_ = false;
  int64_t holdBulkAfter_ = -1;  // bulk URBs to let through before holding one; -1: none
  int64_t shortNextBulk_ = -1;
  std::atomic<bool> gone_{false};
  bool removed_ = false;
  std::atomic<bool> wantsRemoval_{false};
};

}  // namespace zirn::emul

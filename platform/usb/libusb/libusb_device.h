// One opened USB device of the libusb backend (see libusb_backend.h). Internal
// to the platform layer.
#pragma once

#include <libusb.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/usb/usb_backend.h"

namespace zirn::usb {

// Owns the libusb context; devices and the backend share it, so the context
// ends after the last handle was closed.
class LibusbContext {
 public:
  // Null when libusb could not start (the reason is on standard error).
  static std::shared_ptr<LibusbContext> Create();
  ~LibusbContext();
  libusb_context* Get() const { return context_; }

 private:
  explicit LibusbContext(libusb_context* context) : context_(context) {}
  libusb_context* context_;
};

// The device's place on the bus in messages: "001/004 (04a9:3055)".
std::string DeviceName(const DeviceInfo& info);

// What a device says about itself, from its cached descriptors.
DeviceInfo DescribeDevice(libusb_device* device);

class LibusbDevice : public BackendDevice {
 public:
  // Opens the device; null (after one line on standard error) when it does
  // not open.
  static std::shared_ptr<LibusbDevice> Open(std::shared_ptr<LibusbContext> context,
                                            libusb_device* device);
  ~LibusbDevice() override;

  const DeviceInfo& Info() const override { return info_; }
  int InitCheck() override;
  int SetConfiguration(uint8_t value) override;
  int Control(const ControlSetup& setup, void* data) override;
  int Bulk(uint8_t endpoint, void* data, uint32_t length) override;
  bool Gone() const override { return gone_.load(); }
  // Bulk reads kept in flight as libusb transfers submitted together; the
  // backend's event thread completes them, the caller reaps them in order.
  std::unique_ptr<BulkQueue> OpenBulkQueue(uint8_t endpoint) override;

  // The bus says the device left.
  void MarkGone() { gone_.store(true); }

 private:
  friend class LibusbBulkQueue;
  LibusbDevice(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
               DeviceInfo info);
  // Maps a libusb result of a transfer to 0 / -1, noting a device that went.
  int Finish(int result);
  // Submits the transfer and waits until it is complete: a libusb error code.
  int RunTransfer(libusb_transfer* transfer, unsigned timeoutMs);
  void ReportSetupError(const char* step, int result);

  std::shared_ptr<LibusbContext> context_;
  libusb_device_handle* handle_;
  DeviceInfo info_;
  std::atomic<bool> gone_{false};
  std::mutex configMutex_;  // guards claimed_ and the configuration calls
  bool claimed_ = false;
};

}  // namespace zirn::usb

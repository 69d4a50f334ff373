// USB captures: every control and bulk transfer written to a pcap file in the
// Linux usbmon format (link type 220), which Wireshark and tshark read.
//
// A roster that starts while ZIRN_USB_CAPTURE names a file hands one Capture
// to each of its devices; USBDevice and USBEndpoint record a submit event
// before a transfer reaches the backend and a completion event after it, so
// both backends are captured alike. Each record is flushed as it is written, so
// a process that dies mid-transfer still leaves a readable file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb/usb_info.h"

namespace zirn::usb {

// usbmon completion status of a transfer.
constexpr int kCaptureOk = 0;
constexpr int kCaptureStall = -32;     // -EPIPE: the device refused, or the transfer failed
constexpr int kCaptureGone = -19;      // -ENODEV: the device has gone
constexpr int kCaptureCancelled = -2;  // -ENOENT: the host cancelled a queued read

// usbmon transfer types.
constexpr uint8_t kCaptureControl = 2;
constexpr uint8_t kCaptureBulk = 3;

// One transfer as the capture sees it.
struct CaptureTransfer {
  uint8_t bus = 0;
  uint8_t address = 0;
  uint8_t type = kCaptureBulk;          // kCaptureControl or kCaptureBulk
  uint8_t endpoint = 0;                 // 0x80 set for IN
  const ControlSetup* setup = nullptr;  // control transfers only
  const void* data = nullptr;           // length bytes
  uint32_t length = 0;
  bool IsIn() const { return (endpoint & 0x80) != 0; }
};

class Capture {
 public:
  // The capture that ZIRN_USB_CAPTURE names, or null when the variable is unset
  // or empty, or the file cannot be opened (one line on standard error).
  static std::shared_ptr<Capture> FromEnvironment();
  // The capture into path. The first open in this process truncates the file;
  // later opens of the same path share that capture and go on appending to it.
  static std::shared_ptr<Capture> Open(const std::string& path);

  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Records the submit event and returns the URB id that Complete takes.
  // Carries the data of an OUT transfer.
  uint64_t Submit(const CaptureTransfer& transfer);
  // Records the completion event with a kCapture* status. Carries the data of a
  // successful IN transfer.
  void Complete(uint64_t urb, const CaptureTransfer& transfer, int status);

  const std::string& Path() const { return path_; }

 private:
  Capture(std::string path, std::FILE* file);
  void writeRecord(uint64_t urb, char event, const CaptureTransfer& transfer, int status,
                   bool withData);

  std::string path_;
  std::mutex mutex_;
  std::FILE* file_;
  uint64_t nextUrb_ = 1;
};

}  // namespace zirn::usb

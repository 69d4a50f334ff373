// The backend for real cameras: devices found on the USB bus through
// libusb-1.0, watched by libusb hotplug where the system has it (else by a
// rescan once a second), and transfers sent through libusb's synchronous calls.
//
// - Only devices of the accepted vendors are opened (VendorFilter below):
//   opening every device on a desktop would print a permission error for each
//   keyboard and hub. A device is reported only once libusb_open succeeded.
// - SetConfiguration selects the configuration and claims interface 0,
//   detaching a kernel driver that holds it. The claim happens there, not at
//   open: an interface belongs to a configuration. A device whose interface is
//   held by another program is therefore reported, and its SetConfiguration
//   fails with -1 after one line on standard error that names the cause.
// - Transfers move exactly the length asked for or fail; time-outs are 5 s for
//   control and 10 s for bulk transfers. Once libusb reports the device gone,
//   every later call fails at once.
// - Listener calls come from the backend's own event thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb_backend.h"

namespace zirn::usb {

constexpr uint16_t kCanonVendor = 0x04A9;
constexpr unsigned kControlTimeoutMs = 5000;
constexpr unsigned kBulkTimeoutMs = 10000;
constexpr unsigned kRescanIntervalMs = 1000;

// Which devices the backend opens. ZIRN_USB_VENDORS in the environment picks
// them: unset or empty means Canon (0x04A9) only; "any" means every device; else
// a comma-separated list of hexadecimal vendor ids ("04a9,0x1234").
struct VendorFilter {
  bool any = false;
  std::vector<uint16_t> vendors{kCanonVendor};

  bool Accepts(uint16_t vendor) const;
  // A text that does not parse gives the default filter and, in error (if not
  // null), a line that says why.
  static VendorFilter Parse(const char* text, std::string* error = nullptr);
  static VendorFilter FromEnvironment();
};

std::shared_ptr<Backend> MakeLibusbBackend();

}  // namespace zirn::usb

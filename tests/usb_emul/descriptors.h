// The bytes a USB device gives for its descriptors, and the umockdev device
// text that puts such a device on the emulated bus.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/usb/usb_info.h"

namespace zirn::emul {

// Device descriptor, then each configuration with its interfaces and endpoints,
// as a full-speed USB 1.1 device sends them.
std::vector<uint8_t> DescriptorBytes(const usb::DeviceInfo& info);

// Where a device sits on the emulated bus.
struct BusPlace {
  unsigned bus = 1;
  unsigned address = 2;
  std::string sysfsPath() const;  // "/devices/pci0000:00/0000:00:1d.0/usb1/1-1"
  std::string devNode() const;    // "/dev/bus/usb/001/002"
};

// The text for umockdev_testbed_add_from_string. The device starts
// unconfigured, so that the host's SetConfiguration reaches the device. It
// names the node (DEVNAME) but leaves making it to the caller.
std::string DeviceText(const usb::DeviceInfo& info, const BusPlace& place);

}  // namespace zirn::emul

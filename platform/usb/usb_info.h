// What a USB device says about itself: identifiers and the configuration tree.
// Both backends describe their devices this way; the roster builds its
// USBDevice / USBConfiguration / USBInterface / USBEndpoint objects from it.
#pragma once

#include <cstdint>
#include <vector>

namespace zirn::usb {

constexpr uint8_t kTransferControl = 0;
constexpr uint8_t kTransferBulk = 2;
constexpr uint8_t kTransferInterrupt = 3;

struct EndpointInfo {
  uint8_t address = 0;     // endpoint number, 0x80 set for IN
  uint8_t attributes = 0;  // transfer type in bits 0-1 (kTransfer*)
  uint16_t maxPacketSize = 64;
  uint8_t interval = 0;
};

struct InterfaceInfo {
  uint8_t number = 0;
  uint8_t alternate = 0;
  uint8_t interfaceClass = 0xFF;
  uint8_t interfaceSubClass = 0;
  uint8_t interfaceProtocol = 0;
  std::vector<EndpointInfo> endpoints;
};

struct ConfigurationInfo {
  uint8_t value = 1;  // bConfigurationValue
  std::vector<InterfaceInfo> interfaces;
};

struct DeviceInfo {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t bcdDevice = 0x0001;
  uint8_t bus = 1;  // where the device sits, for captures and messages
  uint8_t address = 0;
  std::vector<ConfigurationInfo> configurations;
};

// The eight setup bytes of a control transfer, in host order.
struct ControlSetup {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
  bool IsIn() const { return (requestType & 0x80) != 0; }
};

}  // namespace zirn::usb

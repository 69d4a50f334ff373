// The USB device objects that a roster hands to its DeviceAdded / DeviceRemoved.
// The roster owns them: a USBDevice lives from its report to DeviceAdded until
// right after DeviceRemoved returned (or at once after a refusal), and takes its
// configurations, interfaces and endpoints with it. Every transfer returns 0 when
// done and -1 when it failed; on a device that has gone it fails at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/be/support.h"
#include "platform/usb/usb_info.h"

namespace zirn::usb {
class BackendDevice;
class Capture;
}  // namespace zirn::usb

class USBDevice;
class USBInterface;

class USBEndpoint {
 public:
  USBEndpoint(USBInterface* interface, const zirn::usb::EndpointInfo& info);
  uint8_t Address() const { return info_.address; }
  bool IsInput() const { return (info_.address & 0x80) != 0; }
  bool IsBulk() const { return (info_.attributes & 3) == zirn::usb::kTransferBulk; }
  uint16_t MaxPacketSize() const { return info_.maxPacketSize; }
  USBInterface* Interface() const { return interface_; }

  // Reads (IN endpoint) or writes (OUT endpoint) exactly length bytes.
  // 0 when all of them moved, -1 otherwise; never a byte count.
  int BulkTransfer(void* data, uint32_t length) const;

 private:
  USBInterface* interface_;
  zirn::usb::EndpointInfo info_;
};

class USBInterface {
 public:
  USBInterface(USBDevice* device, const zirn::usb::InterfaceInfo& info);
  uint8_t Index() const { return info_.number; }
  uint32_t CountEndpoints() const { return static_cast<uint32_t>(endpoints_.size()); }
  // Null when there is no such endpoint.
  const USBEndpoint* EndpointAt(uint32_t index) const;
  USBDevice* Device() const { return device_; }

 private:
  USBDevice* device_;
  zirn::usb::InterfaceInfo info_;
  std::vector<std::unique_ptr<USBEndpoint>> endpoints_;
};

class USBConfiguration {
 public:
  USBConfiguration(USBDevice* device, const zirn::usb::ConfigurationInfo& info);
  uint8_t Value() const { return info_.value; }
  uint32_t CountInterfaces() const { return static_cast<uint32_t>(interfaces_.size()); }
  // Null when there is no such interface.
  const USBInterface* InterfaceAt(uint32_t index) const;
  USBDevice* Device() const { return device_; }

 private:
  USBDevice* device_;
  zirn::usb::ConfigurationInfo info_;
  std::vector<std::unique_ptr<USBInterface>> interfaces_;
};

class USBDevice {
 public:
  USBDevice(std::shared_ptr<zirn::usb::BackendDevice> backend,
            std::shared_ptr<zirn::usb::Capture> capture);
  ~USBDevice();
  USBDevice(const USBDevice&) = delete;
  USBDevice& operator=(const USBDevice&) = delete;

  status_t InitCheck() const;
  uint16_t VendorID() const;
  uint16_t ProductID() const;
  uint32_t CountConfigurations() const { return static_cast<uint32_t>(configurations_.size()); }
  // Null when there is no such configuration.
  const USBConfiguration* ConfigurationAt(uint32_t index) const;
  // 0 when the device took the configuration; from then on it is active.
  status_t SetConfiguration(const USBConfiguration* configuration);
  // Null until a configuration was set.
  const USBConfiguration* ActiveConfiguration() const;

  // A control transfer on endpoint 0. length bytes of data are read into
  // (request type bit 7 set) or sent from data. 0 or -1.
  int ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                      uint16_t length, void* data) const;

  // The backend's device, for the roster and the platform's own code.
  const std::shared_ptr<zirn::usb::BackendDevice>& Backend() const { return backend_; }

 private:
  friend class USBEndpoint;
  friend class USBBulkReader;
  std::shared_ptr<zirn::usb::BackendDevice> backend_;
  std::shared_ptr<zirn::usb::Capture> capture_;
  std::vector<std::unique_ptr<USBConfiguration>> configurations_;
  const USBConfiguration* active_ = nullptr;
};

/*
 * Builds the tree of configurations, interfaces and endpoints from the description a backend
 * device gives, and sends transfers to that device. Bulk, control and configuration calls share
 * one path: check the arguments, describe the transfer for the capture, then run it through a
 * helper that reports the outcome. Children keep plain pointers to their parents, and an endpoint
 * reaches the backend through its interface's device, so nothing in the tree may be used once the
 * device is deleted.
 */
#include "platform/usb/usb_device.h"

#include "platform/usb/capture.h"
#include "platform/usb/usb_backend.h"

using zirn::usb::BackendDevice;
using zirn::usb::Capture;
using zirn::usb::CaptureTransfer;

namespace {

// The standard request that selects a configuration, as it goes on the bus.
constexpr uint8_t kRequestSetConfiguration = 0x09;

// Runs one transfer on a device that may go at any moment: fails at once when it
// has gone, folds every failure into -1, and records the submit and completion
// events in the capture when there is one. A transfer that fails because the
// device went away meanwhile is recorded as such.
template <typename Run>
int runTransfer(const BackendDevice* backend, Capture* capture, const CaptureTransfer& transfer,
                Run run) {
  uint64_t urb = capture != nullptr ? capture->Submit(transfer) : 0;
  int result = -1;
  // Stays gone unless the outcome shows otherwise: a failed run with Gone() still false becomes a
  // stall, while a device lost before or during the transfer keeps this value.
  int status = zirn::usb::kCaptureGone;
  if (backend != nullptr && !backend->Gone()) {
    result = run() == 0 ? 0 : -1;
    if (result == 0) {
      status = zirn::usb::kCaptureOk;
    } else if (!backend->Gone()) {
      status = zirn::usb::kCaptureStall;
    }
  }
  // Also reached when run was never called, so a transfer refused because the device had gone
  // still gets a completion for its submit.
  if (capture != nullptr) capture->Complete(urb, transfer, status);
  return result;
}

// Stores the data pointer, not the bytes: for an IN transfer the buffer is still unfilled at
// Submit and holds what was read by Complete. It must stay valid until runTransfer returns.
CaptureTransfer describe(const BackendDevice* backend, uint8_t type, uint8_t endpoint,
                         const void* data, uint32_t length) {
  CaptureTransfer transfer;
  if (backend != nullptr) {
    transfer.bus = backend->Info().bus;
    transfer.address = backend->Info().address;
  }
  transfer.type = type;
  transfer.endpoint = endpoint;
  transfer.data = data;
  transfer.length = length;
  return transfer;
}

}  // namespace

USBEndpoint::USBEndpoint(USBInterface* interface, const zirn::usb::EndpointInfo& info)
    : interface_(interface), info_(info) {}

int USBEndpoint::BulkTransfer(void* data, uint32_t length) const {
  // Null is accepted only with length 0. A call refused here leaves no trace in the capture.
  if (data == nullptr && length != 0) return -1;
  const USBDevice* device = interface_->Device();
  const BackendDevice* backend = device->backend_.get();
  CaptureTransfer transfer =
      describe(backend, zirn::usb::kCaptureBulk, info_.address, data, length);
  return runTransfer(backend, device->capture_.get(), transfer,
                     [&] { return device->backend_->Bulk(info_.address, data, length); });
}

USBInterface::USBInterface(USBDevice* device, const zirn::usb::InterfaceInfo& info)
    : device_(device), info_(info) {
  for (const auto& endpoint : info_.endpoints) {
    // Each endpoint is its own allocation, so pointers from EndpointAt do not depend on where the
    // vector keeps its elements.
    endpoints_.push_back(std::make_unique<USBEndpoint>(this, endpoint));
  }
}

const USBEndpoint* USBInterface::EndpointAt(uint32_t index) const {
  return index < endpoints_.size() ? endpoints_[index].get() : nullptr;
}

USBConfiguration::USBConfiguration(USBDevice* device, const zirn::usb::ConfigurationInfo& info)
    : device_(device), info_(info) {
  for (const auto& interface : info_.interfaces) {
    interfaces_.push_back(std::make_unique<USBInterface>(device, interface));
  }
}

const USBInterface* USBConfiguration::InterfaceAt(uint32_t index) const {
  return index < interfaces_.size() ? interfaces_[index].get() : nullptr;
}

USBDevice::USBDevice(std::shared_ptr<BackendDevice> backend, std::shared_ptr<Capture> capture)
    : backend_(std::move(backend)), capture_(std::move(capture)) {
  // Without a backend the tree stays empty, the ids read 0 and InitCheck fails.
  if (backend_ == nullptr) return;
  for (const auto& configuration : backend_->Info().configurations) {
    configurations_.push_back(std::make_unique<USBConfiguration>(this, configuration));
  }
}

USBDevice::~USBDevice() = default;

status_t USBDevice::InitCheck() const {
  if (backend_ == nullptr || backend_->Gone()) return B_ERROR;
  return backend_->InitCheck() == 0 ? B_OK : B_ERROR;
}

uint16_t USBDevice::VendorID() const { return backend_ ? backend_->Info().vendor : 0; }

uint16_t USBDevice::ProductID() const { return backend_ ? backend_->Info().product : 0; }

const USBConfiguration* USBDevice::ConfigurationAt(uint32_t index) const {
  return index < configurations_.size() ? configurations_[index].get() : nullptr;
}

status_t USBDevice::SetConfiguration(const USBConfiguration* configuration) {
  bool ours = false;
  // Compares addresses, not values: a configuration of another device is refused even if its
  // Value() is the same, and so is null, which keeps the dereferences below valid.
  for (const auto& candidate : configurations_) ours = ours || candidate.get() == configuration;
  if (!ours) return B_ERROR;

  // Captured as the SET_CONFIGURATION request that selecting it sends.
  zirn::usb::ControlSetup setup;
  setup.request = kRequestSetConfiguration;
  setup.value = configuration->Value();
  CaptureTransfer transfer = describe(backend_.get(), zirn::usb::kCaptureControl, 0x00, nullptr, 0);
  // Points at a local, which outlives both capture calls because runTransfer finishes before this
  // function returns.
  transfer.setup = &setup;
  int result = runTransfer(backend_.get(), capture_.get(), transfer,
                           [&] { return backend_->SetConfiguration(configuration->Value()); });
  if (result != 0) return B_ERROR;
  // Set only after success, so a failed request leaves the earlier active configuration recorded.
  active_ = configuration;
  return B_OK;
}

const USBConfiguration* USBDevice::ActiveConfiguration() const { return active_; }

int USBDevice::ControlTransfer(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                               uint16_t length, void* data) const {
  if (data == nullptr && length != 0) return -1;
  zirn::usb::ControlSetup setup;
  setup.requestType = requestType;
  setup.request = request;
  setup.value = value;
  setup.index = index;
  setup.length = length;
  // Endpoint 0 either way, with only the direction bit differing: requestType 0xC0 gives 0x80,
  // 0x40 gives 0x00.
  uint8_t endpoint = setup.IsIn() ? 0x80 : 0x00;
  CaptureTransfer transfer =
      describe(backend_.get(), zirn::usb::kCaptureControl, endpoint, data, length);
  transfer.setup = &setup;
  return runTransfer(backend_.get(), capture_.get(), transfer,
                     [&] { return backend_->Control(setup, data); });
}

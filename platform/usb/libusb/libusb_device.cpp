#include "platform/usb/libusb/libusb_device.h"

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/usb/libusb/libusb_backend.h"

namespace zirn::usb {

std::shared_ptr<LibusbContext> LibusbContext::Create() {
  libusb_context* context = nullptr;
  int result = libusb_init(&context);
  if (result != 0) {
    std::fprintf(stderr, "zirn USB: libusb does not start: %s\n", libusb_strerror(result));
    return nullptr;
  }
  return std::shared_ptr<LibusbContext>(new LibusbContext(context));
}

LibusbContext::~LibusbContext() { libusb_exit(context_); }

std::string DeviceName(const DeviceInfo& info) {
  char text[32];
  std::snprintf(text, sizeof text, "%03u/%03u (%04x:%04x)", info.bus, info.address, info.vendor,
                info.product);
  return text;
}

namespace {

InterfaceInfo DescribeInterface(const libusb_interface_descriptor& alt) {
  InterfaceInfo info;
  info.number = alt.bInterfaceNumber;
  info.alternate = alt.bAlternateSetting;
  info.interfaceClass = alt.bInterfaceClass;
  info.interfaceSubClass = alt.bInterfaceSubClass;
  info.interfaceProtocol = alt.bInterfaceProtocol;
  for (int e = 0; e < alt.bNumEndpoints; ++e) {
    const libusb_endpoint_descriptor& ep = alt.endpoint[e];
    info.endpoints.push_back(
        {ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize, ep.bInterval});
  }
  return info;
}

}  // namespace

// Every alternate setting of every interface becomes one InterfaceInfo, in
// descriptor order, so interface 0 setting 0 comes first.
DeviceInfo DescribeDevice(libusb_device* device) {
  DeviceInfo info;
  libusb_device_descriptor descriptor{};
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return info;
  info.vendor = descriptor.idVendor;
  info.product = descriptor.idProduct;
  info.bcdDevice = descriptor.bcdDevice;
  info.bus = libusb_get_bus_number(device);
  info.address = libusb_get_device_address(device);
  for (uint8_t c = 0; c < descriptor.bNumConfigurations; ++c) {
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_config_descriptor(device, c, &config) != 0) continue;
    ConfigurationInfo configuration;
    configuration.value = config->bConfigurationValue;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& interface = config->interface[i];
      for (int a = 0; a < interface.num_altsetting; ++a)
        configuration.interfaces.push_back(DescribeInterface(interface.altsetting[a]));
    }
    libusb_free_config_descriptor(config);
    info.configurations.push_back(std::move(configuration));
  }
  return info;
}

// What gives access: the udev rule, unless it is installed already (by the
// package, or by hand), in which case the seat or the group is what is missing.
namespace {

const char* AccessFix() {
  for (const char* rule :
       {"/etc/udev/rules.d/70-zirn.rules", "/run/udev/rules.d/70-zirn.rules",
        "/usr/lib/udev/rules.d/70-zirn.rules", "/lib/udev/rules.d/70-zirn.rules"}) {
    if (access(rule, R_OK) == 0)
      return "the udev rule is installed: log in at the machine's seat, or add your user to the "
             "plugdev group and log in again";
  }
  return "install the udev rule packaging/70-zirn.rules into /etc/udev/rules.d, or add your "
         "user to the plugdev group";
}

}  // namespace

std::shared_ptr<LibusbDevice> LibusbDevice::Open(std::shared_ptr<LibusbContext> context,
                                                 libusb_device* device) {
  DeviceInfo info = DescribeDevice(device);
  libusb_device_handle* handle = nullptr;
  int result = libusb_open(device, &handle);
  if (result == LIBUSB_ERROR_ACCESS) {
    std::fprintf(stderr,
                 "zirn USB: no permission to open USB device %s: %s, then plug the camera "
                 "in again\n",
                 DeviceName(info).c_str(), AccessFix());
    return nullptr;
  }
  if (result != 0) {
    std::fprintf(stderr, "zirn USB: cannot open USB device %s: %s\n", DeviceName(info).c_str(),
                 libusb_strerror(result));
    return nullptr;
  }
  return std::shared_ptr<LibusbDevice>(new LibusbDevice(std::move(context), handle, info));
}

LibusbDevice::LibusbDevice(std::shared_ptr<LibusbContext> context, libusb_device_handle* handle,
                           DeviceInfo info)
    : context_(std::move(context)), handle_(handle), info_(std::move(info)) {}

LibusbDevice::~LibusbDevice() {
  if (claimed_ && !Gone()) libusb_release_interface(handle_, 0);
  libusb_close(handle_);
}

int LibusbDevice::InitCheck() { return Gone() ? -1 : 0; }

void LibusbDevice::ReportSetupError(const char* step, int result) {
  std::string name = DeviceName(info_);
  if (result == LIBUSB_ERROR_NO_DEVICE) {
    MarkGone();
  } else if (result == LIBUSB_ERROR_BUSY) {
    std::fprintf(stderr,
                 "zirn USB: USB device %s is in use by another program (the file manager's or "
                 "the desktop's camera service may have taken the camera)\n",
                 name.c_str());
  } else if (result == LIBUSB_ERROR_ACCESS) {
    std::fprintf(stderr, "zirn USB: no permission to %s on USB device %s: %s\n", step, name.c_str(),
                 AccessFix());
  } else {
    std::fprintf(stderr, "zirn USB: cannot %s on USB device %s: %s\n", step, name.c_str(),
                 libusb_strerror(result));
  }
}

int LibusbDevice::SetConfiguration(uint8_t value) {
  std::lock_guard<std::mutex> lock(configMutex_);
  if (Gone()) return -1;
  if (claimed_) {
    libusb_release_interface(handle_, 0);
    claimed_ = false;
  }
  // Not every system can detach kernel drivers; without it the claim decides.
  libusb_set_auto_detach_kernel_driver(handle_, 1);
  int current = -1;
  // Setting the configuration that is already active would reset the device.
  if (libusb_get_configuration(handle_, &current) != 0 || current != value) {
    int result = libusb_set_configuration(handle_, value);
    if (result != 0) {
      ReportSetupError("select the configuration", result);
      return -1;
    }
  }
  int result = libusb_claim_interface(handle_, 0);
  if (result != 0) {
    ReportSetupError("claim interface 0", result);
    return -1;
  }
  claimed_ = true;
  return 0;
}

int LibusbDevice::Finish(int result) {
  if (result == LIBUSB_ERROR_NO_DEVICE) MarkGone();
  return result == 0 ? 0 : -1;
}

namespace {

// A transfer's completion, handed from libusb's event thread (the backend's)
// to the thread that waits for it.
struct Completion {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
};

void LIBUSB_CALL OnTransferDone(libusb_transfer* transfer) {
  auto* completion = static_cast<Completion*>(transfer->user_data);
  std::lock_guard<std::mutex> lock(completion->mutex);
  completion->finished = true;
  completion->done.notify_one();
}

// What a finished transfer comes to, as a libusb error code (0 when done).
int ResultOf(const libusb_transfer& transfer) {
  switch (transfer.status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
      return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
      return LIBUSB_ERROR_OVERFLOW;
    default:
      return LIBUSB_ERROR_IO;
  }
}

}  // namespace

// Submits a filled transfer and waits for libusb's event thread to complete
// it (libusb ends it with a time-out status when the device does not answer).
// The wait is on our own lock, so the transfer is released only after its
// completion was handed over: libusb's synchronous calls, used while another
// thread handles the events, read their completion flag without one.
int LibusbDevice::RunTransfer(libusb_transfer* transfer, unsigned timeoutMs) {
  Completion completion;
  transfer->user_data = &completion;
  transfer->callback = OnTransferDone;
  int result = libusb_submit_transfer(transfer);
  if (result != 0) return result;
  std::unique_lock<std::mutex> lock(completion.mutex);
  // A margin past libusb's own time-out; should the events stop being
  // handled, the transfer is cancelled, and its cancellation waited for.
  if (!completion.done.wait_for(lock, std::chrono::milliseconds(timeoutMs + 2000),
                                [&] { return completion.finished; })) {
    lock.unlock();
    libusb_cancel_transfer(transfer);
    lock.lock();
    completion.done.wait(lock, [&] { return completion.finished; });
  }
  return ResultOf(*transfer);
}

int LibusbDevice::Control(const ControlSetup& setup, void* data) {
  if (Gone() || (data == nullptr && setup.length != 0)) return -1;
  // The setup packet comes first in the transfer's buffer, the data behind it.
  std::vector<unsigned char> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.length);
  libusb_fill_control_setup(buffer.data(), setup.requestType, setup.request, setup.value,
                            setup.index, setup.length);
  const bool in = (setup.requestType & LIBUSB_ENDPOINT_IN) != 0;
  if (!in && setup.length != 0)
    std::memcpy(buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, data, setup.length);
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) return -1;
  libusb_fill_control_transfer(transfer, handle_, buffer.data(), nullptr, nullptr,
                               kControlTimeoutMs);
  int result = RunTransfer(transfer, kControlTimeoutMs);
  const int moved = transfer->actual_length;
  libusb_free_transfer(transfer);
  if (result != 0) return Finish(result);
  if (in && moved > 0)
    std::memcpy(data, buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, static_cast<size_t>(moved));
  return moved == setup.length ? 0 : -1;
}

int LibusbDevice::Bulk(uint8_t endpoint, void* data, uint32_t length) {
  if (Gone() || (data == nullptr && length != 0) || length > INT_MAX) return -1;
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  if (transfer == nullptr) return -1;
  libusb_fill_bulk_transfer(transfer, handle_, endpoint, static_cast<unsigned char*>(data),
                            static_cast<int>(length), nullptr, nullptr, kBulkTimeoutMs);
  int result = RunTransfer(transfer, kBulkTimeoutMs);
  const int moved = transfer->actual_length;
  libusb_free_transfer(transfer);
  if (result != 0) return Finish(result);
  return static_cast<uint32_t>(moved) == length ? 0 : -1;
}

// The reads of one queue, each a libusb transfer with its own completion.
// Every transfer submitted is waited for (reaped, or cancelled and then waited
// for) before it is freed, so libusb's event thread never touches a freed
// transfer or buffer.
class LibusbBulkQueue : public BulkQueue {
 public:
  LibusbBulkQueue(LibusbDevice* device, uint8_t endpoint) : device_(device), endpoint_(endpoint) {}
  ~LibusbBulkQueue() override { Cancel(); }

  int Submit(uint8_t* data, uint32_t length) override {
    if (device_->Gone() || (data == nullptr && length != 0) || length > INT_MAX) return -1;
    auto read = std::make_unique<Read>();
    read->transfer = libusb_alloc_transfer(0);
    if (read->transfer == nullptr) return -1;
    read->length = length;
    libusb_fill_bulk_transfer(read->transfer, device_->handle_, endpoint_, data,
                              static_cast<int>(length), OnTransferDone, &read->completion,
                              kBulkTimeoutMs);
    const int result = libusb_submit_transfer(read->transfer);
    if (result != 0) {
      libusb_free_transfer(read->transfer);
      device_->Finish(result);
      return -1;
    }
    reads_.push_back(std::move(read));
    return 0;
  }

  int Reap() override {
    if (reads_.empty()) return -1;
    std::unique_ptr<Read> read = std::move(reads_.front());
    reads_.pop_front();
    // As for a single transfer: a margin past libusb's own time-out, then a
    // cancellation whose completion is waited for.
    if (!read->Wait(std::chrono::milliseconds(kBulkTimeoutMs + 2000))) {
      libusb_cancel_transfer(read->transfer);
      read->Wait();
    }
    const int result = ResultOf(*read->transfer);
    const int moved = read->transfer->actual_length;
    libusb_free_transfer(read->transfer);
    if (result != 0) return device_->Finish(result);
    return static_cast<uint32_t>(moved) == read->length ? 0 : -1;
  }

  void Cancel() override {
    for (auto& read : reads_) libusb_cancel_transfer(read->transfer);
    for (auto& read : reads_) {
      read->Wait();
      libusb_free_transfer(read->transfer);
    }
    reads_.clear();
  }

  size_t Queued() const override { return reads_.size(); }

 private:
  struct Read {
    libusb_transfer* transfer = nullptr;
    uint32_t length = 0;
    Completion completion;
    bool Wait(std::chrono::milliseconds limit) {
      std::unique_lock<std::mutex> lock(completion.mutex);
      return completion.done.wait_for(lock, limit, [&] { return completion.finished; });
    }
    void Wait() {
      std::unique_lock<std::mutex> lock(completion.mutex);
      completion.done.wait(lock, [&] { return completion.finished; });
    }
  };
  LibusbDevice* device_;
  uint8_t endpoint_;
  std::deque<std::unique_ptr<Read>> reads_;
};

std::unique_ptr<BulkQueue> LibusbDevice::OpenBulkQueue(uint8_t endpoint) {
  return std::make_unique<LibusbBulkQueue>(this, endpoint);
}

}  // namespace zirn::usb

/*
 * Keeps one process-wide backend behind a mutex and builds it on first request, and supplies the
 * bulk queue for devices that cannot overlap transfers. That queue only remembers buffers at
 * Submit; the transfer itself runs inside Reap, through the device's own Bulk.
 */
#include "platform/usb/usb_backend.h"

#include <deque>
#include <mutex>

#include "platform/usb/sim_bus.h"

#ifdef ZIRN_HAVE_LIBUSB
#include "platform/usb/libusb/libusb_backend.h"
#endif

namespace zirn::usb {
namespace {

std::mutex& backendMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Backend>& backendSlot() {
  // The pointer is never deleted, so no static destructor tears the backend down while something
  // else still uses it at exit.
  static std::shared_ptr<Backend>* slot = new std::shared_ptr<Backend>;  // kept until exit
  return *slot;
}

std::shared_ptr<Backend> makeDefaultBackend() {
#ifdef ZIRN_HAVE_LIBUSB
  if (auto backend = MakeLibusbBackend()) return backend;
#endif
  return SimBus::Create();
}

// Reads run one at a time, each when it is reaped.
class SerialBulkQueue : public BulkQueue {
 public:
  SerialBulkQueue(BackendDevice* device, uint8_t endpoint) : device_(device), endpoint_(endpoint) {}
  int Submit(uint8_t* data, uint32_t length) override {
    if (device_->Gone() || (data == nullptr && length != 0)) return -1;
    reads_.push_back({data, length});
    return 0;
  }
  int Reap() override {
    if (reads_.empty()) return -1;
    // Popped before the transfer, so a failed read leaves the queue too and the next Reap moves on
    // to the one behind it.
    Read read = reads_.front();
    reads_.pop_front();
    return device_->Bulk(endpoint_, read.data, read.length) == 0 ? 0 : -1;
  }
  void Cancel() override { reads_.clear(); }
  size_t Queued() const override { return reads_.size(); }

 private:
  struct Read {
    uint8_t* data;
    uint32_t length;
  };
  BackendDevice* device_;
  uint8_t endpoint_;
  std::deque<Read> reads_;
};

}  // namespace

std::unique_ptr<BulkQueue> BackendDevice::OpenBulkQueue(uint8_t endpoint) {
  return std::make_unique<SerialBulkQueue>(this, endpoint);
}

void SetBackend(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(backendMutex());
  backendSlot() = std::move(backend);
}

std::shared_ptr<Backend> CurrentBackend() {
  std::lock_guard lock(backendMutex());
  auto& slot = backendSlot();
  // Also taken after SetBackend(nullptr), which thus brings the default back.
  if (slot == nullptr) slot = makeDefaultBackend();
  return slot;
}

}  // namespace zirn::usb

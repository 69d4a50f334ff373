/*
 * Tells whether a USB device with one of the given vendor and product pairs is present, joining
 * the devices the backend lists at the start with those that arrive later. ModelUsbIds makes the
 * pairs; FindCameraOnBus registers an ArrivalListener, checks the list, then waits on the listener
 * in slices.
 */
#include "host/session/camera_on_bus.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/usb/usb_backend.h"

namespace zirn::host {
namespace {

using Ids = std::vector<std::pair<uint16_t, uint16_t>>;

bool Wanted(const Ids& ids, const usb::BackendDevice& device) {
  const usb::DeviceInfo& info = device.Info();
  return std::find(ids.begin(), ids.end(), std::make_pair(info.vendor, info.product)) != ids.end();
}

// Hears of the devices that arrive while it is registered.
class ArrivalListener : public usb::BackendListener {
 public:
  explicit ArrivalListener(const Ids& ids) : ids_(ids) {}
  void DeviceArrived(std::shared_ptr<usb::BackendDevice> device) override {
    if (!Wanted(ids_, *device)) return;
    std::lock_guard<std::mutex> hold(mutex_);
    // Set under the mutex and never cleared, so an arrival between two waits is not lost: the next
    // Found returns at once.
    found_ = true;
    arrived_.notify_all();
  }
  void DeviceLeft(std::shared_ptr<usb::BackendDevice>) override {}
  // True once a wanted device arrived, waiting at most `slice` for one.
  bool Found(std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> hold(mutex_);
    return arrived_.wait_for(hold, slice, [this] { return found_; });
  }

 private:
  // A reference, so the pairs must outlive the listener.
  const Ids& ids_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  bool found_ = false;
};

}  // namespace

Ids ModelUsbIds(const Plugin& plugin) {
  Ids ids;
  if (plugin.getModelUsbId == nullptr) return ids;
  std::vector<std::string> models;
  plugin.getSupportedCameras(&models);
  for (int32_t i = 0; i < static_cast<int32_t>(models.size()); ++i) {
    uint16_t vendor = 0, product = 0;
    // Models without an identity are left out, so a position in ids is not a model index.
    if (plugin.getModelUsbId(i, &vendor, &product) == 1) ids.emplace_back(vendor, product);
  }
  return ids;
}

BusCamera FindCameraOnBus(const Ids& ids, std::chrono::milliseconds bound,
                          const std::function<bool()>& stop) {
  std::shared_ptr<usb::Backend> backend = usb::CurrentBackend();
  if (ids.empty() || !backend) return BusCamera::kUnknown;
  ArrivalListener listener(ids);
  bool found = false;
  for (const auto& device : backend->Start(&listener)) found = found || Wanted(ids, *device);
  const auto until = std::chrono::steady_clock::now() + bound;
  // A zero bound skips the loop and a negative one never meets the time check. The clock is read
  // between slices: a bound of 250 ms ends after about 300.
  while (!found && bound.count() != 0) {
    if (stop && stop()) break;
    if (bound.count() > 0 && std::chrono::steady_clock::now() >= until) break;
    found = listener.Found(kWaitSlice);
  }
  // The listener is a local, so it has to be unregistered before this function returns.
  backend->Stop(&listener);
  return found ? BusCamera::kPresent : BusCamera::kAbsent;
}

}  // namespace zirn::host

#include "platform/usb/sim_bus.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

namespace zirn::usb {
namespace {

constexpr uint8_t kSimBusNumber = 1;
constexpr uint8_t kFirstAddress = 2;  // address 1 belongs to the root hub
constexpr uint8_t kLastAddress = 127;

class SimBusImpl;

// The port a device is plugged into. The bus keeps every port it handed out
// for as long as it lives, so a device that asks its port after it was pulled
// out (or pulls itself out late, from a thread of its own) reaches no freed
// memory.
class Port : public SimPort {
 public:
  Port(std::weak_ptr<SimBusImpl> bus, int id) : bus_(std::move(bus)), id_(id) {}
  void Unplug() override;
  bool Plugged() const override { return !gone_.load(); }
  void markGone() { gone_.store(true); }

 private:
  std::weak_ptr<SimBusImpl> bus_;
  int id_;
  std::atomic<bool> gone_{false};
};

// One plugged device as the roster sees it. Transfers run one at a time
// (transferMutex_); pulling the device out never takes that lock, so a paced
// transfer is told to stop (SimDevice::Unplugged) rather than waited for.
class SimBackendDevice : public BackendDevice {
 public:
  SimBackendDevice(std::shared_ptr<SimDevice> device, DeviceInfo info, std::shared_ptr<Port> port)
      : device_(std::move(device)), info_(std::move(info)), port_(std::move(port)) {}

  const DeviceInfo& Info() const override { return info_; }
  bool Gone() const override { return !port_->Plugged(); }

  int InitCheck() override {
    return serialised([&] { return device_->InitCheck() == 0; });
  }
  int SetConfiguration(uint8_t value) override {
    return serialised([&] { return device_->SetConfiguration(value) == 0; });
  }
  int Control(const ControlSetup& setup, void* data) override {
    if (data == nullptr && setup.length != 0) return -1;
    return serialised([&] {
      return device_->Control(setup, static_cast<uint8_t*>(data)) == int64_t{setup.length};
    });
  }
  int Bulk(uint8_t endpoint, void* data, uint32_t length) override {
    if (data == nullptr && length != 0) return -1;
    return serialised([&] {
      return device_->Bulk(endpoint, static_cast<uint8_t*>(data), length) == int64_t{length};
    });
  }

  std::unique_ptr<BulkQueue> OpenBulkQueue(uint8_t endpoint) override;

  SimDevice& device() { return *device_; }
  Port& port() { return *port_; }

 private:
  // Runs a call that says whether it was done in full. A call that the device
  // finished after it went counts as failed: its data may be cut short.
  template <typename Call>
  int serialised(Call call) {
    if (Gone()) return -1;
    std::lock_guard lock(transferMutex_);
    if (Gone()) return -1;
    bool done = call();
    if (Gone()) return -1;
    return done ? 0 : -1;
  }

  std::shared_ptr<SimDevice> device_;
  DeviceInfo info_;
  std::shared_ptr<Port> port_;
  std::mutex transferMutex_;
};

// Queued reads as the bus sees them: the device hears of each when it is
// queued and answers it when it is reaped, one transfer at a time as always.
// A device pulled out fails every read still queued (Bulk fails once it is gone).
class SimBulkQueue : public BulkQueue {
 public:
  SimBulkQueue(SimBackendDevice* device, uint8_t endpoint) : device_(device), endpoint_(endpoint) {}
  ~SimBulkQueue() override { Cancel(); }
  int Submit(uint8_t* data, uint32_t length) override {
    if (device_->Gone() || (data == nullptr && length != 0)) return -1;
    device_->device().BulkQueued(endpoint_, length);
    reads_.push_back({data, length});
    return 0;
  }
  int Reap() override {
    if (reads_.empty()) return -1;
    Read read = reads_.front();
    reads_.pop_front();
    return device_->Bulk(endpoint_, read.data, read.length);
  }
  void Cancel() override {
    if (reads_.empty()) return;
    reads_.clear();
    device_->device().BulkCancelled(endpoint_);
  }
  size_t Queued() const override { return reads_.size(); }

 private:
  struct Read {
    uint8_t* data;
    uint32_t length;
  };
  SimBackendDevice* device_;
  uint8_t endpoint_;
  std::deque<Read> reads_;
};

std::unique_ptr<BulkQueue> SimBackendDevice::OpenBulkQueue(uint8_t endpoint) {
  return std::make_unique<SimBulkQueue>(this, endpoint);
}

class SimBusImpl : public SimBus, public std::enable_shared_from_this<SimBusImpl> {
 public:
  int Plug(std::shared_ptr<SimDevice> device) override;
  void Unplug(int id) override;
  void UnplugAll() override;
  bool IsPlugged(int id) const override;
  std::vector<std::shared_ptr<BackendDevice>> Start(BackendListener* listener) override;
  void Stop(BackendListener* listener) override;

 private:
  uint8_t freeAddress() const;
  template <typename Notify>
  void notify(Notify call);

  // Held across a change of the device set and its report to the listeners, so
  // that listeners see arrivals and departures in the order they happened and a
  // device is either in Start's list or reported later. Recursive, so that a
  // device that pulls itself out from its Unplugged() does not deadlock.
  std::recursive_mutex orderMutex_;
  mutable std::mutex stateMutex_;  // guards the members below, held only briefly
  std::map<int, std::shared_ptr<SimBackendDevice>> plugged_;
  std::vector<BackendListener*> listeners_;
  std::vector<std::shared_ptr<Port>> ports_;  // every port handed out
  int nextId_ = 1;
};

void Port::Unplug() {
  if (auto bus = bus_.lock()) {
    bus->Unplug(id_);
  } else {
    markGone();
  }
}

uint8_t SimBusImpl::freeAddress() const {
  for (unsigned address = kFirstAddress; address <= kLastAddress; ++address) {
    bool used = std::any_of(plugged_.begin(), plugged_.end(), [&](const auto& entry) {
      return entry.second->Info().address == address;
    });
    if (!used) return static_cast<uint8_t>(address);
  }
  return 0;
}

template <typename Notify>
void SimBusImpl::notify(Notify call) {
  std::vector<BackendListener*> listeners;
  {
    std::lock_guard lock(stateMutex_);
    listeners = listeners_;
  }
  for (BackendListener* listener : listeners) call(listener);
}

int SimBusImpl::Plug(std::shared_ptr<SimDevice> device) {
  if (device == nullptr) return -1;
  DeviceInfo info = device->Describe();
  std::lock_guard order(orderMutex_);
  std::shared_ptr<SimBackendDevice> entry;
  int id;
  {
    std::lock_guard lock(stateMutex_);
    uint8_t address = freeAddress();
    if (address == 0) return -1;
    id = nextId_++;
    info.bus = kSimBusNumber;
    info.address = address;
    auto port = std::make_shared<Port>(weak_from_this(), id);
    ports_.push_back(port);
    entry = std::make_shared<SimBackendDevice>(device, std::move(info), port);
    plugged_[id] = entry;
  }
  device->Plugged(&entry->port());
  notify([&](BackendListener* listener) { listener->DeviceArrived(entry); });
  return id;
}

void SimBusImpl::Unplug(int id) {
  std::lock_guard order(orderMutex_);
  std::shared_ptr<SimBackendDevice> entry;
  {
    std::lock_guard lock(stateMutex_);
    auto found = plugged_.find(id);
    if (found == plugged_.end()) return;
    entry = found->second;
    plugged_.erase(found);
    entry->port().markGone();  // from here on every transfer fails
  }
  entry->device().Unplugged();
  notify([&](BackendListener* listener) { listener->DeviceLeft(entry); });
}

void SimBusImpl::UnplugAll() {
  std::vector<int> ids;
  {
    std::lock_guard lock(stateMutex_);
    for (const auto& entry : plugged_) ids.push_back(entry.first);
  }
  for (int id : ids) Unplug(id);
}

bool SimBusImpl::IsPlugged(int id) const {
  std::lock_guard lock(stateMutex_);
  return plugged_.count(id) != 0;
}

std::vector<std::shared_ptr<BackendDevice>> SimBusImpl::Start(BackendListener* listener) {
  std::lock_guard order(orderMutex_);
  std::lock_guard lock(stateMutex_);
  if (listener != nullptr &&
      std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    listeners_.push_back(listener);
  }
  std::vector<std::shared_ptr<BackendDevice>> present;
  for (const auto& entry : plugged_) present.push_back(entry.second);
  return present;
}

void SimBusImpl::Stop(BackendListener* listener) {
  // Taking the order lock waits for a report that is running in another thread.
  std::lock_guard order(orderMutex_);
  std::lock_guard lock(stateMutex_);
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

}  // namespace

std::shared_ptr<SimBus> SimBus::Create() { return std::make_shared<SimBusImpl>(); }

}  // namespace zirn::usb

// A tiny simulated device and a recording roster for the USB tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_roster.h"

namespace zirn::usb::test {

// Long enough that only a deadlock or a lost event reaches it.
constexpr auto kPatience = std::chrono::seconds(10);

// A one-shot gate that threads wait on until it opens.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return open_; });
  }
  bool isOpen() {
    std::lock_guard lock(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Answers control IN requests with bytes counting up from the request code, takes
// bulk transfers, and lets a test step in at each call. Bulk IN data counts up
// from the endpoint number.
class FakeDevice : public SimDevice {
 public:
  explicit FakeDevice(uint16_t vendor, uint16_t product = 0x3041) {
    info_.vendor = vendor;
    info_.product = product;
    ConfigurationInfo configuration;
    configuration.value = 1;
    InterfaceInfo interface;
    interface.endpoints.push_back({0x81, kTransferBulk, 64, 0});
    interface.endpoints.push_back({0x02, kTransferBulk, 64, 0});
    interface.endpoints.push_back({0x83, kTransferInterrupt, 8, 10});
    configuration.interfaces.push_back(interface);
    info_.configurations.push_back(configuration);
  }
  ~FakeDevice() override {
    if (destroyed) destroyed->store(true);
  }

  DeviceInfo Describe() const override { return info_; }
  int InitCheck() override { return initResult; }
  int SetConfiguration(uint8_t value) override {
    configured.push_back(value);
    return value == 1 ? 0 : -1;
  }
  // The hooks answer 0 (done in full) or -1; a hook may also give a byte count.
  int64_t Control(const ControlSetup& setup, uint8_t* data) override {
    transfers.fetch_add(1);
    if (setup.IsIn()) {
      for (uint16_t i = 0; i < setup.length; ++i) data[i] = static_cast<uint8_t>(setup.request + i);
    } else {
      std::lock_guard lock(mutex_);
      sent.assign(data, data + setup.length);
    }
    int64_t result = onControl ? onControl(setup) : 0;
    return result == 0 ? int64_t{setup.length} : result;
  }
  int64_t Bulk(uint8_t endpoint, uint8_t* data, uint32_t length) override {
    transfers.fetch_add(1);
    int overlapping = inBulk.fetch_add(1) + 1;
    int best = maxInBulk.load();
    while (overlapping > best && !maxInBulk.compare_exchange_weak(best, overlapping)) {}
    if (endpoint & 0x80) {
      for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>((endpoint & 0x0F) + i);
    }
    int64_t result = onBulk ? onBulk(endpoint, length) : 0;
    inBulk.fetch_sub(1);
    return result == 0 ? int64_t{length} : result;
  }
  void Plugged(SimPort* p) override { port = p; }
  void Unplugged() override {
    unplugs.fetch_add(1);
    unplugged.open();
  }

  std::vector<uint8_t> lastSent() {
    std::lock_guard lock(mutex_);
    return sent;
  }

  // Set before plugging; read by the bus's threads.
  int initResult = 0;
  std::function<int64_t(const ControlSetup&)> onControl;
  std::function<int64_t(uint8_t, uint32_t)> onBulk;
  std::shared_ptr<std::atomic<bool>> destroyed;

  SimPort* port = nullptr;
  std::vector<uint8_t> configured;
  std::atomic<int> transfers{0};
  std::atomic<int> unplugs{0};
  std::atomic<int> inBulk{0};
  std::atomic<int> maxInBulk{0};
  Gate unplugged;

 private:
  DeviceInfo info_;
  std::mutex mutex_;
  std::vector<uint8_t> sent;
};

// What a roster callback saw.
struct Call {
  bool added;
  uint16_t vendor;
  std::thread::id thread;
  USBDevice* device;
};

// Records its callbacks and checks that none overlaps another. Hooks run inside
// the callbacks; a DeviceAdded hook gives the result.
class RecordingRoster : public USBRoster {
 public:
  ~RecordingRoster() override { Stop(); }

  status_t DeviceAdded(USBDevice* device) override {
    enter();
    status_t result = onAdded ? onAdded(device) : B_OK;
    record(Call{true, device->VendorID(), std::this_thread::get_id(), device});
    leave();
    return result;
  }
  void DeviceRemoved(USBDevice* device) override {
    enter();
    if (onRemoved) onRemoved(device);
    record(Call{false, device->VendorID(), std::this_thread::get_id(), device});
    leave();
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits until count calls have been recorded.
  bool waitForCalls(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return calls_.size() >= count; });
  }
  size_t count(bool added) {
    size_t n = 0;
    for (const Call& call : calls()) n += call.added == added ? 1 : 0;
    return n;
  }

  std::function<status_t(USBDevice*)> onAdded;
  std::function<void(USBDevice*)> onRemoved;
  std::atomic<bool> overlapped{false};

 private:
  void enter() {
    if (active_.fetch_add(1) != 0) overlapped.store(true);
  }
  void leave() { active_.fetch_sub(1); }
  void record(const Call& call) {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    changed_.notify_all();
  }

  std::atomic<int> active_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

// Each test gets a fresh simulated bus as the process's backend.
class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus = SimBus::Create();
    SetBackend(bus);
  }
  void TearDown() override { SetBackend(nullptr); }

  std::shared_ptr<SimBus> bus;
};

}  // namespace zirn::usb::test

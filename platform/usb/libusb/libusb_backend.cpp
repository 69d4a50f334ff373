/*
 * Finds USB devices of the accepted vendors through libusb, opens them and reports their coming
 * and going to registered listeners. The first listener's Start scans the bus and starts an event
 * thread; the last Stop ends that thread and empties the device tables. Hotplug callbacks fill a
 * queue that the thread drains, and without hotplug the thread rescans the bus instead; both paths
 * end in Arrive and Leave. The same thread runs libusb's event handling, on which transfers of the
 * opened devices depend. Where both locks are held, mutex_ is taken before queueMutex_.
 */
#include "platform/usb/libusb/libusb_backend.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/usb/libusb/libusb_device.h"

namespace zirn::usb {

bool VendorFilter::Accepts(uint16_t vendor) const {
  return any || std::find(vendors.begin(), vendors.end(), vendor) != vendors.end();
}

VendorFilter VendorFilter::Parse(const char* text, std::string* error) {
  VendorFilter filter;
  if (text == nullptr || *text == '\0') return filter;
  std::string all(text);
  if (all == "any") {
    filter.any = true;
    return filter;
  }
  // A given list replaces the default vendor rather than adding to it.
  filter.vendors.clear();
  size_t start = 0;
  // The bound is <= so that a trailing comma yields an empty last word, which is rejected: "04a9,"
  // has size 5 and its second word starts at 5. For "04a9,0x1234" the words start at 0 and 5, then
  // start becomes 12 and the loop ends.
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string word = all.substr(start, end - start);
    char* rest = nullptr;
    unsigned long value = std::strtoul(word.c_str(), &rest, 16);
    // strtoul takes an optional 0x prefix, stops at the first character it cannot use, and would
    // accept a sign and wrap the value. An empty word would otherwise pass as vendor 0.
    if (word.empty() || *rest != '\0' || value > 0xFFFF || word[0] == '-' || word[0] == '+') {
      if (error)
        *error = "zirn USB: ZIRN_USB_VENDORS=\"" + all +
                 "\" is not a list of "
                 "hexadecimal vendor ids or \"any\"; using 04a9 (Canon)";
      // One bad word discards the whole list, including the ids already parsed.
      return VendorFilter{};
    }
    filter.vendors.push_back(static_cast<uint16_t>(value));
    start = end + 1;
  }
  return filter;
}

VendorFilter VendorFilter::FromEnvironment() {
  std::string error;
  VendorFilter filter = Parse(std::getenv("ZIRN_USB_VENDORS"), &error);
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return filter;
}

namespace {

// Keeps a reference on a libusb_device while the backend knows it.
struct DeviceRef {
  // The reference also keeps the address from being reused for another device while it serves as a
  // key in opened_ or refused_.
  libusb_device* device = nullptr;
  explicit DeviceRef(libusb_device* d) : device(libusb_ref_device(d)) {}
  DeviceRef(const DeviceRef&) = delete;
  DeviceRef& operator=(const DeviceRef&) = delete;
  ~DeviceRef() { libusb_unref_device(device); }
};

struct HotplugEvent {
  bool arrived;
  std::shared_ptr<DeviceRef> device;
};

class LibusbBackend : public Backend {
 public:
  ~LibusbBackend() override;
  std::vector<std::shared_ptr<BackendDevice>> Start(BackendListener* listener) override;
  void Stop(BackendListener* listener) override;

 private:
  bool Activate();
  void Deactivate();
  void EventLoop();
  void Rescan();
  void HandleQueuedEvents();
  void Arrive(libusb_device* device);
  void Leave(libusb_device* device);
  static int LIBUSB_CALL OnHotplug(libusb_context*, libusb_device* device,
                                   libusb_hotplug_event event, void* self);

  // Declared first, so it is released after the device tables and the queue below. It outlives
  // Deactivate, and the next Activate uses it again.
  std::shared_ptr<LibusbContext> context_;
  VendorFilter filter_;
  bool hotplug_ = false;
  libusb_hotplug_callback_handle hotplugHandle_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};

  // Guards the listeners and the device tables. Held while a listener is
  // called, so that Stop waits for a call under way.
  std::mutex mutex_;
  std::vector<BackendListener*> listeners_;
  // Devices that opened, and devices that did not (tried once per arrival).
  std::map<libusb_device*, std::pair<std::shared_ptr<DeviceRef>, std::shared_ptr<LibusbDevice>>>
      opened_;
  std::map<libusb_device*, std::shared_ptr<DeviceRef>> refused_;

  std::mutex queueMutex_;  // hotplug events waiting for the event thread
  std::deque<HotplugEvent> queue_;
};

LibusbBackend::~LibusbBackend() {
  std::unique_lock<std::mutex> lock(mutex_);
  // A listener still registered means the event thread is running, and a joinable std::thread must
  // not be destroyed. The lock is dropped first because Deactivate takes mutex_ itself and joins a
  // thread that may be waiting for it.
  if (!listeners_.empty()) {
    listeners_.clear();
    lock.unlock();
    Deactivate();
  }
}

// The hotplug callback may call almost nothing of libusb: it only queues.
int LIBUSB_CALL LibusbBackend::OnHotplug(libusb_context*, libusb_device* device,
                                         libusb_hotplug_event event, void* self) {
  auto* backend = static_cast<LibusbBackend*>(self);
  std::lock_guard<std::mutex> lock(backend->queueMutex_);
  backend->queue_.push_back(
      {event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, std::make_shared<DeviceRef>(device)});
  // Zero keeps the callback registered; libusb removes it on a return of 1.
  return 0;
}

// Called with mutex_ held, for the first listener: starts libusb if needed,
// watches the bus and opens the devices present.
bool LibusbBackend::Activate() {
  if (!context_) context_ = LibusbContext::Create();
  if (!context_) return false;
  filter_ = VendorFilter::FromEnvironment();
  stopping_ = false;
  // ZIRN_USB_HOTPLUG=0 watches the bus by rescanning, as on systems without hotplug.
  const char* hotplug = std::getenv("ZIRN_USB_HOTPLUG");
  hotplug_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 &&
             !(hotplug && std::string(hotplug) == "0");
  if (hotplug_) {
    // libusb can match one vendor or any. The default filter asks for 0x04A9 alone; a list of two
    // ids asks for any, and Arrive sorts out the rest.
    int vendor = (filter_.any || filter_.vendors.size() != 1) ? LIBUSB_HOTPLUG_MATCH_ANY
                                                              : filter_.vendors[0];
    auto events = static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                    LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    // When registration fails, hotplug_ turns false and EventLoop falls back to rescanning.
    hotplug_ =
        libusb_hotplug_register_callback(context_->Get(), events, LIBUSB_HOTPLUG_NO_FLAGS, vendor,
                                         LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         &OnHotplug, this, &hotplugHandle_) == LIBUSB_SUCCESS;
  }
  // Scanning after registration leaves no gap in which an arrival goes unseen. A device that is
  // both scanned and queued is skipped by Arrive the second time.
  Rescan();
  thread_ = std::thread([this] { EventLoop(); });
  return true;
}

// Called without mutex_, after the last listener went: ends the event thread
// and forgets the devices (the rosters hold theirs as long as they need).
void LibusbBackend::Deactivate() {
  stopping_ = true;
  // Wakes the thread from its wait, so the join need not sit out the rest of the time slice.
  libusb_interrupt_event_handler(context_->Get());
  if (thread_.joinable()) thread_.join();
  if (hotplug_) libusb_hotplug_deregister_callback(context_->Get(), hotplugHandle_);
  std::lock_guard<std::mutex> lock(mutex_);
  opened_.clear();
  refused_.clear();
  std::lock_guard<std::mutex> queueLock(queueMutex_);
  queue_.clear();
}

std::vector<std::shared_ptr<BackendDevice>> LibusbBackend::Start(BackendListener* listener) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) {
    // If libusb does not start, the listener stays unregistered and the result is empty, so a
    // later Start tries again.
    if (listeners_.empty() && !Activate()) return {};
    listeners_.push_back(listener);
  }
  std::vector<std::shared_ptr<BackendDevice>> present;
  // mutex_ has been held since before the listener was added, so a device is either in this list
  // or reported to the listener later.
  for (auto& [key, entry] : opened_) present.push_back(entry.second);
  return present;
}

void LibusbBackend::Stop(BackendListener* listener) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto found = std::find(listeners_.begin(), listeners_.end(), listener);
  if (found == listeners_.end()) return;
  listeners_.erase(found);
  if (!listeners_.empty()) return;
  lock.unlock();
  Deactivate();
}

// Transfers complete inside the libusb call below, so a listener that waited for one while being
// called from this thread would hold up its completion. Nor may a listener call Start or Stop from
// a report: mutex_ is already held and is not recursive.
void LibusbBackend::EventLoop() {
  auto nextScan = std::chrono::steady_clock::now();
  while (!stopping_) {
    // At most 100 ms pass here without an event before stopping_ and the rescan time are looked at
    // again.
    timeval slice{0, 100 * 1000};
    libusb_handle_events_timeout_completed(context_->Get(), &slice, nullptr);
    HandleQueuedEvents();
    if (!hotplug_ && std::chrono::steady_clock::now() >= nextScan) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Checked again because Deactivate may have begun while this thread waited for mutex_.
      if (!stopping_) Rescan();
      nextScan = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRescanIntervalMs);
    }
  }
}

void LibusbBackend::HandleQueuedEvents() {
  for (;;) {
    HotplugEvent event;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      if (queue_.empty()) return;
      // The event leaves the queue before mutex_ is taken, so OnHotplug never waits for a listener
      // call.
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    if (event.arrived) {
      Arrive(event.device->device);
    } else {
      Leave(event.device->device);
    }
  }
}

// With mutex_ held: compares the bus with what is known, opening new devices
// and letting go of vanished ones.
void LibusbBackend::Rescan() {
  libusb_device** list = nullptr;
  ssize_t count = libusb_get_device_list(context_->Get(), &list);
  // A failed listing leaves the tables alone; treating it as an empty bus would report every
  // device as gone.
  if (count < 0) return;
  std::vector<libusb_device*> now(list, list + count);
  // Collected first, because Leave erases from the maps being walked here.
  std::vector<libusb_device*> vanished;
  for (auto& [device, entry] : opened_)
    if (std::find(now.begin(), now.end(), device) == now.end()) vanished.push_back(device);
  for (auto& [device, entry] : refused_)
    if (std::find(now.begin(), now.end(), device) == now.end()) vanished.push_back(device);
  for (libusb_device* device : vanished) Leave(device);
  for (libusb_device* device : now) Arrive(device);
  // The 1 drops the list's own references; devices that were kept have theirs through DeviceRef.
  libusb_free_device_list(list, 1);
}

// With mutex_ held.
void LibusbBackend::Arrive(libusb_device* device) {
  if (opened_.count(device) || refused_.count(device)) return;
  libusb_device_descriptor descriptor{};
  // A device that fails here or is filtered out enters neither table, so a rescan looks at it
  // again.
  if (libusb_get_device_descriptor(device, &descriptor) != 0) return;
  if (!filter_.Accepts(descriptor.idVendor)) return;
  auto ref = std::make_shared<DeviceRef>(device);
  std::shared_ptr<LibusbDevice> opened = LibusbDevice::Open(context_, device);
  if (!opened) {
    // Remembering the failure keeps each rescan from trying again and printing the same error,
    // until the device leaves the bus.
    refused_.emplace(device, ref);
    return;
  }
  opened_.emplace(device, std::make_pair(ref, opened));
  // Listeners exist only once Start registered one; the first scan of Start
  // hands its devices back as the result instead.
  for (BackendListener* listener : listeners_) listener->DeviceArrived(opened);
}

// With mutex_ held.
void LibusbBackend::Leave(libusb_device* device) {
  // Listeners never heard of a refused device, so it goes without a report.
  refused_.erase(device);
  auto found = opened_.find(device);
  if (found == opened_.end()) return;
  std::shared_ptr<LibusbDevice> gone = found->second.second;
  opened_.erase(found);
  // Marked before the report, so listeners already see Gone() as true and new transfers fail at
  // once.
  gone->MarkGone();
  for (BackendListener* listener : listeners_) listener->DeviceLeft(gone);
}

}  // namespace

std::shared_ptr<Backend> MakeLibusbBackend() { return std::make_shared<LibusbBackend>(); }

}  // namespace zirn::usb

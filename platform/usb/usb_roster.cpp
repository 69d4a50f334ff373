#include "platform/usb/usb_roster.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/usb/capture.h"
#include "platform/usb/usb_backend.h"

using zirn::usb::BackendDevice;

// The running state of a roster: the backend it listens to, the devices it
// holds, and its looper thread with the event queue that the backend's
// listener calls feed.
//
// Locks, always taken in this order:
//   looperLock_  held around every callback and by Start / Stop while they
//                report; recursive, so a callback may call Stop.
//   stateMutex_  running / stopping flags; held only briefly.
//   queueMutex_  the event queue; the backend's listener calls take only this
//                one, so they never wait for a callback.
class USBRoster::Impl : public zirn::usb::BackendListener {
 public:
  explicit Impl(USBRoster* owner) : owner_(owner) {}

  void start();
  // Reports the devices still held to DeviceRemoved when withCallbacks is set;
  // otherwise (the roster's destructor) just deletes them.
  void stop(bool withCallbacks);
  // Joins the thread of a run that was stopped from one of its own callbacks.
  void joinLooper();

  void DeviceArrived(std::shared_ptr<BackendDevice> device) override { push(true, device); }
  void DeviceLeft(std::shared_ptr<BackendDevice> device) override { push(false, device); }

 private:
  struct Event {
    bool arrived;
    std::shared_ptr<BackendDevice> device;
  };
  struct Held {
    std::shared_ptr<BackendDevice> backend;
    std::unique_ptr<USBDevice> device;
  };

  void push(bool arrived, std::shared_ptr<BackendDevice> device);
  void run(uint64_t generation);
  void report(const std::shared_ptr<BackendDevice>& backend, uint64_t generation);
  void release(const std::shared_ptr<BackendDevice>& backend);
  void removeAll(bool withCallbacks);
  bool stopping(uint64_t generation);

  // Marks the thread that runs a callback, for as long as it runs.
  class InCallback {
   public:
    explicit InCallback(Impl* impl)
        : impl_(impl), outer_(impl->callbackThread_.exchange(std::this_thread::get_id())) {}
    ~InCallback() { impl_->callbackThread_.store(outer_); }

   private:
    Impl* impl_;
    std::thread::id outer_;
  };
  status_t added(USBDevice* device) {
    InCallback mark(this);
    return owner_->DeviceAdded(device);
  }
  void removed(USBDevice* device) {
    InCallback mark(this);
    owner_->DeviceRemoved(device);
  }

  USBRoster* owner_;
  std::recursive_mutex looperLock_;
  std::atomic<std::thread::id> callbackThread_{};

  std::mutex stateMutex_;
  std::condition_variable stateChanged_;
  bool running_ = false;
  bool stopping_ = false;
  uint64_t generation_ = 0;  // counts the starts, so a stale looper can tell it is one
  std::thread looper_;

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Event> queue_;
  bool quit_ = false;

  // Set by start and used under looperLock_ until stop.
  std::shared_ptr<zirn::usb::Backend> backend_;
  std::shared_ptr<zirn::usb::Capture> capture_;
  std::vector<Held> held_;
  bool released_ = false;  // stop has removed the held devices of this run
};

void USBRoster::Impl::push(bool arrived, std::shared_ptr<BackendDevice> device) {
  {
    std::lock_guard lock(queueMutex_);
    if (quit_) return;
    queue_.push_back(Event{arrived, std::move(device)});
  }
  queueChanged_.notify_one();
}

bool USBRoster::Impl::stopping(uint64_t generation) {
  std::lock_guard lock(stateMutex_);
  return stopping_ || !running_ || generation != generation_;
}

void USBRoster::Impl::start() {
  std::unique_lock state(stateMutex_);
  if (running_ || stopping_) return;
  if (looper_.joinable()) {
    // The thread of an earlier run that was stopped from one of its own
    // callbacks; it has left its loop or is about to.
    if (looper_.get_id() == std::this_thread::get_id()) return;
    std::thread old = std::move(looper_);
    state.unlock();
    old.join();
    state.lock();
    if (running_ || stopping_) return;
  }
  running_ = true;
  uint64_t generation = ++generation_;
  state.unlock();

  std::lock_guard looper(looperLock_);
  if (stopping(generation)) return;  // stopped by another thread before it began
  released_ = false;
  backend_ = zirn::usb::CurrentBackend();
  capture_ = zirn::usb::Capture::FromEnvironment();
  {
    std::lock_guard lock(queueMutex_);
    quit_ = false;
    queue_.clear();
  }
  std::vector<std::shared_ptr<BackendDevice>> present;
  if (backend_ != nullptr) present = backend_->Start(this);
  for (auto& device : present) {
    if (stopping(generation)) break;
    report(device, generation);
    device.reset();  // a refused device goes now, not when Start returns
  }
  // The looper begins once the present devices are reported; events that came
  // meanwhile wait in the queue. A callback above may have stopped the roster.
  state.lock();
  if (running_ && !stopping_ && generation == generation_) {
    looper_ = std::thread([this, generation] { run(generation); });
  }
}

void USBRoster::Impl::run(uint64_t generation) {
  for (;;) {
    Event event;
    {
      std::unique_lock lock(queueMutex_);
      queueChanged_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (quit_) return;
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    std::lock_guard looper(looperLock_);
    // Stop may have run while this thread waited for the lock.
    if (stopping(generation)) return;
    if (event.arrived) {
      report(event.device, generation);
    } else {
      release(event.device);
    }
  }
}

// Called with looperLock_ held.
void USBRoster::Impl::report(const std::shared_ptr<BackendDevice>& backend, uint64_t generation) {
  if (backend == nullptr || backend->Gone()) return;  // its departure is already queued
  for (const Held& held : held_) {
    if (held.backend == backend) return;
  }
  auto device = std::make_unique<USBDevice>(backend, capture_);
  if (added(device.get()) != B_OK) return;  // refused: deleted here
  if (released_) {
    // The callback itself stopped the roster, which has already reported the
    // devices it held; this one was kept, so it is reported removed as well.
    // (A Stop on another thread waits for this callback and removes it then.)
    removed(device.get());
    return;
  }
  held_.push_back(Held{backend, std::move(device)});
}

// Called with looperLock_ held. A device that was refused, or was never
// reported, is not held and its departure is ignored.
void USBRoster::Impl::release(const std::shared_ptr<BackendDevice>& backend) {
  auto found = std::find_if(held_.begin(), held_.end(),
                            [&](const Held& held) { return held.backend == backend; });
  if (found == held_.end()) return;
  std::unique_ptr<USBDevice> device = std::move(found->device);
  held_.erase(found);
  removed(device.get());
}

void USBRoster::Impl::removeAll(bool withCallbacks) {
  // Taken one at a time, so that a callback that looks at the roster sees only
  // the devices not yet removed.
  while (!held_.empty()) {
    std::unique_ptr<USBDevice> device = std::move(held_.back().device);
    held_.pop_back();
    if (withCallbacks) removed(device.get());
  }
}

void USBRoster::Impl::stop(bool withCallbacks) {
  {
    std::unique_lock state(stateMutex_);
    if (!running_) return;
    if (stopping_) {
      // Another thread is stopping the roster. Wait for it to finish, unless
      // this is a callback, which that thread may be waiting for.
      if (callbackThread_.load() != std::this_thread::get_id()) {
        stateChanged_.wait(state, [&] { return !stopping_; });
      }
      return;
    }
    stopping_ = true;
  }
  // Unregistered first, so that nothing new arrives; a listener call that runs
  // now only queues, and the queue is dropped below.
  std::shared_ptr<zirn::usb::Backend> backend;
  {
    std::lock_guard looper(looperLock_);
    backend = backend_;
  }
  if (backend != nullptr) backend->Stop(this);

  std::thread looper;
  {
    std::lock_guard looper_lock(looperLock_);  // waits for a running callback
    {
      // Events still queued are dropped: the devices they name were never
      // reported (arrivals) or are reported removed just below (departures).
      std::lock_guard lock(queueMutex_);
      quit_ = true;
      queue_.clear();
    }
    queueChanged_.notify_all();
    removeAll(withCallbacks);
    released_ = true;
    backend_.reset();
    capture_.reset();
  }
  {
    std::lock_guard state(stateMutex_);
    if (looper_.joinable() && looper_.get_id() != std::this_thread::get_id()) {
      looper = std::move(looper_);
    }
  }
  if (looper.joinable()) looper.join();
  {
    std::lock_guard state(stateMutex_);
    running_ = false;
    stopping_ = false;
  }
  stateChanged_.notify_all();
}

void USBRoster::Impl::joinLooper() {
  std::thread looper;
  {
    std::lock_guard state(stateMutex_);
    looper = std::move(looper_);
  }
  if (!looper.joinable()) return;
  if (looper.get_id() == std::this_thread::get_id()) {
    looper.detach();  // a roster deleted from its own callback; nothing to wait for
  } else {
    looper.join();
  }
}

USBRoster::USBRoster() : impl_(std::make_unique<Impl>(this)) {}

// By the time this runs, the subclass's part of the object is gone and its
// callbacks with it; calling DeviceRemoved here would reach a pure virtual
// function. A roster that is still running is therefore stopped without
// callbacks: the thread ends and the devices are deleted unreported. A subclass
// that needs DeviceRemoved for every device calls Stop in its own destructor.
USBRoster::~USBRoster() {
  impl_->stop(false);
  impl_->joinLooper();
}

void USBRoster::Start() { impl_->start(); }

void USBRoster::Stop() { impl_->stop(true); }

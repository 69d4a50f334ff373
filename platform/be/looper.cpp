/*
 * Posts go through enqueue() into a deque that loop() drains on the looper's own thread.
 * queueMutex_ guards the queue, the state and the record of who is waiting; joinMutex_ guards
 * starting and joining the thread. MessageReceived runs under lock_ with queueMutex_ released, so
 * posts can still come in while a message is handled.
 */
#include "platform/be/looper.h"

#include <chrono>
#include <new>
#include <system_error>

namespace {
// How long the looper thread keeps looking at an empty queue before it sleeps.
constexpr auto kBurstWait = std::chrono::microseconds(50);
}  // namespace

BLooper::BLooper(const char* name) {
  try {
    name_ = name != nullptr ? name : "";
  } catch (const std::bad_alloc&) {}
}

BLooper::~BLooper() {
  Quit();
  std::lock_guard<std::mutex> join(joinMutex_);
  if (thread_.joinable() && onLooperThread()) {
    // Deleted from its own thread: nothing can wait for it, so let it go.
    thread_.detach();
  }
}

status_t BLooper::Run() {
  std::lock_guard<std::mutex> join(joinMutex_);
  // loop() begins by locking queueMutex_, so the new thread waits until state_ is kRunning.
  // Otherwise it could find an empty queue in a looper not yet running, and end at once.
  std::lock_guard<std::mutex> guard(queueMutex_);
  if (state_ != State::kNew) {
    return B_NOT_ALLOWED;
  }
  try {
    thread_ = std::thread(&BLooper::loop, this);
  } catch (const std::system_error&) {
    return B_ERROR;
  }
  looperThread_.store(thread_.get_id());
  state_ = State::kRunning;
  return B_OK;
}

void BLooper::Quit() {
  {
    std::lock_guard<std::mutex> guard(queueMutex_);
    if (state_ == State::kRunning) {
      state_ = State::kQuitting;
    } else if (state_ == State::kNew) {
      // No thread was started, so there is nothing to drain; a later Run() then gives
      // B_NOT_ALLOWED.
      state_ = State::kDone;
    }
  }
  wake_.notify_all();
  room_.notify_all();
  if (onLooperThread()) {
    return;
  }
  // queueMutex_ must be free by now, as loop() needs it to finish the queue. A second caller waits
  // here, then finds nothing to join.
  std::lock_guard<std::mutex> join(joinMutex_);
  if (thread_.joinable()) {
    thread_.join();
  }
}

bool BLooper::IsRunning() const {
  std::lock_guard<std::mutex> guard(queueMutex_);
  return state_ == State::kRunning;
}

bool BLooper::onLooperThread() const { return looperThread_.load() == std::this_thread::get_id(); }

status_t BLooper::PostMessage(const BMessage* message) {
  if (message == nullptr) {
    return B_BAD_VALUE;
  }
  std::unique_ptr<BMessage> copy(new (std::nothrow) BMessage(*message));
  // A copy that ran out of memory does not throw; only InitCheck() tells.
  if (copy == nullptr || copy->InitCheck() != B_OK) {
    return B_NO_MEMORY;
  }
  return enqueue(std::move(copy));
}

status_t BLooper::PostMessage(uint32_t what) {
  std::unique_ptr<BMessage> message(new (std::nothrow) BMessage(what));
  if (message == nullptr) {
    return B_NO_MEMORY;
  }
  return enqueue(std::move(message));
}

status_t BLooper::enqueue(std::unique_ptr<BMessage> message) {
  bool wake;
  {
    std::unique_lock<std::mutex> guard(queueMutex_);
    if (!onLooperThread()) {
      ++postersWaiting_;
      room_.wait(guard,
                 [this] { return queue_.size() < kQueueCapacity || state_ != State::kRunning; });
      --postersWaiting_;
    }
    if (state_ != State::kRunning) {
      return B_BAD_PORT_ID;
    }
    try {
      queue_.push_back(std::move(message));
    } catch (const std::bad_alloc&) {
      return B_NO_MEMORY;
    }
    queued_.store(queue_.size(), std::memory_order_release);
    // Read under the mutex: a looper that is not asleep checks the queue before it sleeps, so it
    // needs no notification.
    wake = looperSleeping_;
  }
  if (wake) wake_.notify_one();
  return B_OK;
}

void BLooper::awaitBurst() const {
  const auto until = std::chrono::steady_clock::now() + kBurstWait;
  while (queued_.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
}

void BLooper::MessageReceived(BMessage*) {}

void BLooper::loop() {
  for (;;) {
    std::unique_ptr<BMessage> message;
    bool roomWanted;
    {
      std::unique_lock<std::mutex> guard(queueMutex_);
      if (queue_.empty() && state_ == State::kRunning) {
        // Unlocked so that posts can get in meanwhile; the wait below checks queue and state
        // afresh.
        guard.unlock();
        awaitBurst();
        guard.lock();
      }
      looperSleeping_ = true;
      wake_.wait(guard, [this] { return !queue_.empty() || state_ != State::kRunning; });
      looperSleeping_ = false;
      // An empty queue here means the looper is no longer running. While it quits, queued messages
      // still come first.
      if (queue_.empty()) {
        state_ = State::kDone;
        return;
      }
      message = std::move(queue_.front());
      queue_.pop_front();
      queued_.store(queue_.size(), std::memory_order_release);
      roomWanted = postersWaiting_ > 0;
    }
    if (roomWanted) room_.notify_one();
    lock_.Lock();
    MessageReceived(message.get());
    lock_.Unlock();
  }
}

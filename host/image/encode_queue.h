// A thread of its own for the work that can wait while the camera is read:
// encoding and writing PNG files. Jobs run one at a time in the order posted;
// at most a few wait, so that memory stays bounded whatever the card holds
// (Post waits for room). The thread never takes SIGINT: Ctrl-C is handled on
// the thread that talks to the camera.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zirn::host {

class EncodeQueue {
 public:
  explicit EncodeQueue(size_t maxWaiting = 4);
  ~EncodeQueue();  // runs every job posted, then ends the thread
  EncodeQueue(const EncodeQueue&) = delete;
  EncodeQueue& operator=(const EncodeQueue&) = delete;

  // Queues the job; waits while maxWaiting jobs are waiting already.
  void Post(std::function<void()> job);
  // Returns once every job posted so far has run.
  void Wait();

 private:
  void loop();

  const size_t maxWaiting_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;  // a job is under way
  bool stopping_ = false;
  std::thread thread_;
};

// What jobs hand back to the thread that posted them, taken in posting order.
template <typename T>
class Mailbox {
 public:
  void Put(T item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(std::move(item));
  }
  std::deque<T> TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::deque<T> out;
    out.swap(items_);
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<T> items_;
};

}  // namespace zirn::host

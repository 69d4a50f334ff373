/*
 * One worker thread takes jobs from a deque and runs them outside the lock. Post, Wait and the
 * worker share one mutex and one condition variable, so notify_all wakes all of them and each
 * rechecks its own predicate.
 */
#include "host/image/encode_queue.h"

#include <signal.h>

namespace zirn::host {

// Zero becomes 1: with a limit of 0, Post's test for room could not hold and it would wait
// forever.
EncodeQueue::EncodeQueue(size_t maxWaiting) : maxWaiting_(maxWaiting == 0 ? 1 : maxWaiting) {
  // The new thread inherits the signal mask: SIGINT blocked there only.
  sigset_t interrupt, previous;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
  thread_ = std::thread([this] { loop(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

EncodeQueue::~EncodeQueue() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void EncodeQueue::Post(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.size() < maxWaiting_; });
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void EncodeQueue::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void EncodeQueue::loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
    if (jobs_.empty()) return;  // stopping, and nothing left to do
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    running_ = true;
    lock.unlock();
    changed_.notify_all();
    job();
    // Destroys the job's captures before running_ clears, so they are gone by the time Wait
    // returns.
    job = nullptr;
    lock.lock();
    running_ = false;
    changed_.notify_all();
  }
}

}  // namespace zirn::host

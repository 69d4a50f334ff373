// BLocker: a lock that its holder may take again (recursive), and BAutolock.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

class BLocker {
 public:
  BLocker() = default;
  BLocker(const BLocker&) = delete;
  BLocker& operator=(const BLocker&) = delete;

  // Waits for the lock; true once held. A thread that holds it takes it again at once.
  bool Lock();
  // Gives back one Lock(); a thread that does not hold the lock changes nothing.
  void Unlock();
  // Whether the calling thread holds the lock.
  bool IsLocked() const;
  int CountLocks() const;

 private:
  std::recursive_mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int count_ = 0;  // touched only by the holder
};

// Holds a BLocker (or anything with Lock/Unlock) for the lifetime of a scope.
template <typename Lockable>
class BAutolockFor {
 public:
  explicit BAutolockFor(Lockable* lockable) : lockable_(lockable) {
    locked_ = lockable_ != nullptr && lockable_->Lock();
  }
  ~BAutolockFor() {
    if (locked_) lockable_->Unlock();
  }
  BAutolockFor(const BAutolockFor&) = delete;
  BAutolockFor& operator=(const BAutolockFor&) = delete;
  bool IsLocked() const { return locked_; }

 private:
  Lockable* lockable_;
  bool locked_ = false;
};

using BAutolock = BAutolockFor<BLocker>;

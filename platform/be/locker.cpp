/*
 * A recursive mutex with an owner id beside it, so a thread can ask whether it is the holder.
 */
#include "platform/be/locker.h"

bool BLocker::Lock() {
  mutex_.lock();
  owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
  count_++;
  return true;
}

void BLocker::Unlock() {
  if (!IsLocked()) {
    return;
  }
  if (--count_ == 0) {
    // Cleared before unlocking, or it could erase the next holder's id.
    owner_.store(std::thread::id(), std::memory_order_relaxed);
  }
  mutex_.unlock();
}

bool BLocker::IsLocked() const {
  return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

int BLocker::CountLocks() const { return IsLocked() ? count_ : 0; }

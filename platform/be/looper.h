// BLooper: a thread of its own that takes messages from a queue, one at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/be/locker.h"
#include "platform/be/message.h"

// Life of a looper: made (not running) -> Run() -> running -> Quit() -> quit.
//
// - The queue is bounded, as a port is: it holds at most kQueueCapacity messages,
//   so a looper that falls behind never makes its posters' memory grow.
// - PostMessage queues the looper's own copy of the message (the caller keeps its
//   object). While the queue has room it returns at once; on a full queue it waits
//   until the looper takes a message, or until Quit() (then B_BAD_PORT_ID, nothing
//   queued). A thread that posts must therefore not hold a lock that the looper's
//   MessageReceived waits for. A post from the looper's own thread (from inside
//   MessageReceived) never waits: nothing else would empty the queue, so it is
//   queued past the bound. It succeeds only while the looper runs; before Run()
//   and from Quit() on it gives B_BAD_PORT_ID and queues nothing.
// - MessageReceived is called on the looper thread for each message, one at a time,
//   in the order the posts returned, with the looper's lock held.
// - Quit() delivers every message queued before it, drops none, then ends the thread.
//   Called on another thread it returns once the thread has ended; called from
//   MessageReceived it returns at once and the thread ends after the queue is done.
//   Do not call Quit() while holding the looper's lock on another thread (the looper
//   could not deliver what is queued). Quit() may be called more than once.
// - A class that overrides MessageReceived must call Quit() in its own destructor
//   (or its owner before deleting it), so that no message is delivered into a
//   half-destroyed object. ~BLooper quits too. Never delete a looper on its own thread.
class BLooper {
 public:
  // Messages a queue holds before a post from another thread waits for room.
  static constexpr size_t kQueueCapacity = 200;

  explicit BLooper(const char* name = nullptr);
  virtual ~BLooper();
  BLooper(const BLooper&) = delete;
  BLooper& operator=(const BLooper&) = delete;

  // Starts the thread: B_OK; B_NOT_ALLOWED when run (or quit) before; B_ERROR
  // when no thread could be made.
  status_t Run();
  void Quit();
  bool IsRunning() const;

  status_t PostMessage(const BMessage* message);
  status_t PostMessage(uint32_t what);

  // Called on the looper thread; the message is deleted when it returns.
  // The default does nothing.
  virtual void MessageReceived(BMessage* message);

  // The looper's lock, held around each MessageReceived; recursive.
  bool Lock() { return lock_.Lock(); }
  void Unlock() { lock_.Unlock(); }
  bool IsLocked() const { return lock_.IsLocked(); }

  const char* Name() const { return name_.c_str(); }

 private:
  enum class State { kNew, kRunning, kQuitting, kDone };

  status_t enqueue(std::unique_ptr<BMessage> message);
  bool onLooperThread() const;
  void loop();
  // Posts often come in bursts (a download posts one a chunk): the looper
  // thread looks at an empty queue for a moment before it sleeps, which spares
  // each post of a burst a thread wake-up.
  void awaitBurst() const;

  std::string name_;
  BLocker lock_;
  std::mutex joinMutex_;  // taken before queueMutex_ when both are held
  mutable std::mutex queueMutex_;
  std::condition_variable wake_;  // the looper thread: a message or Quit() came
  std::condition_variable room_;  // posters: a message was taken, or Quit() came
  std::deque<std::unique_ptr<BMessage>> queue_;
  std::atomic<size_t> queued_{0};  // queue_.size(), readable without the mutex
  bool looperSleeping_ = false;    // the looper thread waits on wake_
  int postersWaiting_ = 0;         // posts waiting on room_
  State state_ = State::kNew;
  std::thread thread_;
  std::atomic<std::thread::id> looperThread_{};
};

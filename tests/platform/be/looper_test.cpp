#include "platform/be/looper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what arrives; the first message can be held at a gate until released.
class Recorder : public BLooper {
 public:
  struct Seen {
    uint32_t what;
    int32_t sender;
    int32_t seq;
    bool locked;
  };

  explicit Recorder(bool gated = false) : BLooper("recorder"), gated_(gated) {}
  ~Recorder() override { Quit(); }

  void MessageReceived(BMessage* message) override {
    waitAtGate();
    Seen seen{message->what, -1, -1, IsLocked()};
    message->FindInt32("sender", &seen.sender);
    message->FindInt32("seq", &seen.seq);
    if (message->what == kQuitFromInside) Quit();
    std::lock_guard<std::mutex> guard(mutex_);
    seen_.push_back(seen);
  }

  void open() {
    std::lock_guard<std::mutex> guard(mutex_);
    gated_ = false;
    gate_.notify_all();
  }
  // Waits until the first message is held at the gate.
  void waitUntilHeld() {
    std::unique_lock<std::mutex> guard(mutex_);
    gate_.wait(guard, [this] { return held_; });
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> guard(mutex_);
    return seen_;
  }

  static constexpr uint32_t kQuitFromInside = 0x71756974;  // 'quit'

 private:
  void waitAtGate() {
    std::unique_lock<std::mutex> guard(mutex_);
    held_ = true;
    gate_.notify_all();
    gate_.wait(guard, [this] { return !gated_; });
  }

  std::mutex mutex_;
  std::condition_variable gate_;
  bool gated_;
  bool held_ = false;
  std::vector<Seen> seen_;
};

TEST(Looper, DeliversCopiesInPostingOrderWithTheLockHeld) {
  Recorder looper;
  ASSERT_EQ(looper.Run(), B_OK);
  for (int32_t i = 0; i < 200; i++) {
    auto* message = new BMessage(100);
    message->AddInt32("seq", i);
    ASSERT_EQ(looper.PostMessage(message), B_OK);
    // The poster's object is its own: changing or deleting it touches no queued copy.
    message->what = 999;
    message->MakeEmpty();
    message->AddInt32("seq", -7);
    delete message;
  }
  looper.Quit();
  auto seen = looper.seen();
  ASSERT_EQ(seen.size(), 200u);
  for (int32_t i = 0; i < 200; i++) {
    EXPECT_EQ(seen[i].what, 100u);
    EXPECT_EQ(seen[i].seq, i);
    EXPECT_TRUE(seen[i].locked);
  }
  EXPECT_FALSE(looper.IsLocked());
}

TEST(Looper, QuitDeliversEverythingQueuedBeforeItAndRefusesLaterPosts) {
  Recorder looper(/*gated=*/true);
  ASSERT_EQ(looper.Run(), B_OK);
  ASSERT_EQ(looper.PostMessage(1), B_OK);
  looper.waitUntilHeld();
  // The handler is stuck (holding the looper's lock); posting must not wait for it.
  for (int i = 0; i < 50; i++) ASSERT_EQ(looper.PostMessage(2), B_OK);

  std::thread quitter([&] { looper.Quit(); });
  while (looper.IsRunning()) std::this_thread::yield();
  EXPECT_EQ(looper.PostMessage(3), B_BAD_PORT_ID);
  BMessage late(4);
  EXPECT_EQ(looper.PostMessage(&late), B_BAD_PORT_ID);
  looper.open();
  quitter.join();  // Quit returns once the queue is done and the thread has ended

  auto seen = looper.seen();
  ASSERT_EQ(seen.size(), 51u);
  EXPECT_EQ(seen[0].what, 1u);
  for (size_t i = 1; i < seen.size(); i++) EXPECT_EQ(seen[i].what, 2u);
  EXPECT_EQ(looper.PostMessage(5), B_BAD_PORT_ID);
  looper.Quit();  // again: nothing happens
}

TEST(Looper, QuitFromItsOwnThreadFinishesTheQueue) {
  Recorder looper(/*gated=*/true);
  ASSERT_EQ(looper.Run(), B_OK);
  ASSERT_EQ(looper.PostMessage(Recorder::kQuitFromInside), B_OK);
  looper.waitUntilHeld();
  ASSERT_EQ(looper.PostMessage(6), B_OK);
  ASSERT_EQ(looper.PostMessage(7), B_OK);
  looper.open();
  while (looper.IsRunning()) std::this_thread::yield();
  looper.Quit();
  auto seen = looper.seen();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].what, 6u);
  EXPECT_EQ(seen[2].what, 7u);
}

TEST(Looper, PostingNeedsARunningLooper) {
  Recorder looper;
  BMessage message(1);
  EXPECT_EQ(looper.PostMessage(&message), B_BAD_PORT_ID);  // not yet running
  EXPECT_EQ(looper.PostMessage(nullptr), B_BAD_VALUE);
  ASSERT_EQ(looper.Run(), B_OK);
  EXPECT_EQ(looper.Run(), B_NOT_ALLOWED);
  looper.Quit();
  EXPECT_EQ(looper.Run(), B_NOT_ALLOWED);  // a looper runs once
  EXPECT_TRUE(looper.seen().empty());

  BLooper neverRun;
  neverRun.Quit();
  EXPECT_EQ(neverRun.PostMessage(1), B_BAD_PORT_ID);
  EXPECT_EQ(neverRun.Run(), B_NOT_ALLOWED);
}

TEST(Looper, ManyThreadsPostingKeepEachOnesOrder) {
  constexpr int kThreads = 8;
  constexpr int kEach = 500;
  Recorder looper;
  ASSERT_EQ(looper.Run(), B_OK);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; t++) {
    posters.emplace_back([&looper, t] {
      for (int i = 0; i < kEach; i++) {
        BMessage message(200);
        message.AddInt32("sender", t);
        message.AddInt32("seq", i);
        EXPECT_EQ(looper.PostMessage(&message), B_OK);
      }
    });
  }
  for (auto& poster : posters) poster.join();
  looper.Quit();
  auto seen = looper.seen();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  std::vector<int32_t> next(kThreads, 0);
  for (const auto& s : seen) {
    ASSERT_GE(s.sender, 0);
    ASSERT_LT(s.sender, kThreads);
    EXPECT_EQ(s.seq, next[s.sender]) << "from thread " << s.sender;
    next[s.sender] = s.seq + 1;
  }
}

TEST(Looper, DestroyingARunningLooperDeliversWhatIsQueued) {
  auto looper = std::make_unique<Recorder>();
  ASSERT_EQ(looper->Run(), B_OK);
  for (int i = 0; i < 20; i++) ASSERT_EQ(looper->PostMessage(9), B_OK);
  looper.reset();  // its destructor quits; ASan reports any queued message leaked
}

// Fills the queue of a looper whose handler is held at its gate: the held
// message plus kQueueCapacity queued behind it.
void FillWhileHeld(Recorder& looper) {
  ASSERT_EQ(looper.PostMessage(1), B_OK);
  looper.waitUntilHeld();
  for (size_t i = 0; i < BLooper::kQueueCapacity; i++) ASSERT_EQ(looper.PostMessage(2), B_OK);
}

TEST(Looper, APostToAFullQueueWaitsForRoom) {
  Recorder looper(/*gated=*/true);
  ASSERT_EQ(looper.Run(), B_OK);
  FillWhileHeld(looper);
  std::atomic<bool> returned{false};
  status_t result = B_ERROR;
  std::thread poster([&] {
    result = looper.PostMessage(3);
    returned = true;
  });
  // The handler is still held, so nothing has made room; a post that returns
  // now has gone past the bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load()) << "the post did not wait for room";
  looper.open();
  poster.join();
  EXPECT_EQ(result, B_OK);
  looper.Quit();
  auto seen = looper.seen();
  ASSERT_EQ(seen.size(), BLooper::kQueueCapacity + 2);
  EXPECT_EQ(seen.back().what, 3u);
}

TEST(Looper, QuitReleasesAPosterWaitingOnAFullQueue) {
  Recorder looper(/*gated=*/true);
  ASSERT_EQ(looper.Run(), B_OK);
  FillWhileHeld(looper);
  status_t result = B_OK;
  std::thread poster([&] { result = looper.PostMessage(3); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach the wait
  std::thread quitter([&] { looper.Quit(); });
  poster.join();  // Quit wakes it, though the queue is still full
  EXPECT_EQ(result, B_BAD_PORT_ID);
  looper.open();
  quitter.join();
  auto seen = looper.seen();
  ASSERT_EQ(seen.size(), BLooper::kQueueCapacity + 1);  // all that was queued, not the late one
  EXPECT_EQ(seen.back().what, 2u);
}

// Posts to itself from inside its handler, far more than the queue holds.
class SelfPoster : public BLooper {
 public:
  ~SelfPoster() override { Quit(); }
  void MessageReceived(BMessage* message) override {
    if (message->what == kStart) {
      for (size_t i = 0; i < 3 * kQueueCapacity; i++) results_.push_back(PostMessage(kEcho));
    } else if (++echoes_ == 3 * kQueueCapacity) {
      std::lock_guard<std::mutex> guard(mutex_);
      done_ = true;
      doneChanged_.notify_all();
    }
  }
  void waitForAllEchoes() {
    std::unique_lock<std::mutex> guard(mutex_);
    doneChanged_.wait(guard, [this] { return done_; });
  }
  static constexpr uint32_t kStart = 1, kEcho = 2;
  std::vector<status_t> results_;
  size_t echoes_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable doneChanged_;
  bool done_ = false;
};

TEST(Looper, APostFromItsOwnThreadNeverWaitsOnItself) {
  SelfPoster looper;
  ASSERT_EQ(looper.Run(), B_OK);
  ASSERT_EQ(looper.PostMessage(SelfPoster::kStart), B_OK);
  looper.waitForAllEchoes();  // comes only if the handler did not block on its own queue
  looper.Quit();
  EXPECT_EQ(looper.results_, std::vector<status_t>(3 * BLooper::kQueueCapacity, B_OK));
  EXPECT_EQ(looper.echoes_, 3 * BLooper::kQueueCapacity);
}

TEST(Locker, IsRecursiveAndOwnedByOneThread) {
  BLocker locker;
  EXPECT_FALSE(locker.IsLocked());
  ASSERT_TRUE(locker.Lock());
  ASSERT_TRUE(locker.Lock());
  EXPECT_EQ(locker.CountLocks(), 2);
  bool otherSees = true;
  std::thread([&] {
    otherSees = locker.IsLocked();
    locker.Unlock();  // not its lock: no effect
  }).join();
  EXPECT_FALSE(otherSees);
  EXPECT_EQ(locker.CountLocks(), 2);
  locker.Unlock();
  EXPECT_TRUE(locker.IsLocked());
  locker.Unlock();
  EXPECT_FALSE(locker.IsLocked());
  {
    BAutolock hold(&locker);
    EXPECT_TRUE(hold.IsLocked());
    EXPECT_TRUE(locker.IsLocked());
  }
  EXPECT_FALSE(locker.IsLocked());
  // Another thread gets it once it is free.
  bool got = false;
  std::thread([&] {
    got = locker.Lock();
    locker.Unlock();
  }).join();
  EXPECT_TRUE(got);
}

}  // namespace

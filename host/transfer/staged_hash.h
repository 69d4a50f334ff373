// The SHA-256s of the files a run stages (the plug-in's downloads in the
// staging folder), taken on one thread of the run's own: it reads each file
// as it grows while the plug-in writes it, then the files in the order they
// came, so a file is read once, while its pages are still in the cache. The
// run goes on with the next picture as soon as a file is written: the camera
// never waits for a hash. The history's row and --verify's read-back both
// take this hash; whoever needs it waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zirn::host {

// One file's SHA-256 as it comes. Copies share it; each copy may wait on a
// thread of its own.
class StagedDigest {
 public:
  StagedDigest() = default;  // of no file: Valid is false, Wait gives ""
  bool Valid() const { return future_.valid(); }
  // Blocks until the file is hashed: its SHA-256 as lower-case hex, or ""
  // with the path and errno's text in *error (when error is not null) after
  // a read error, or when there is no file (given up, never written).
  std::string Wait(std::string* error = nullptr) const;

 private:
  friend class StagedHashes;
  struct Result {
    std::string hex, error;
  };
  std::shared_future<Result> future_;
};

class StagedHashes {
 public:
  StagedHashes() = default;
  // Gives up a file still being written, hashes the files ended (every
  // digest has its value), then ends its thread.
  ~StagedHashes();
  StagedHashes(const StagedHashes&) = delete;
  StagedHashes& operator=(const StagedHashes&) = delete;

  // The file at path is about to be written (it need not be there yet): it
  // is followed as it grows. One file is written at a time: a file begun and
  // neither ended nor dropped is given up. At most kInFlight files wait to be
  // hashed: a caller faster than the hashing waits here for a place.
  StagedDigest Begin(const std::string& path);
  // The file begun last is complete: its last bytes are hashed beside the
  // caller. The file is open for the hashing from here on, so it may be
  // renamed into place (or removed) at once. false, with the path and
  // errno's text in *error, when it cannot be opened (its digest says so too).
  bool End(std::string* error);
  // The file begun last is not wanted (its download failed): not hashed.
  void Drop();

  static constexpr size_t kInFlight = 8;

 private:
  struct Job;
  void work();
  // Reads what the job's file holds past what was hashed; false on an error.
  static bool catchUp(Job& job);
  static void finish(Job& job);
  // Opens the job's file under mutex_ if it is not open: false when it is not
  // there (errno set).
  static bool openFile(Job& job);

  std::mutex mutex_;
  std::condition_variable wake_, room_;
  // Under mutex_: the files begun and not yet hashed, in order; the last may
  // be still being written.
  std::deque<std::shared_ptr<Job>> jobs_;
  bool quit_ = false;
  std::shared_ptr<Job> writing_;  // the caller's: the file begun last, not ended
  std::thread thread_;            // started with the first file
  bool noThread_ = false;         // no thread to spare: End hashes the file itself
};

}  // namespace zirn::host

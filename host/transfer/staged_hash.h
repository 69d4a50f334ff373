// The SHA-256s of the files a run stages (the plug-in's downloads in the
// staging folder), taken on one thread of the run's own in the order the
// files come, while the run goes on with the next picture: the camera never
// waits for a hash. Each file is opened when it is queued, so it may be
// renamed into place (or removed) at once; it is read once, right after it
// was written, while its pages are still in the cache. The history's row and
// --verify's read-back both take this hash; whoever needs it waits for it.
#pragma once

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
  // a read error, or when there is no file.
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
  ~StagedHashes();  // hashes what is queued (every digest is fulfilled), then ends its thread
  StagedHashes(const StagedHashes&) = delete;
  StagedHashes& operator=(const StagedHashes&) = delete;

  // Queues the whole file at path, which is complete. The file is opened
  // now: false with the path and errno's text in *error when it cannot be.
  // At most kInFlight files wait at once (a caller faster than the hashing
  // waits for a place); without a thread to spare the file is hashed here.
  bool Queue(const std::string& path, StagedDigest* digest, std::string* error);

  static constexpr size_t kInFlight = 8;

 private:
  struct Job {
    int fd = -1;
    std::string path;
    std::promise<StagedDigest::Result> result;
  };
  static StagedDigest::Result hash(const Job& job);
  void work();

  std::mutex mutex_;
  std::condition_variable wake_, room_;
  // Under mutex_:
  std::deque<Job> jobs_;
  bool quit_ = false;
  bool busy_ = false;  // the thread holds a job taken from jobs_
  std::thread thread_;  // started with the first file
  bool noThread_ = false;
};

}  // namespace zirn::host

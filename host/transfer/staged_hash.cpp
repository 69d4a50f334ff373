#include "host/transfer/staged_hash.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <utility>

#include "host/files/files.h"

namespace zirn::host {

struct StagedHashes::Job {
  ~Job() {
    if (fd >= 0) close(fd);
  }
  std::string path;
  int fd = -1;           // set under mutex_, once the file is there
  bool ended = false;    // under mutex_: the writer is done, the file is whole
  bool dropped = false;  // under mutex_: not wanted, or it could not be opened
  // The hashing's own:
  unsigned long long done = 0;
  std::string error;
  sha256_ctx sha;
  std::promise<StagedDigest::Result> result;
};

namespace {

// How long the thread waits before it looks again at a file being written:
// at once again while it grows, less and less often while it does not (a
// camera on the wire sends a buffer's worth every few tenths of a second).
constexpr auto kFirstLook = std::chrono::microseconds(200);
constexpr auto kLastLook = std::chrono::milliseconds(10);

}  // namespace

std::string StagedDigest::Wait(std::string* error) const {
  std::string why = "no file was hashed";
  if (future_.valid()) {
    try {
      const Result& result = future_.get();
      if (!result.hex.empty()) return result.hex;
      why = result.error;
    } catch (const std::future_error&) {
      why = "the hash was given up";
    }
  }
  if (error != nullptr) *error = why;
  return "";
}

StagedHashes::~StagedHashes() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writing_ != nullptr) {
      writing_->dropped = true;
      if (noThread_) finish(*writing_);
      writing_.reset();
    }
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool StagedHashes::openFile(Job& job) {
  if (job.fd < 0) job.fd = open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
  return job.fd >= 0;
}

bool StagedHashes::catchUp(Job& job) {
  uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = pread(job.fd, buffer, sizeof buffer, static_cast<off_t>(job.done));
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      job.error = job.path + ": " + std::strerror(errno);
      return false;
    }
    sha256_update(&job.sha, static_cast<size_t>(got), buffer);
    job.done += static_cast<unsigned long long>(got);
  }
}

void StagedHashes::finish(Job& job) {
  StagedDigest::Result result;
  if (job.dropped && job.error.empty()) job.error = job.path + ": not written whole";
  if (job.error.empty()) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&job.sha, sizeof digest, digest);
    result.hex = LowerHex(digest, sizeof digest);
  } else {
    result.error = job.error;
  }
  if (job.fd >= 0) close(job.fd);
  job.fd = -1;
  job.result.set_value(std::move(result));
}

StagedDigest StagedHashes::Begin(const std::string& path) {
  auto job = std::make_shared<Job>();
  job->path = path;
  sha256_init(&job->sha);
  StagedDigest digest;
  digest.future_ = job->result.get_future().share();
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_ != nullptr) {
    writing_->dropped = true;
    if (noThread_) finish(*writing_);
    writing_.reset();
    wake_.notify_all();
  }
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      noThread_ = true;  // End reads the file whole
    }
  }
  if (!noThread_) {
    room_.wait(lock, [this] { return jobs_.size() < kInFlight; });
    jobs_.push_back(job);
  }
  writing_ = std::move(job);
  lock.unlock();
  wake_.notify_all();
  return digest;
}

bool StagedHashes::End(std::string* error) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writing_ == nullptr) {
    *error = "no file is being written";
    return false;
  }
  std::shared_ptr<Job> job = std::move(writing_);
  writing_.reset();
  if (!openFile(*job)) {
    job->error = job->path + ": " + std::strerror(errno);
    *error = job->error;
    job->dropped = true;
    if (noThread_) finish(*job);
    lock.unlock();
    wake_.notify_all();
    return false;
  }
  job->ended = true;
  if (noThread_) {
    lock.unlock();
    catchUp(*job);
    finish(*job);
    return true;
  }
  lock.unlock();
  wake_.notify_all();
  return true;
}

void StagedHashes::Drop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (writing_ == nullptr) return;
    writing_->dropped = true;
    if (noThread_) finish(*writing_);
    writing_.reset();
  }
  wake_.notify_all();
}

// The files in the order they were begun: the first followed while it is
// written, finished once it is whole (or given up), and so on. What is ended
// when the run goes is still hashed, so that no digest is left without its value.
void StagedHashes::work() {
  auto pause = std::chrono::duration_cast<std::chrono::microseconds>(kFirstLook);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // quit_, and nothing left
    std::shared_ptr<Job> job = jobs_.front();
    bool ok = !job->dropped;
    if (ok && !openFile(*job) && errno != ENOENT) {  // ENOENT: not written yet
      job->error = job->path + ": " + std::strerror(errno);
      ok = false;
    }
    const bool ended = job->ended;
    const bool open = job->fd >= 0;
    lock.unlock();
    const unsigned long long before = job->done;
    if (ok && open) ok = catchUp(*job);
    lock.lock();
    if (!ok || ended) {
      finish(*job);
      jobs_.pop_front();
      room_.notify_all();
      pause = kFirstLook;
      continue;
    }
    // Still being written: a look again soon while it grows, at once when it ends.
    pause = job->done > before ? std::chrono::duration_cast<std::chrono::microseconds>(kFirstLook)
                               : std::min<std::chrono::microseconds>(pause * 2, kLastLook);
    wake_.wait_for(lock, pause, [&] { return quit_ || job->ended || job->dropped; });
  }
}

}  // namespace zirn::host

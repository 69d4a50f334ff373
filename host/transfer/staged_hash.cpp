#include "host/transfer/staged_hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "host/files/files.h"

namespace zirn::host {

std::string StagedDigest::Wait(std::string* error) const {
  if (!future_.valid()) {
    if (error != nullptr) *error = "no file was hashed";
    return "";
  }
  const Result& result = future_.get();
  if (result.hex.empty() && error != nullptr) *error = result.error;
  return result.hex;
}

StagedHashes::~StagedHashes() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

StagedDigest::Result StagedHashes::hash(const Job& job) {
  StagedDigest::Result result;
  result.hex = Sha256OfOpenFile(job.fd, job.path, &result.error);
  close(job.fd);
  return result;
}

bool StagedHashes::Queue(const std::string& path, StagedDigest* digest, std::string* error) {
  Job job;
  job.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (job.fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  job.path = path;
  digest->future_ = job.result.get_future().share();
  std::unique_lock<std::mutex> lock(mutex_);
  if (!thread_.joinable() && !noThread_) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      noThread_ = true;
    }
  }
  if (noThread_) {
    lock.unlock();
    job.result.set_value(hash(job));
    return true;
  }
  room_.wait(lock, [this] { return jobs_.size() + (busy_ ? 1 : 0) < kInFlight; });
  jobs_.push_back(std::move(job));
  lock.unlock();
  wake_.notify_one();
  return true;
}

// The files in the order they came; what is queued when the run ends is
// still hashed, so that no digest is left without its value.
void StagedHashes::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // quit_, and nothing left
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    lock.unlock();
    job.result.set_value(hash(job));
    lock.lock();
    busy_ = false;
    room_.notify_all();
  }
}

}  // namespace zirn::host

#include "host/transfer/staged_hash.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "host/files/files.h"

namespace zirn::host {

struct StagedHash::Context {
  sha256_ctx sha;
};

namespace {

// How often the follower looks for new bytes while the file grows.
constexpr auto kLookEvery = std::chrono::microseconds(200);

}  // namespace

StagedHash::StagedHash() = default;

StagedHash::~StagedHash() {
  std::string ignored;
  if (context_ != nullptr) End(&ignored);
}

void StagedHash::Begin(const std::string& path) {
  std::string ignored;
  if (context_ != nullptr) End(&ignored);
  path_ = path;
  fd_ = -1;
  done_ = 0;
  error_.clear();
  ending_ = false;
  context_ = std::make_unique<Context>();
  sha256_init(&context_->sha);
  try {
    thread_ = std::thread([this] { follow(); });
  } catch (const std::system_error&) {
    // End reads it all.
  }
}

void StagedHash::follow() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!ending_) {
    lock.unlock();
    const bool ok = catchUp();
    lock.lock();
    if (!ok) return;
    wake_.wait_for(lock, kLookEvery, [this] { return ending_; });
  }
}

bool StagedHash::catchUp() {
  if (!error_.empty()) return false;
  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == ENOENT) return true;  // not written yet
      error_ = path_ + ": " + std::strerror(errno);
      return false;
    }
  }
  uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(done_));
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      error_ = path_ + ": " + std::strerror(errno);
      return false;
    }
    sha256_update(&context_->sha, static_cast<size_t>(got), buffer);
    done_ += static_cast<unsigned long long>(got);
  }
}

std::string StagedHash::End(std::string* error) {
  if (context_ == nullptr) {
    *error = "no file was followed";
    return "";
  }
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // The writer closed the file: what is left is its last bytes.
  const bool ok = catchUp() && fd_ >= 0;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  std::string hex;
  if (ok) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context_->sha, sizeof digest, digest);
    hex = LowerHex(digest, sizeof digest);
  } else {
    *error = error_.empty() ? path_ + ": " + std::strerror(ENOENT) : error_;
  }
  context_.reset();
  return hex;
}

}  // namespace zirn::host

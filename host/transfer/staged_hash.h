// The SHA-256 of a file taken while another party writes it (the plug-in
// writing a download into the staging folder): a thread of its own reads what
// the file holds so far as it grows, so the hash is ready moments after the
// last byte, and the file is read once, while its pages are still in the
// cache. The history's row and --verify's read-back both take this hash.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zirn::host {

class StagedHash {
 public:
  StagedHash();
  ~StagedHash();  // a file followed and not ended is given up
  StagedHash(const StagedHash&) = delete;
  StagedHash& operator=(const StagedHash&) = delete;

  // Follows the file at path from its first byte (it may not be there yet).
  // Without a thread to spare, End reads the file whole.
  void Begin(const std::string& path);
  // The writer is done: hashes the rest and gives the SHA-256 as lower-case
  // hex, or "" with errno's text in error when the file could not be read.
  std::string End(std::string* error);

 private:
  void follow();
  // Hashes what the file holds past what was hashed: false on a read error.
  bool catchUp();

  std::string path_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool ending_ = false;  // under mutex_
  // The follower's own until it is joined:
  int fd_ = -1;
  unsigned long long done_ = 0;
  std::string error_;
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace zirn::host

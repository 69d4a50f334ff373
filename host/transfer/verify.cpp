#include "host/transfer/verify.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zirn::host {
namespace {

std::string Hex(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string HashOpen(int fd, const std::string& path, std::string* error) {
  sha256_ctx context;
  sha256_init(&context);
  uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = path + ": " + std::strerror(errno);
      return "";
    }
    sha256_update(&context, static_cast<size_t>(got), buffer);
  }
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return Hex(digest, sizeof digest);
}

}  // namespace

std::string StagedSha256(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return "";
  }
  std::string hash = HashOpen(fd, path, error);
  close(fd);
  return hash;
}

std::string DiskSha256(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return "";
  }
  // Pages still dirty cannot be dropped: they reach the disk first.
  if (fdatasync(fd) != 0) {
    *error = path + ": cannot write it to the disk: " + std::strerror(errno);
    close(fd);
    return "";
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::string hash = HashOpen(fd, path, error);
  close(fd);
  return hash;
}

}  // namespace zirn::host

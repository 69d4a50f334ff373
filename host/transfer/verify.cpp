#include "host/transfer/verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files/files.h"

namespace zirn::host {
namespace {

// Pages still dirty cannot be dropped: they reach the disk first (written
// out and waited for; with durably, committed with the file's metadata).
std::string ReadFromDisk(const std::string& path, bool durably, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return "";
  }
  constexpr unsigned kWrittenOut =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  const bool written =
      (!durably && sync_file_range(fd, 0, 0, kWrittenOut) == 0) || fdatasync(fd) == 0;
  if (!written) {
    *error = path + ": cannot write it to the disk: " + std::strerror(errno);
    close(fd);
    return "";
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  std::string hash = Sha256OfOpenFile(fd, path, error);
  close(fd);
  return hash;
}

}  // namespace

std::string DiskSha256(const std::string& path, std::string* error) {
  return ReadFromDisk(path, true, error);
}

std::string ReadBackSha256(const std::string& path, std::string* error) {
  return ReadFromDisk(path, false, error);
}

}  // namespace zirn::host

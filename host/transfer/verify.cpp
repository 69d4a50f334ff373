#include "host/transfer/verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/files/files.h"

namespace zirn::host {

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
  std::string hash = Sha256OfOpenFile(fd, path, error);
  close(fd);
  return hash;
}

}  // namespace zirn::host

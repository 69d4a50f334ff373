#include "platform/be/xattr_io.h"

#include <sys/xattr.h>

#include <cerrno>
#include <new>

namespace zirn::be {

status_t readXattr(int fd, const char* name, std::vector<char>* out) {
  // The value may change between asking for its size and reading it: ask again then.
  for (int attempt = 0; attempt < 8; attempt++) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) {
      return -errno;
    }
    try {
      out->resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return B_NO_MEMORY;
    }
    if (size == 0) {
      return B_OK;
    }
    ssize_t got = fgetxattr(fd, name, out->data(), out->size());
    if (got >= 0) {
      out->resize(static_cast<size_t>(got));
      return B_OK;
    }
    if (errno != ERANGE) {
      return -errno;
    }
  }
  return B_ERROR;
}

}  // namespace zirn::be

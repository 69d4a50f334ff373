/*
 * Reads, writes and removes a node's MIME type directly on the descriptor of the borrowed BNode,
 * without going through BNode's attribute calls, so no companion type code is stored beside it.
 * SetType and GetType start with InitCheck, which turns a missing or unopened node into a status
 * before the descriptor is used.
 */
#include "platform/be/node_info.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/be/xattr_io.h"

namespace {
constexpr const char kMimeAttr[] = "user.mime_type";
}

BNodeInfo::BNodeInfo(BNode* node) : node_(node) {}

status_t BNodeInfo::SetTo(BNode* node) {
  node_ = node;
  return InitCheck();
}

status_t BNodeInfo::InitCheck() const {
  if (node_ == nullptr) {
    return B_BAD_VALUE;
  }
  return node_->InitCheck();
}

status_t BNodeInfo::SetType(const char* mime) {
  status_t status = InitCheck();
  if (status != B_OK) {
    return status;
  }
  int fd = node_->fd();
  if (mime == nullptr) {
    // ENODATA means there was no type to remove, which counts as success.
    if (fremovexattr(fd, kMimeAttr) != 0 && errno != ENODATA) {
      return -errno;
    }
    return B_OK;
  }
  size_t length = std::strlen(mime);
  // At most 255 bytes pass, so that GetType can add its NUL within B_MIME_TYPE_LENGTH.
  if (length == 0 || length >= B_MIME_TYPE_LENGTH || std::strchr(mime, '/') == nullptr) {
    return B_BAD_VALUE;
  }
  return fsetxattr(fd, kMimeAttr, mime, length, 0) == 0 ? B_OK : -errno;
}

status_t BNodeInfo::GetType(char* type) const {
  status_t status = InitCheck();
  if (status != B_OK) {
    return status;
  }
  if (type == nullptr) {
    return B_BAD_VALUE;
  }
  std::vector<char> value;
  status = zirn::be::readXattr(node_->fd(), kMimeAttr, &value);
  if (status != B_OK) {
    return status;
  }
  // Another tool may have stored a NUL-terminated or overlong text.
  size_t length = strnlen(value.data(), value.size());
  // A 300-byte value with no NUL is refused rather than cut, and the caller's buffer stays
  // untouched.
  if (length == 0 || length >= B_MIME_TYPE_LENGTH) {
    return B_BAD_TYPE;
  }
  std::memcpy(type, value.data(), length);
  type[length] = '\0';
  return B_OK;
}

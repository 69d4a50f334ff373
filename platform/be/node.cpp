/*
 * Keeps each named attribute of an open file as two Linux extended attributes, one for the value
 * and one for its four-byte type code. openNode() sets fd_ and status_, and the calls that use the
 * file return status_ until it has succeeded. The value decides whether an attribute exists; a
 * type record alone does not count. flushWrites() runs before the file is closed, synced or given
 * a new time.
 */
#include "platform/be/node.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/be/xattr_io.h"

namespace {

constexpr const char kValuePrefix[] = "user.";
constexpr const char kTypePrefix[] = "user.zirn.type.";
constexpr const char kReservedName[] = "zirn.type.";

status_t checkName(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    return B_BAD_VALUE;
  }
  // Such a name would collide with a type record: zirn.type.x would put its value in
  // user.zirn.type.x, where the type of x is kept. The - 1 leaves out the NUL, so that only the
  // prefix is compared.
  if (std::strncmp(name, kReservedName, sizeof(kReservedName) - 1) == 0) {
    return B_BAD_VALUE;
  }
  if (std::strlen(name) > BNode::kMaxAttrNameLength) {
    return B_NAME_TOO_LONG;
  }
  return B_OK;
}

// The xattr names of attribute NAME; false when there is no memory for them.
bool xattrNames(const char* name, std::string* value, std::string* type) {
  try {
    *value = std::string(kValuePrefix) + name;
    *type = std::string(kTypePrefix) + name;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void encodeType(type_code type, unsigned char out[4]) {
  for (int i = 0; i < 4; i++) {
    // Highest byte first, so the stored code does not depend on the machine's byte order:
    // 0x01020304 becomes 1, 2, 3, 4. readType() reverses this.
    out[i] = static_cast<unsigned char>(type >> (24 - 8 * i));
  }
}

type_code readType(int fd, const std::string& typeName) {
  unsigned char code[4];
  ssize_t got = fgetxattr(fd, typeName.c_str(), code, sizeof(code));
  // A missing type record, or one that is not four bytes long, reads as raw data and not as an
  // error.
  if (got != 4) {
    return B_RAW_TYPE;
  }
  return (type_code{code[0]} << 24) | (type_code{code[1]} << 16) | (type_code{code[2]} << 8) |
         type_code{code[3]};
}

status_t writeType(int fd, const std::string& typeName, type_code type) {
  unsigned char code[4];
  encodeType(type, code);
  // Most often the attribute is new: one call then, with nothing to read first.
  if (fsetxattr(fd, typeName.c_str(), code, sizeof(code), XATTR_CREATE) == 0) {
    return B_OK;
  }
  if (errno != EEXIST) {
    return -errno;
  }
  // An equal type is left alone, which spares a write. Otherwise flags 0 below replaces the
  // record, or creates it if it has gone meanwhile.
  unsigned char old[4];
  if (fgetxattr(fd, typeName.c_str(), old, sizeof(old)) == 4 && std::memcmp(old, code, 4) == 0) {
    return B_OK;
  }
  return fsetxattr(fd, typeName.c_str(), code, sizeof(code), 0) == 0 ? B_OK : -errno;
}

// The value after writing [buffer, buffer + length) at offset into old.
status_t composeValue(const std::vector<char>& old, off_t offset, const void* buffer, size_t length,
                      std::vector<char>* out) {
  size_t start = static_cast<size_t>(offset);
  try {
    // Offset 0 replaces the whole value: 3 bytes written over 10 leave 3. Other offsets patch it:
    // 3 bytes at 4 leave 10, and 3 bytes at 12 give 15, with bytes 10 and 11 zero.
    if (offset == 0) {
      out->clear();
    } else {
      *out = old;
    }
    if (out->size() < start + length) {
      out->resize(start + length, 0);
    }
  } catch (const std::bad_alloc&) {
    return B_NO_MEMORY;
  }
  if (length > 0) {
    std::memcpy(out->data() + start, buffer, length);
  }
  return B_OK;
}

// Writes the attribute's value and says whether there was one (then *old
// holds it). A new attribute (most of them: a file just written gets its
// attributes) is made in one call, without reading what is there first.
status_t putValue(int fd, const std::string& valueName, off_t offset, const void* buffer,
                  size_t length, std::vector<char>* old, bool* existed) {
  *existed = false;
  std::vector<char> value;
  // Composed as if nothing were there, so a new value written at an offset above 0 begins with
  // zeros.
  status_t status = composeValue({}, offset, buffer, length, &value);
  if (status != B_OK) {
    return status;
  }
  if (fsetxattr(fd, valueName.c_str(), value.data(), value.size(), XATTR_CREATE) == 0) {
    return B_OK;
  }
  if (errno != EEXIST) {
    return -errno;
  }
  status = zirn::be::readXattr(fd, valueName.c_str(), old);
  *existed = status == B_OK;
  // The attribute may vanish between the two calls. That is no failure, and *existed is then
  // false, so undoing the write removes the new value.
  if (status != B_OK && status != B_ATTR_NOT_FOUND) {
    return status;
  }
  status = composeValue(*old, offset, buffer, length, &value);
  if (status != B_OK) {
    return status;
  }
  if (fsetxattr(fd, valueName.c_str(), value.data(), value.size(), 0) != 0) {
    return -errno;
  }
  return B_OK;
}

}  // namespace

BNode::BNode(const char* path) { SetTo(path); }

BNode::~BNode() { Unset(); }

// Read-only is enough for setting attributes too: Linux checks the file's permissions there, not
// the descriptor's mode.
status_t BNode::SetTo(const char* path) { return openNode(path, O_RDONLY, 0); }

void BNode::Unset() {
  if (fd_ >= 0) {
    flushWrites();
    close(fd_);
  }
  fd_ = -1;
  status_ = B_NO_INIT;
}

status_t BNode::openNode(const char* path, int flags, mode_t mode) {
  // The previous node is let go even when the new path is then refused or cannot be opened.
  Unset();
  if (path == nullptr || path[0] == '\0' || flags < 0) {
    status_ = B_BAD_VALUE;
    return status_;
  }
  int fd;
  do {
    // A signal can interrupt open(), so EINTR tries again. O_CLOEXEC keeps the descriptor out of
    // programs started by exec.
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    status_ = -errno;
    return status_;
  }
  fd_ = fd;
  status_ = B_OK;
  return status_;
}

ssize_t BNode::WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                         size_t length) {
  if (status_ != B_OK) {
    return status_;
  }
  status_t check = checkName(name);
  if (check != B_OK) {
    return check;
  }
  // length is checked before it is subtracted, so kMaxAttrSize - length cannot wrap around.
  if (offset < 0 || (buffer == nullptr && length > 0) || length > kMaxAttrSize ||
      static_cast<size_t>(offset) > kMaxAttrSize - length) {
    return B_BAD_VALUE;
  }
  std::string valueName, typeName;
  if (!xattrNames(name, &valueName, &typeName)) {
    return B_NO_MEMORY;
  }
  std::vector<char> old;
  bool existed = false;
  // The value goes first, then the type; old and existed keep what is needed to undo the value if
  // the type cannot be written.
  status_t status = putValue(fd_, valueName, offset, buffer, length, &old, &existed);
  if (status != B_OK) {
    return status;
  }
  status = writeType(fd_, typeName, type);
  if (status != B_OK) {
    // Put the value back, so a failed write leaves the attribute as it was.
    if (existed) {
      fsetxattr(fd_, valueName.c_str(), old.data(), old.size(), 0);
    } else {
      fremovexattr(fd_, valueName.c_str());
    }
    return status;
  }
  return static_cast<ssize_t>(length);
}

ssize_t BNode::ReadAttr(const char* name, type_code type, off_t offset, void* buffer,
                        size_t length) const {
  if (status_ != B_OK) {
    return status_;
  }
  status_t check = checkName(name);
  if (check != B_OK) {
    return check;
  }
  if (offset < 0 || (buffer == nullptr && length > 0)) {
    return B_BAD_VALUE;
  }
  std::string valueName, typeName;
  if (!xattrNames(name, &valueName, &typeName)) {
    return B_NO_MEMORY;
  }
  std::vector<char> value;
  status_t status = zirn::be::readXattr(fd_, valueName.c_str(), &value);
  if (status != B_OK) {
    return status;
  }
  if (static_cast<size_t>(offset) >= value.size()) {
    return 0;
  }
  // With 10 bytes stored, asking for 8 at offset 6 gives 4.
  size_t count = std::min(length, value.size() - static_cast<size_t>(offset));
  std::memcpy(buffer, value.data() + offset, count);
  return static_cast<ssize_t>(count);
}

status_t BNode::GetAttrInfo(const char* name, attr_info* info) const {
  if (status_ != B_OK) {
    return status_;
  }
  status_t check = checkName(name);
  if (check != B_OK) {
    return check;
  }
  if (info == nullptr) {
    return B_BAD_VALUE;
  }
  std::string valueName, typeName;
  if (!xattrNames(name, &valueName, &typeName)) {
    return B_NO_MEMORY;
  }
  // Size 0 asks only for the length of the value; nothing is copied.
  ssize_t size = fgetxattr(fd_, valueName.c_str(), nullptr, 0);
  if (size < 0) {
    return -errno;
  }
  info->type = readType(fd_, typeName);
  info->size = size;
  return B_OK;
}

status_t BNode::RemoveAttr(const char* name) {
  if (status_ != B_OK) {
    return status_;
  }
  status_t check = checkName(name);
  if (check != B_OK) {
    return check;
  }
  std::string valueName, typeName;
  if (!xattrNames(name, &valueName, &typeName)) {
    return B_NO_MEMORY;
  }
  if (fremovexattr(fd_, valueName.c_str()) != 0) {
    return -errno;
  }
  // The result does not matter: the attribute is gone with its value, and it may have had no type
  // record.
  fremovexattr(fd_, typeName.c_str());
  return B_OK;
}

status_t BNode::Sync() {
  if (status_ != B_OK) {
    return status_;
  }
  // Flushed first, so that fsync() covers those bytes too.
  if (status_t flushed = flushWrites(); flushed != B_OK) return flushed;
  return fsync(fd_) == 0 ? B_OK : -errno;
}

status_t BNode::SetModificationTime(time_t mtime) {
  if (status_ != B_OK) {
    return status_;
  }
  flushWrites();  // bytes written later would move the time again
  // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets the
  // modification time in whole seconds.
  timespec times[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  return futimens(fd_, times) == 0 ? B_OK : -errno;
}

status_t BNode::GetModificationTime(time_t* mtime) const {
  if (status_ != B_OK) {
    return status_;
  }
  if (mtime == nullptr) {
    return B_BAD_VALUE;
  }
  struct stat st {};
  if (fstat(fd_, &st) != 0) {
    return -errno;
  }
  *mtime = st.st_mtime;
  return B_OK;
}

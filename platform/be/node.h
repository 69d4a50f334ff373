// BNode: a file system node (file or directory) with typed attributes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

#include "platform/be/support.h"

struct attr_info {
  type_code type;
  off_t size;
};

// Typed attributes are kept as Linux extended attributes, two per attribute:
//
//   user.NAME             the value's raw bytes, exactly as written (other tools read it as-is)
//   user.zirn.type.NAME   the type code, 4 bytes, most significant first ('LONG' reads "LONG")
//
// An attribute without the companion (written by another tool) reports B_RAW_TYPE.
// Names that begin with "zirn.type." are refused, so no attribute can overwrite another's
// type. NAME may have at most kMaxAttrNameLength bytes, a value at most kMaxAttrSize.
//
// On a file system without user extended attributes every attribute call fails with a
// negative status (B_NOT_SUPPORTED) and leaves the node as it was. A write whose second
// half (the type) fails puts the value back as it was before.
class BNode {
 public:
  static constexpr size_t kMaxAttrNameLength = 240;
  static constexpr size_t kMaxAttrSize = 65536;

  BNode() = default;
  // Opens the node read-only; InitCheck() tells whether that worked.
  explicit BNode(const char* path);
  virtual ~BNode();
  BNode(const BNode&) = delete;
  BNode& operator=(const BNode&) = delete;

  status_t SetTo(const char* path);
  void Unset();
  // B_OK, B_NO_INIT when never set up, or the -errno of the failed open.
  status_t InitCheck() const { return status_; }

  // At offset 0 the value is replaced; elsewhere the bytes go into the value at that
  // offset, extending it (a gap reads as zeros). Returns length, or a negative status.
  ssize_t WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                    size_t length);
  // Copies up to length bytes from the value's offset; returns the count (0 past the
  // end) or a negative status (B_ATTR_NOT_FOUND when there is no such attribute).
  // The type is not checked.
  ssize_t ReadAttr(const char* name, type_code type, off_t offset, void* buffer,
                   size_t length) const;
  status_t GetAttrInfo(const char* name, attr_info* info) const;
  status_t RemoveAttr(const char* name);

  status_t Sync();
  status_t SetModificationTime(time_t mtime);
  status_t GetModificationTime(time_t* mtime) const;

 protected:
  // Writes what a subclass holds back in its own buffer (BFile); the node calls
  // it before it syncs, sets times or closes. B_OK or the write's error.
  virtual status_t flushWrites() { return B_OK; }
  // Opens path with open(2) flags (and mode for a file it creates); flags < 0
  // stand for a mode that makes no sense and give B_BAD_VALUE.
  status_t openNode(const char* path, int flags, mode_t mode);
  int fd() const { return fd_; }

 private:
  friend class BNodeInfo;

  int fd_ = -1;
  status_t status_ = B_NO_INIT;
};

// BFile: a regular file, opened for reading and/or writing, with the typed
// attributes of BNode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/be/node.h"
#include "platform/be/position_io.h"

// Open modes: one access mode, or'ed with any of the flags.
constexpr uint32_t B_READ_ONLY = 0x0000;
constexpr uint32_t B_WRITE_ONLY = 0x0001;
constexpr uint32_t B_READ_WRITE = 0x0002;
constexpr uint32_t B_ACCESS_MODE_MASK = 0x0003;
constexpr uint32_t B_CREATE_FILE = 0x0100;  // create the file when it does not exist
constexpr uint32_t B_ERASE_FILE = 0x0200;   // empty an existing file (needs write access)
constexpr uint32_t B_FAIL_IF_EXISTS =
    0x0400;  // create the file, fail with B_FILE_EXISTS if it is there
constexpr uint32_t B_OPEN_AT_END = 0x0800;  // every write goes to the end (WriteAt too)

// A file made by BFile gets mode 0666 less the process umask.
//
// A regular file opened write-only (and not B_OPEN_AT_END) is written through
// a buffer of kWriteBuffer bytes: Write copies into it and the file system
// sees the bytes when it is full, at Flush, Sync, SetModificationTime, any
// other call that reads or moves in the file, SetTo, Unset and destruction. A
// write of the buffer that fails is never lost: the Write that filled the
// buffer returns its error, or else Flush does (and every Write and Flush
// after it, until the file is set up anew); only a failure at destruction or
// Unset cannot be returned, so a writer that cares calls Flush before it
// lets go. The bytes that the failed write did not place are dropped. Other
// files (devices, pipes, read-write files) are written at once, as asked.
// The buffer of a file let go (destroyed, or set to another) serves the next
// file that is written, on any thread.
class BFile : public BNode, public BPositionIO {
 public:
  static constexpr size_t kWriteBuffer = 256 * 1024;

  BFile() = default;
  BFile(const char* path, uint32_t openMode);
  ~BFile() override;

  // Unknown mode bits or an access mode of 3 give B_BAD_VALUE.
  status_t SetTo(const char* path, uint32_t openMode);

  ssize_t Read(void* buffer, size_t size) override;
  // Writes all of buffer unless the file system stops it: the count written
  // (shorter when the disk filled after some bytes), or a negative status.
  ssize_t Write(const void* buffer, size_t size) override;
  ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
  ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
  off_t Seek(off_t position, uint32_t seekMode) override;
  off_t Position() const override;
  status_t SetSize(off_t size) override;
  status_t GetSize(off_t* size) const override;
  status_t Flush() override;

 protected:
  status_t flushWrites() override { return Flush(); }

 private:
  status_t flushBuffer() const;

  bool buffered_ = false;  // writes go through buffer_
  mutable std::unique_ptr<char[]> buffer_;
  mutable size_t held_ = 0;             // bytes in buffer_
  mutable status_t writeError_ = B_OK;  // a buffered write that failed
};

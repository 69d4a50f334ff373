// BPositionIO: a stream of bytes with a position, read and written at any offset.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END

#include "platform/be/support.h"

class BPositionIO {
 public:
  virtual ~BPositionIO() = default;

  // Read and write at the position and move it on by the bytes moved.
  // They return that count, or a negative status.
  virtual ssize_t Read(void* buffer, size_t size);
  virtual ssize_t Write(const void* buffer, size_t size);

  virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
  virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
  // seekMode is SEEK_SET, SEEK_CUR or SEEK_END; returns the new position or a
  // negative status (B_BAD_VALUE for a position before the start).
  virtual off_t Seek(off_t position, uint32_t seekMode) = 0;
  virtual off_t Position() const = 0;
  // Hands what the stream holds back in a buffer of its own to the layer
  // below: B_OK, or the error of a write that failed (also one that failed
  // earlier, when buffered bytes were written). Unbuffered streams: B_OK.
  virtual status_t Flush() { return B_OK; }
  virtual status_t SetSize(off_t size);
  virtual status_t GetSize(off_t* size) const;
};

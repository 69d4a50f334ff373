// BMallocIO: a stream of bytes held in memory, growing as it is written.
#pragma once

#include "platform/be/position_io.h"

// Writes go to the position and extend the buffer as needed; a write after a
// seek beyond the end fills the gap with zeros. Reads stop at the end. When
// memory runs out a write gives B_NO_MEMORY and the stream stays as it was.
class BMallocIO : public BPositionIO {
 public:
  BMallocIO() = default;
  ~BMallocIO() override;
  BMallocIO(const BMallocIO&) = delete;
  BMallocIO& operator=(const BMallocIO&) = delete;

  ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
  ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
  off_t Seek(off_t position, uint32_t seekMode) override;
  off_t Position() const override { return position_; }
  // Grows (zero-filled) or cuts the data; the position stays where it is.
  status_t SetSize(off_t size) override;
  status_t GetSize(off_t* size) const override;

  // The data, or null while the stream has never held any.
  const void* Buffer() const { return buffer_; }
  size_t BufferLength() const { return length_; }

 private:
  status_t reserve(size_t size);

  char* buffer_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
  off_t position_ = 0;
};

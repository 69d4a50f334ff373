/*
 * Keeps the stream in one realloc'd block: length_ counts the valid bytes, capacity_ the allocated
 * ones. WriteAt and SetSize call reserve() before they touch the data, so a failed allocation
 * changes nothing. ReadAt and WriteAt use the position they are given and leave position_ alone.
 */
#include "platform/be/malloc_io.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// Positions and sizes stay within what ssize_t and off_t both hold.
constexpr size_t kMaxSize = static_cast<size_t>(std::numeric_limits<ssize_t>::max());
constexpr size_t kMinCapacity = 256;
}  // namespace

BMallocIO::~BMallocIO() { std::free(buffer_); }

status_t BMallocIO::reserve(size_t size) {
  if (size <= capacity_) {
    return B_OK;
  }
  // Doubling spares small writes a realloc each time: from empty, 1000 bytes lead to 256, 512,
  // then 1024. Where doubling would pass kMaxSize, the exact size is taken.
  size_t capacity = capacity_ < kMinCapacity ? kMinCapacity : capacity_;
  while (capacity < size) {
    capacity = capacity > kMaxSize / 2 ? size : capacity * 2;
  }
  void* grown = std::realloc(buffer_, capacity);
  if (grown == nullptr) {
    return B_NO_MEMORY;
  }
  buffer_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return B_OK;
}

ssize_t BMallocIO::ReadAt(off_t position, void* buffer, size_t size) {
  if (position < 0 || (buffer == nullptr && size > 0)) {
    return B_BAD_VALUE;
  }
  if (static_cast<uint64_t>(position) >= length_) {
    return 0;
  }
  size_t start = static_cast<size_t>(position);
  // With 10 bytes held, reading 8 at position 7 copies 3.
  size_t count = size < length_ - start ? size : length_ - start;
  std::memcpy(buffer, buffer_ + start, count);
  return static_cast<ssize_t>(count);
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size) {
  if (position < 0 || (buffer == nullptr && size > 0) || size > kMaxSize ||
      static_cast<uint64_t>(position) > kMaxSize - size) {
    return B_BAD_VALUE;
  }
  // An empty write beyond the end does not extend the stream.
  if (size == 0) {
    return 0;
  }
  size_t start = static_cast<size_t>(position);
  size_t end = start + size;
  status_t status = reserve(end);
  if (status != B_OK) {
    return status;
  }
  // realloc leaves new memory unset, and a cut by SetSize() leaves old bytes behind, so the gap
  // must be cleared: with length 4, a write at 10 zeroes bytes 4 to 9.
  if (start > length_) {
    std::memset(buffer_ + length_, 0, start - length_);
  }
  std::memcpy(buffer_ + start, buffer, size);
  if (end > length_) {
    length_ = end;
  }
  return static_cast<ssize_t>(size);
}

off_t BMallocIO::Seek(off_t position, uint32_t seekMode) {
  off_t base;
  switch (seekMode) {
    case SEEK_SET:
      base = 0;
      break;
    case SEEK_CUR:
      base = position_;
      break;
    case SEEK_END:
      base = static_cast<off_t>(length_);
      break;
    default:
      return B_BAD_VALUE;
  }
  constexpr off_t kMax = static_cast<off_t>(kMaxSize);
  // base is never negative, so only a positive position can overflow, and that is tested before
  // adding. Seeking beyond the end is allowed and does not extend the data.
  if ((position > 0 && base > kMax - position) || base + position < 0) {
    return B_BAD_VALUE;
  }
  position_ = base + position;
  return position_;
}

status_t BMallocIO::SetSize(off_t size) {
  if (size < 0 || static_cast<uint64_t>(size) > kMaxSize) {
    return B_BAD_VALUE;
  }
  size_t wanted = static_cast<size_t>(size);
  if (wanted > length_) {
    status_t status = reserve(wanted);
    if (status != B_OK) {
      return status;
    }
    std::memset(buffer_ + length_, 0, wanted - length_);
  }
  length_ = wanted;
  return B_OK;
}

status_t BMallocIO::GetSize(off_t* size) const {
  if (size == nullptr) {
    return B_BAD_VALUE;
  }
  *size = static_cast<off_t>(length_);
  return B_OK;
}

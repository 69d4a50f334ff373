/*
 * Clips writes to the room below limit_: with 65536, 100 bytes at 65500 keep 36, and the dropped
 * rest sets cut_.
 */
#include "exif/thumbnail_stream.h"

#include <cstdint>

ssize_t ThumbnailStream::WriteAt(off_t position, const void* buffer, size_t size) {
  if (position < 0) return BMallocIO::WriteAt(position, buffer, size);
  size_t room =
      static_cast<uint64_t>(position) >= limit_ ? 0 : limit_ - static_cast<size_t>(position);
  if (size > room) {
    cut_ = true;
    size = room;
  }
  if (size == 0) return 0;
  return BMallocIO::WriteAt(position, buffer, size);
}

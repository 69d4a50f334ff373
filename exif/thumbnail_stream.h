// The memory stream that receives a thumbnail from the scanner, and the bounds
// that keep a camera from making a thumbnail call take memory or time without
// end. Real picture heads are a few KiB; an EXIF segment cannot pass 64 KiB,
// and the thumbnail lies inside it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be/malloc_io.h"

// The stream never holds more than this; the scanner copies the thumbnail and
// whatever the camera sends after it, and bytes past the bound are dropped.
constexpr size_t kThumbnailStreamLimit = 64 * 1024;
// The scan reads at most this much of what the camera announces: room for the
// start of image, a segment before APP1 and the largest APP1 segment. The rest
// stays unread on the endpoint.
constexpr uint32_t kThumbnailReadLimit = 256 * 1024;

// A BMallocIO that keeps the bytes written below its limit and drops the rest.
class ThumbnailStream : public BMallocIO {
 public:
  explicit ThumbnailStream(size_t limit = kThumbnailStreamLimit) : limit_(limit) {}

  // Writes the part of the bytes that lies below the limit and returns its
  // length (0 when none does).
  ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
  // True once bytes were dropped.
  bool Cut() const { return cut_; }

 private:
  size_t limit_;
  bool cut_ = false;
};

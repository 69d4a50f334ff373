/*
 * Turns a rectangle into a zero-filled 32-bit pixel buffer, where each failed check in the
 * constructor sets a status and returns early with bits_ still null and the row and total lengths
 * still 0.
 */
#include "platform/be/bitmap.h"

#include <cmath>
#include <cstdlib>

namespace {

// ceil(extent) for a valid extent that fits an int32; -1 otherwise (also for NaN).
int32_t integerExtent(float low, float high) {
  float extent = high - low;
  // Written as negated comparisons so that NaN fails too; the bound is the largest float below
  // 2^31, so the rounded-up value fits the cast.
  if (!(extent >= 0) || !(extent < 2147483520.0f)) {
    return -1;
  }
  return static_cast<int32_t>(std::ceil(extent));
}

}  // namespace

int32_t BRect::IntegerWidth() const { return integerExtent(left, right); }

int32_t BRect::IntegerHeight() const { return integerExtent(top, bottom); }

BBitmap::BBitmap(BRect bounds, color_space space) : bounds_(bounds), space_(space) {
  if (space != B_RGB32 && space != B_RGBA32) {
    status_ = B_BAD_VALUE;
    return;
  }
  int32_t w = bounds.IntegerWidth();
  int32_t h = bounds.IntegerHeight();
  if (w < 0 || h < 0) {
    status_ = B_BAD_VALUE;
    return;
  }
  size_t width = static_cast<size_t>(w) + 1;
  size_t height = static_cast<size_t>(h) + 1;
  // Dividing the limit avoids overflow in the product, and the 2^30 cap keeps both int32 casts
  // below in range: 160 x 120 gives 640 bytes a row, 76800 in all.
  if (width > kMaxBitsLength / 4 || height > kMaxBitsLength / (width * 4)) {
    status_ = B_NO_MEMORY;
    return;
  }
  size_t length = width * 4 * height;
  bits_ = static_cast<unsigned char*>(std::calloc(length, 1));
  if (bits_ == nullptr) {
    status_ = B_NO_MEMORY;
    return;
  }
  bytesPerRow_ = static_cast<int32_t>(width * 4);
  bitsLength_ = static_cast<int32_t>(length);
  status_ = B_OK;
}

BBitmap::~BBitmap() {
  std::free(bits_);
  std::free(source_);
}

void BBitmap::AdoptSource(unsigned char* data, size_t length) {
  std::free(source_);
  source_ = data;
  sourceLength_ = data == nullptr ? 0 : length;
}

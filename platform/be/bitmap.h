// BRect and BBitmap: a rectangle of pixel coordinates and a picture held in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/be/support.h"

// A rectangle whose corners are pixel centres: BRect(0, 0, 159, 119) covers
// 160 x 120 pixels, so Width() is 159 and IntegerWidth() + 1 the pixel count.
struct BRect {
  float left = 0;
  float top = 0;
  float right = -1;
  float bottom = -1;

  BRect() = default;
  BRect(float l, float t, float r, float b) : left(l), top(t), right(r), bottom(b) {}

  float Width() const { return right - left; }
  float Height() const { return bottom - top; }
  // The width and height rounded up; -1 for a rectangle that is not valid.
  int32_t IntegerWidth() const;
  int32_t IntegerHeight() const;
  bool IsValid() const { return left <= right && top <= bottom; }
};

enum color_space : uint32_t {
  B_NO_COLOR_SPACE = 0x0000,
  B_RGB32 = 0x0008,   // 4 bytes a pixel: B, G, R, A in memory (0xAARRGGBB read little-endian);
                      // the decoder sets A to 0xFF
  B_RGBA32 = 0x2008,  // the same with alpha: B, G, R, A
};

// A picture of 32 bits a pixel, rows one after another without padding.
// A bitmap that could not be made (bad bounds, colour space, no memory) has
// InitCheck() < 0 and Bits() null; nothing throws.
class BBitmap {
 public:
  // Pictures larger than this many bytes are refused (B_NO_MEMORY).
  static constexpr size_t kMaxBitsLength = size_t{1} << 30;

  explicit BBitmap(BRect bounds, color_space space = B_RGB32);
  ~BBitmap();
  BBitmap(const BBitmap&) = delete;
  BBitmap& operator=(const BBitmap&) = delete;

  status_t InitCheck() const { return status_; }
  BRect Bounds() const { return bounds_; }
  color_space ColorSpace() const { return space_; }
  int32_t BytesPerRow() const { return bytesPerRow_; }
  void* Bits() { return bits_; }
  const void* Bits() const { return bits_; }
  int32_t BitsLength() const { return bitsLength_; }

  // The encoded picture (a JPEG) the bitmap was decoded from, when it was
  // made by the translation service; null and 0 otherwise. A host that
  // passes the picture on as it came uses these bytes instead of encoding
  // the pixels again. The bitmap owns them (malloc'd; freed with it).
  const unsigned char* SourceData() const { return source_; }
  size_t SourceLength() const { return sourceLength_; }
  // Takes a malloc'd block of length bytes as the source (freeing any before).
  void AdoptSource(unsigned char* data, size_t length);

 private:
  BRect bounds_;
  color_space space_;
  unsigned char* bits_ = nullptr;
  int32_t bytesPerRow_ = 0;
  int32_t bitsLength_ = 0;
  status_t status_ = B_NO_INIT;
  unsigned char* source_ = nullptr;
  size_t sourceLength_ = 0;
};

/*
 * Encodes an image to PNG bytes in one go with libpng's simplified API, after packing its pixels
 * to three bytes each.
 */
#include "host/image/png_bytes.h"

#include <png.h>

#include <cstring>

namespace zirn::host {

std::vector<uint8_t> PngBytes(const Image& image) {
  if (image.Empty()) return {};
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> bgr(static_cast<size_t>(image.width) * image.height * 3);
  // Drops the fourth byte: the second pixel moves from offset 4 to offset 3.
  for (size_t i = 0, j = 0; i < image.bgra.size(); i += 4, j += 3) std::memcpy(&bgr[j], &image.bgra[i], 3);
  // The first call measures, the second writes.
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, bgr.data(), 0, nullptr) || size == 0)
    return {};
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, bgr.data(), 0, nullptr)) return {};
  // The second call sets size to the bytes it wrote, so the vector ends there.
  bytes.resize(size);
  return bytes;
}

}  // namespace zirn::host

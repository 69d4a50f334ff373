#include "host/image/small_jpeg.h"

#include <algorithm>
#include <memory>

#include "platform/be/bitmap.h"
#include "platform/be/malloc_io.h"
#include "platform/be/translation_utils.h"

namespace zirn::host {
namespace {

uint16_t Big16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The orientation tag (0x0112) of IFD0 in an APP1 "Exif" segment's body.
//   0  "Exif\0\0"   6  TIFF header: "II" or "MM", 42, offset of IFD0
//   IFD: count (2), then 12-byte entries: tag, type, count, value
int ExifOrientation(const uint8_t* body, size_t size) {
  static const uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  if (size < 6 + 8 || std::equal(kExif, kExif + 6, body) == false) return 0;
  const uint8_t* tiff = body + 6;
  const size_t tiffSize = size - 6;
  const bool little = tiff[0] == 'I' && tiff[1] == 'I';
  if (!little && !(tiff[0] == 'M' && tiff[1] == 'M')) return 0;
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? (tiff[at] | tiff[at + 1] << 8) : (tiff[at] << 8 | tiff[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? (u16(at) | u16(at + 2) << 16) : (u16(at) << 16 | u16(at + 2));
  };
  if (u16(2) != 42) return 0;
  const uint32_t ifd = u32(4);
  if (ifd > tiffSize || tiffSize - ifd < 2) return 0;
  const uint32_t entries = u16(ifd);
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t at = ifd + 2 + static_cast<size_t>(i) * 12;
    if (at + 12 > tiffSize) return 0;
    if (u16(at) != 0x0112) continue;
    if (u16(at + 2) != 3 || u32(at + 4) != 1) return 0;  // one SHORT
    const uint32_t value = u16(at + 8);
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 0;
  }
  return 0;
}

}  // namespace

bool ReadJpegFacts(const std::vector<uint8_t>& bytes, JpegFacts* facts) {
  *facts = JpegFacts{};
  const size_t size = bytes.size();
  if (size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= size) {
    if (bytes[at] != 0xFF) return false;
    const uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    const size_t length = Big16(&bytes[at + 2]);
    if (length < 2 || length > size - at - 2) return false;
    const uint8_t* body = &bytes[at + 4];
    const size_t bodySize = length - 2;
    if (marker == 0xE1 && facts->orientation == 0)
      facts->orientation = ExifOrientation(body, bodySize);
    // Start of frame: every SOFn but DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (bodySize < 5) return false;
      facts->height = Big16(body + 1);
      facts->width = Big16(body + 3);
      return facts->width > 0 && facts->height > 0;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // scan or end before a frame
    at += 2 + length;
  }
  return false;
}

Image DecodeSmallJpeg(const std::vector<uint8_t>& bytes, int maxSide) {
  JpegFacts facts;
  if (!ReadJpegFacts(bytes, &facts) || facts.width > maxSide || facts.height > maxSide)
    return Image();
  BMallocIO stream;
  if (stream.Write(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return Image();
  std::unique_ptr<BBitmap> bitmap(BTranslationUtils::GetBitmap(&stream));
  if (!bitmap) return Image();
  Image image = Image::FromBitmap(*bitmap);
  // The frame header said one size and the decoder made another: not trusted.
  if (image.width != facts.width || image.height != facts.height) return Image();
  return Oriented(image, facts.orientation);
}

}  // namespace zirn::host

// Hand-made EXIF streams for the scanner's tests: a start of image, any
// segments before APP1, the APP1 header with "Exif\0\0", and the TIFF data laid
// out by TIFF offset (directories, the thumbnail, raw bytes), padded to the
// stream length wanted.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace zirn::test {

using Bytes = std::vector<uint8_t>;

struct IfdEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};

constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kUndefined = 7;

inline IfdEntry Short(uint16_t tag, uint16_t value) { return {tag, kShort, 1, value}; }
inline IfdEntry Long(uint16_t tag, uint32_t value) { return {tag, kLong, 1, value}; }

class ExifStream {
 public:
  ExifStream() { identifier_ = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00}; }

  // A segment (FF code, its length, body bytes) between SOI and APP1.
  ExifStream& Segment(uint8_t code, const Bytes& body) {
    size_t length = body.size() + 2;
    Bytes s = {0xFF, code, uint8_t(length >> 8), uint8_t(length)};
    s.insert(s.end(), body.begin(), body.end());
    before_.insert(before_.end(), s.begin(), s.end());
    return *this;
  }
  ExifStream& Raw(const Bytes& bytes) {  // raw bytes between SOI and APP1
    before_.insert(before_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ExifStream& Soi(uint8_t first, uint8_t second) {
    soi_ = {first, second};
    return *this;
  }
  ExifStream& Identifier(const Bytes& six) {
    identifier_ = six;
    return *this;
  }
  ExifStream& BigEndian() {
    tiffHeader_ = {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
    return *this;
  }

  // A directory at TIFF offset at: its entry count (entries.size(), unless
  // count is given), the entries and the next-IFD link.
  ExifStream& Ifd(uint32_t at, const std::vector<IfdEntry>& entries, uint32_t next,
                  int count = -1) {
    Bytes d(2 + 12 * entries.size() + 4);
    uint16_t stored = count < 0 ? uint16_t(entries.size()) : uint16_t(count);
    uint8_t* p = d.data();
    p = Put(p, stored, 2);
    for (const IfdEntry& e : entries) {
      p = Put(p, e.tag, 2);
      p = Put(p, e.type, 2);
      p = Put(p, e.count, 4);
      p = Put(p, e.value, 4);
    }
    Put(p, next, 4);
    return At(at, d);
  }
  // Bytes at TIFF offset at.
  ExifStream& At(uint32_t at, const Bytes& bytes) {
    if (tiff_.size() < at + bytes.size()) tiff_.resize(at + bytes.size(), 0);
    std::memcpy(tiff_.data() + at, bytes.data(), bytes.size());
    return *this;
  }

  // Stream offset of TIFF offset 0.
  size_t TiffStart() const { return soi_.size() + before_.size() + 4 + identifier_.size(); }

  // The whole stream, padded with filler (or cut) to total bytes; total 0
  // keeps its natural length.
  Bytes Build(size_t total = 0, uint8_t filler = 0xA5) const {
    Bytes s = soi_;
    s.insert(s.end(), before_.begin(), before_.end());
    Bytes tiff = tiff_;
    if (tiff.size() < 8) tiff.resize(8, 0);
    std::memcpy(tiff.data(), tiffHeader_.data(), 8);
    size_t app1 = identifier_.size() + tiff.size() + 2;
    Bytes head = {0xFF, 0xE1, uint8_t(app1 >> 8), uint8_t(app1)};
    s.insert(s.end(), head.begin(), head.end());
    s.insert(s.end(), identifier_.begin(), identifier_.end());
    s.insert(s.end(), tiff.begin(), tiff.end());
    if (total != 0) s.resize(total, filler);
    return s;
  }

  // Stores value little-endian in bytes bytes at p; gives the end.
  static uint8_t* Put(uint8_t* p, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = uint8_t(value >> (8 * i));
    return p;
  }

 private:
  Bytes soi_ = {0xFF, 0xD8};
  Bytes before_;
  Bytes identifier_;
  Bytes tiffHeader_ = {'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00};
  Bytes tiff_;
};

// A thumbnail stand-in: length bytes counting up from seed, so that a run
// copied from the wrong place shows.
inline Bytes Pattern(size_t length, uint8_t seed = 0) {
  Bytes b(length);
  for (size_t i = 0; i < length; ++i) b[i] = uint8_t(seed + i * 7 + (i >> 8));
  return b;
}

// The stream of the scanner's worked example: 5696 bytes, IFD0 at 8 (9
// entries, ExifOffset 196), the EXIF IFD at 196 (8 entries: flash 1, maker
// note at 314, 1600 x 1200, interoperability IFD at 536), the maker note
// (tags 1, 2, 6, 7, 8), the interoperability IFD (4 entries), IFD1 at 590 (6
// entries, thumbnail at 684, 5000 bytes) and the thumbnail. thumbnailLength
// and total change the thumbnail's length and the stream's length.
inline ExifStream WorkedExample(uint32_t thumbnailLength = 5000) {
  ExifStream s;
  s.Ifd(8,
        {{0x010F, 2, 6, 146},
         {0x0110, 2, 20, 152},
         Short(0x0112, 1),
         {0x011A, 5, 1, 172},
         {0x011B, 5, 1, 180},
         Short(0x0128, 2),
         {0x0132, 2, 20, 188},
         Short(0x0213, 1),
         Long(0x8769, 196)},
        590);
  s.Ifd(196,
        {{0x829A, 5, 1, 300},
         Short(0x9209, 1),
         {0x927C, kUndefined, 222, 314},
         Short(0xA002, 1600),
         Short(0xA003, 1200),
         Long(0xA005, 536),
         {0x9000, 7, 4, 0x30313230},
         {0x9101, 7, 4, 0x00030201}},
        0);
  s.Ifd(314,
        {{0x0001, kShort, 1, 0},
         {0x0002, kShort, 4, 400},
         {0x0006, kShort, 1, 0},
         {0x0007, 2, 24, 420},
         {0x0008, 4, 1, 0}},
        0);
  s.Ifd(536,
        {{0x0001, 2, 4, 0x00383952},
         {0x0002, 7, 4, 0x30303130},
         Short(0x1001, 1600),
         Short(0x1002, 1200)},
        0);
  s.Ifd(590,
        {Short(0x0103, 6),
         {0x011A, 5, 1, 668},
         {0x011B, 5, 1, 676},
         Short(0x0128, 2),
         Long(0x0201, 684),
         Long(0x0202, thumbnailLength)},
        0);
  return s;
}

// A header as some cameras write it, whose SHORT values carry non-zero bytes
// in the two padding bytes of their value fields:
//   IFD0 at 8:          Orientation  08 00 03 00  (8), ExifOffset LONG exifAt,
//                       next IFD (IFD1) at exifAt + 0x40
//   EXIF IFD at exifAt: ExifImageWidth  c0 06 01 a4  (1728),
//                       ExifImageLength 10 05 ff 7f  (1296),
//                       Flash           00 00 01 00  (did not fire)
//   IFD1:               thumbnail at exifAt + 0x80, kPaddedThumbnailLength bytes
//   the thumbnail:      Pattern(kPaddedThumbnailLength, 3); the stream ends with it
constexpr uint32_t kPaddedThumbnailAfterExif = 0x80;
constexpr uint32_t kPaddedThumbnailLength = 3000;

inline ExifStream PaddedShorts(uint32_t exifAt) {
  ExifStream s;
  s.Ifd(8, {{0x0112, kShort, 1, 0x00030008}, Long(0x8769, exifAt)}, exifAt + 0x40);
  s.Ifd(exifAt,
        {{0xA002, kShort, 1, 0xA40106C0},
         {0xA003, kShort, 1, 0x7FFF0510},
         {0x9209, kShort, 1, 0x00010000}},
        0);
  s.Ifd(exifAt + 0x40,
        {Long(0x0201, exifAt + kPaddedThumbnailAfterExif), Long(0x0202, kPaddedThumbnailLength)},
        0);
  s.At(exifAt + kPaddedThumbnailAfterExif, Pattern(kPaddedThumbnailLength, 3));
  return s;
}

}  // namespace zirn::test

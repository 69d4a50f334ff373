/*
 * Finds the EXIF APP1 segment in the first bytes of a JPEG and takes picture facts from the TIFF
 * directories inside it. WalkSegments steps over the marker segments and reports where it stopped.
 * ReadJpegHead and JpegHeadExtent both rest on that one walk, so what is read and how much must be
 * read agree. ReadTiff then follows IFD0 to the EXIF directory and to IFD1, and leaves a field at
 * its default when its entry is missing.
 */
#include "sim/jpeg_head.h"

#include <cstring>
#include <ctime>

namespace zirn::sim {
namespace {

constexpr uint16_t kTagExifOffset = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagThumbnailOffset = 0x0201;
constexpr uint16_t kTagThumbnailLength = 0x0202;
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagFlash = 0x9209;
constexpr uint16_t kTagExifImageWidth = 0xA002;
constexpr uint16_t kTagExifImageLength = 0xA003;
constexpr uint16_t kTypeAscii = 2;
constexpr uint16_t kTypeShort = 3;

// The TIFF data inside the APP1 segment, read in its own byte order.
class Tiff {
 public:
  // Anything but "MM" is read as little-endian here; Valid then turns down data that bear neither
  // mark.
  Tiff(const uint8_t* base, size_t size) : base_(base), size_(size) {
    big_ = size >= 2 && base[0] == 'M' && base[1] == 'M';
  }
  bool Valid() const {
    return size_ >= 8 && ((base_[0] == 'I' && base_[1] == 'I') || big_) && U16(2) == 42;
  }
  // The offset is compared first so that size_ - offset cannot wrap; adding offset and length
  // could.
  bool Has(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }
  // Gives 0 outside the data, so a caller cannot tell a missing value from a stored 0.
  uint16_t U16(uint64_t at) const {
    if (!Has(at, 2)) return 0;
    return big_ ? uint16_t(base_[at] << 8 | base_[at + 1])
                : uint16_t(base_[at] | base_[at + 1] << 8);
  }
  uint32_t U32(uint64_t at) const {
    if (!Has(at, 4)) return 0;
    uint32_t a = U16(at), b = U16(at + 2);
    return big_ ? (a << 16 | b) : (b << 16 | a);
  }
  // Offset of the entry with this tag in the directory at ifd, or 0.
  uint64_t Find(uint32_t ifd, uint16_t tag) const {
    if (ifd == 0 || !Has(ifd, 2)) return 0;
    uint16_t count = U16(ifd);
    for (uint32_t i = 0; i < count; ++i) {
      // Worked out in 64 bits, since ifd comes from the file and may lie near the 32-bit limit. In
      // a directory at 8, entry 2 lies at 8 + 2 + 24 = 34.
      uint64_t entry = uint64_t(ifd) + 2 + 12ull * i;
      if (!Has(entry, 12)) return 0;
      if (U16(entry) == tag) return entry;
    }
    return 0;
  }
  uint32_t NextIfd(uint32_t ifd) const {
    if (ifd == 0 || !Has(ifd, 2)) return 0;
    // The link to the next directory follows the last entry: with 3 entries at 8 it is read at 8 +
    // 2 + 36 = 46.
    return U32(uint64_t(ifd) + 2 + 12ull * U16(ifd));
  }
  const uint8_t* base() const { return base_; }

 private:
  const uint8_t* base_;
  size_t size_;
  bool big_ = false;
};

std::optional<int64_t> DateOf(const Tiff& tiff, uint32_t exifIfd) {
  uint64_t entry = tiff.Find(exifIfd, kTagDateTimeOriginal);
  if (entry == 0 || tiff.U16(entry + 2) != kTypeAscii) return std::nullopt;
  uint32_t count = tiff.U32(entry + 4);
  // A value of up to 4 bytes sits in the entry itself, a longer one at the offset stored there. A
  // date needs 19 characters, so the inline case fails the next test.
  uint64_t at = count <= 4 ? entry + 8 : tiff.U32(entry + 8);
  if (count < 19 || !tiff.Has(at, 19)) return std::nullopt;
  return ParseExifDate(reinterpret_cast<const char*>(tiff.base() + at), 19);
}

// The value of a SHORT or LONG entry (the first, for a count above 1); 0 when
// the entry is absent.
uint32_t Number(const Tiff& tiff, uint64_t entry) {
  if (entry == 0) return 0;
  // A SHORT fills the first two bytes of the value field. Read as a LONG in big-endian data,
  // orientation 6 would come out as 0x00060000.
  return tiff.U16(entry + 2) == kTypeShort ? tiff.U16(entry + 8) : tiff.U32(entry + 8);
}

void ReadTiff(const Tiff& tiff, uint64_t tiffStart, JpegHead* head) {
  if (!tiff.Valid()) return;
  uint32_t ifd0 = tiff.U32(4);
  head->orientation = uint16_t(Number(tiff, tiff.Find(ifd0, kTagOrientation)));
  uint64_t exifEntry = tiff.Find(ifd0, kTagExifOffset);
  if (exifEntry != 0) {
    uint32_t exifIfd = tiff.U32(exifEntry + 8);
    head->taken = DateOf(tiff, exifIfd);
    head->flash = uint16_t(Number(tiff, tiff.Find(exifIfd, kTagFlash)));
    head->width = Number(tiff, tiff.Find(exifIfd, kTagExifImageWidth));
    head->height = Number(tiff, tiff.Find(exifIfd, kTagExifImageLength));
  }
  uint32_t ifd1 = tiff.NextIfd(ifd0);
  uint64_t at = tiff.Find(ifd1, kTagThumbnailOffset);
  uint64_t length = tiff.Find(ifd1, kTagThumbnailLength);
  if (at != 0 && length != 0) {
    // The stored offset counts from the TIFF start. With tiffStart 12, offset 500 and length 4000
    // the thumbnail ends at file offset 4512.
    head->thumbnailEnd = tiffStart + tiff.U32(at + 8) + tiff.U32(length + 8);
  }
}

}  // namespace

std::optional<int64_t> ParseExifDate(const char* text, size_t size) {
  // "2002:06:15 10:30:00"
  static const char kShape[] = "dddd:dd:dd dd:dd:dd";
  if (size < 19) return std::nullopt;
  // The shape is checked first because num below takes its characters for digits.
  for (int i = 0; i < 19; ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto num = [text](int at, int width) {
    int v = 0;
    for (int i = 0; i < width; ++i) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  std::tm tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(5, 2) - 1;
  tm.tm_mday = num(8, 2);
  tm.tm_hour = num(11, 2);
  tm.tm_min = num(14, 2);
  tm.tm_sec = num(17, 2);
  // A blank date of zeros has month 0, so tm_mon is -1 and it is refused here. Second 60 is let
  // through for leap seconds.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  return static_cast<int64_t>(timegm(&tm));
}

namespace {

// Where the walk over the marker segments, up to the scan data, stops in the
// bytes it is given.
struct SegmentWalk {
  enum Stop {
    kApp1,        // at the EXIF APP1 segment: at, length
    kNoExif,      // no APP1 before the scan data (or no JPEG at all)
    kOutOfBytes,  // more bytes would take it further: wanted
  } stop = kNoExif;
  size_t at = 0;
  size_t length = 0;
  size_t wanted = 0;
};

// Each kOutOfBytes stop sets wanted above size, which is how a caller knows to read on.
SegmentWalk WalkSegments(const uint8_t* data, size_t size) {
  SegmentWalk walk;
  if (size < 4) {
    walk.stop = SegmentWalk::kOutOfBytes;
    walk.wanted = 4;
    return walk;
  }
  if (data[0] != 0xFF || data[1] != 0xD8) return walk;
  size_t pos = 2;
  while (true) {
    if (pos + 4 > size) {
      walk.stop = SegmentWalk::kOutOfBytes;
      walk.wanted = pos + 4;
      return walk;
    }
    if (data[pos] != 0xFF) return walk;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xDA || marker == 0xD9) return walk;
    const size_t length = size_t(data[pos + 2]) << 8 | data[pos + 3];
    // The length counts its own two bytes, so less than 2 is malformed. From here on, pos moves at
    // least 4 bytes a round and the loop ends.
    if (length < 2) return walk;
    if (marker == 0xE1) {
      if (pos + 10 > size) {
        walk.stop = SegmentWalk::kOutOfBytes;
        walk.wanted = pos + 10;
        return walk;
      }
      // APP1 also carries other data, such as XMP; a segment without this mark is stepped over
      // like the rest.
      if (std::memcmp(data + pos + 4, "Exif\0\0", 6) == 0) {
        walk.stop = SegmentWalk::kApp1;
        walk.at = pos;
        walk.length = length;
        return walk;
      }
    }
    // An APP0 of length 16 at 2 leads to 2 + 2 + 16 = 20. This may lie past size; the test at the
    // loop's top catches that.
    pos += 2 + length;
  }
}

}  // namespace

JpegHead ReadJpegHead(const uint8_t* data, size_t size) {
  JpegHead head;
  const SegmentWalk walk = WalkSegments(data, size);
  if (walk.stop != SegmentWalk::kApp1) return head;
  head.exif = true;
  head.app1End = walk.at + 2 + walk.length;
  const size_t tiffStart = walk.at + 10;
  const size_t tiffEnd = head.app1End < size ? head.app1End : size;
  ReadTiff(Tiff(data + tiffStart, tiffEnd - tiffStart), tiffStart, &head);
  return head;
}

// For a file with a 16-byte APP0 and then EXIF, 4 bytes give 6, 6 give 24, 24 give 30, and 30 give
// the end of APP1. A result of 0 means the head is settled without EXIF.
size_t JpegHeadExtent(const uint8_t* data, size_t size) {
  const SegmentWalk walk = WalkSegments(data, size);
  switch (walk.stop) {
    case SegmentWalk::kApp1:
      return walk.at + 2 + walk.length;  // the TIFF data are read within the segment
    case SegmentWalk::kOutOfBytes:
      return walk.wanted;
    case SegmentWalk::kNoExif:
      break;
  }
  return 0;
}

uint64_t ThumbnailHeadLength(const JpegHead& head, uint64_t fileSize) {
  if (!head.exif) return 0;
  uint64_t end = head.app1End > head.thumbnailEnd ? head.app1End : head.thumbnailEnd;
  // Both ends come from lengths stored in the file, which may claim more than it holds.
  return end < fileSize ? end : fileSize;
}

}  // namespace zirn::sim

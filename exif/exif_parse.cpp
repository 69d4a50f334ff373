#include "exif/exif_parse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/printable.h"
#include "exif/exif_tags.h"
#include "platform/usb/bulk_reader.h"
#include "platform/usb/usb_device.h"

// The stream, as the scanner follows it:
//   FF D8                      start of image
//   FF xx LL LL ...            any segments before APP1, passed over by length L
//                              (big-endian, counting its own two bytes)
//   FF E1 LL LL                APP1; its length is not used
//   45 78 69 66 00 00          "Exif" and two zero bytes
//   TIFF header, 8 bytes       position 0 is its first byte; IFD0 is taken to
//                              start at TIFF offset 8 whatever the header says
//   IFD: u16 entry count, 12-byte entries (u16 tag, u16 type, u32 count,
//        u32 value), u32 next-IFD offset; every TIFF field little-endian. A
//        single SHORT (type 3) value is the first two bytes of the value
//        field; the two behind it are padding that cameras need not clear.
// Directories and the thumbnail are visited in the order IFD0, EXIF IFD, maker
// note, interoperability IFD, IFD1, thumbnail; each offset becomes a forward
// skip, and one that lies behind the scan wraps around in 32 bits, passing the
// rest of the stream over.

namespace {

enum State : int {
  kStartOfImage = 0,
  kMarker = 1,
  kIdentifier = 2,
  kTiffHeader = 3,
  kEntryCount = 4,
  kEntry = 5,
  kNextIfd = 6,
  kThumbnail = 7,
  kNoThumbnail = 100,
};

enum class Step { kGoOn, kSuccess, kFailure };

constexpr uint8_t kIdentifierBytes[6] = {0x45, 0x78, 0x69, 0x66, 0x00, 0x00};
constexpr uint32_t kFieldBytes = 12;  // the longest field: one directory entry

constexpr uint16_t kTypeShort = 3;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeUndefined = 7;

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagThumbnailOffset = 0x0201;
constexpr uint16_t kTagThumbnailLength = 0x0202;
constexpr uint16_t kTagExifOffset = 0x8769;
constexpr uint16_t kTagFlash = 0x9209;
constexpr uint16_t kTagMakerNote = 0x927C;
constexpr uint16_t kTagExifImageWidth = 0xA002;
constexpr uint16_t kTagExifImageLength = 0xA003;
constexpr uint16_t kTagInteroperabilityOffset = 0xA005;

// The EXIF Flash value's bit 0 says the flash fired; the other bits describe
// the flash's mode and return light.
constexpr uint32_t kFlashFired = 0x01;

class Scanner {
 public:
  Scanner(BMallocIO* out, canonPictureDesc* picture) : out_(out), picture_(picture) {}

  // Runs the per-byte procedure over one chunk: kGoOn when every byte of it was
  // processed and the scan goes on with the next chunk.
  Step Chunk(const uint8_t* chunk, uint32_t size);

 private:
  Step Handle(uint8_t byte);
  Step StartOfImage();
  Step Marker();
  Step Identifier(uint8_t byte);
  void Entry();
  void Capture(uint16_t tag, uint16_t type, uint32_t count, uint32_t value, uint16_t shortValue);
  void GoOn(uint32_t next);

  uint16_t Field16(uint32_t at) const { return uint16_t(field_[at] | field_[at + 1] << 8); }
  uint32_t Field32(uint32_t at) const {
    return uint32_t(field_[at]) | uint32_t(field_[at + 1]) << 8 | uint32_t(field_[at + 2]) << 16 |
           uint32_t(field_[at + 3]) << 24;
  }
  // Continues at TIFF offset target after the byte at the position; computed in
  // 32 bits, so a target at or before the position wraps around.
  void SkipTo(uint32_t target) { skip_ = target - position_ - 1; }
  void Reset() { counter_ = 0; }

  BMallocIO* out_;
  canonPictureDesc* picture_;
  int state_ = kStartOfImage;
  uint8_t field_[kFieldBytes] = {};
  uint32_t counter_ = 0;   // bytes of the current field so far, this one included
  uint32_t skip_ = 0;      // bytes still to pass over unexamined
  uint32_t position_ = 0;  // TIFF offset of the byte being processed
  uint16_t entriesLeft_ = 0;
  uint32_t makerNote_ = 0;  // pending offsets, 0 = none
  uint32_t interop_ = 0;
  uint32_t exif_ = 0;
  uint32_t savedNext_ = 0;
  uint32_t thumbnail_ = 0;
  uint32_t thumbnailLeft_ = 0;
  const exiftag* table_ = exiftags;
};

Step Scanner::Chunk(const uint8_t* chunk, uint32_t size) {
  uint32_t i = 0;
  while (i < size) {
    if (skip_ != 0) {
      // Skipped bytes are not examined, so a run of them is passed at once.
      uint32_t run = std::min(skip_, size - i);
      skip_ -= run;
      position_ += run;
      i += run;
      if (skip_ == 0) Reset();
      continue;
    }
    if (state_ == kThumbnail) {
      // The thumbnail is copied in runs: the whole rest of the chunk in one
      // write, whatever is left of it; the count is tested on the first byte
      // of each chunk only.
      if (thumbnailLeft_ == 0) return Step::kSuccess;
      uint32_t run = size - i;
      out_->Write(chunk + i, run);
      thumbnailLeft_ -= run;
      position_ += run;
      return Step::kGoOn;
    }
    if (state_ == kEntry && counter_ == 0 && size - i >= kFieldBytes) {
      // A whole directory entry lies in the chunk: its twelve bytes go through
      // the handler's steps at once, with the same effect as one by one.
      std::memcpy(field_, chunk + i, kFieldBytes);
      counter_ = 2;
      Entry();
      counter_ = kFieldBytes;
      Entry();
      position_ += kFieldBytes;
      i += kFieldBytes;
      continue;
    }
    uint8_t byte = chunk[i];
    if (counter_ < kFieldBytes) field_[counter_] = byte;
    ++counter_;
    Step step = Handle(byte);
    if (step != Step::kGoOn) return step;
    ++position_;
    ++i;
  }
  return Step::kGoOn;
}

Step Scanner::Handle(uint8_t byte) {
  switch (state_) {
    case kStartOfImage:
      return StartOfImage();
    case kMarker:
      return Marker();
    case kIdentifier:
      return Identifier(byte);
    case kTiffHeader:
      // The rest of the header (byte order, 42, IFD0 offset) is not read.
      position_ = 0;
      skip_ = 7;
      entriesLeft_ = 0;
      Reset();
      state_ = kEntryCount;
      return Step::kGoOn;
    case kEntryCount:
      if (counter_ == 2) {
        entriesLeft_ = Field16(0);
        Reset();
        state_ = kEntry;
      }
      return Step::kGoOn;
    case kEntry:
      Entry();
      return Step::kGoOn;
    case kNextIfd:
      if (counter_ == 4) {
        GoOn(Field32(0));
        Reset();
      }
      return Step::kGoOn;
    default:
      std::fprintf(stderr, "zirn_Canon - ExifParse: Unknown state\n");
      return Step::kFailure;
  }
}

Step Scanner::StartOfImage() {
  if (counter_ != 2) return Step::kGoOn;
  if (field_[0] == 0xFF && field_[1] == 0xD8) {
    std::fprintf(stderr, "SOI\n");
    Reset();
    state_ = kMarker;
    return Step::kGoOn;
  }
  std::fprintf(stderr, "zirn_Canon - ExifParse: Expected marker not found (%04lx)\n",
               static_cast<unsigned long>(field_[0] << 8 | field_[1]));
  return Step::kFailure;
}

// Marker: FF E1 opens the EXIF segment; any other marker is followed by a
// big-endian segment length that counts its own two bytes.
Step Scanner::Marker() {
  if (counter_ == 2 && field_[0] == 0xFF && field_[1] == 0xE1) {
    Reset();
    skip_ = 2;  // the APP1 length
    state_ = kIdentifier;
  } else if (counter_ == 4) {
    uint32_t length = uint32_t(field_[2]) << 8 | field_[3];
    skip_ = length - 2;
    Reset();
  }
  return Step::kGoOn;
}

Step Scanner::Identifier(uint8_t byte) {
  uint8_t expected = kIdentifierBytes[counter_ - 1];
  if (byte != expected) {
    std::fprintf(stderr, "zirn_Canon - ExifParse: exif no match '%s' != '%s' (%ld)\n",
                 PrintableByte(byte).Text(), PrintableByte(expected).Text(),
                 static_cast<long>(counter_ - 1));
    return Step::kFailure;
  }
  if (counter_ == 6) {
    Reset();
    state_ = kTiffHeader;
  }
  return Step::kGoOn;
}

// One 12-byte directory entry:
//   bytes 1-2 tag | 3-4 type | 5-8 count | 9-12 value (or offset; a SHORT in 9-10),
//   little-endian
void Scanner::Entry() {
  if (counter_ == 2) {
    uint16_t tag = Field16(0);
    if (exiftagname(table_, tag) == nullptr)
      std::fprintf(stderr, "zirn_Canon - ExifParse: Unknown tag: %x\n", tag);
  } else if (counter_ == 12) {
    Capture(Field16(0), Field16(2), Field32(4), Field32(8), Field16(8));
    Reset();
    --entriesLeft_;
    if (entriesLeft_ == 0) state_ = kNextIfd;
  }
}

// The entries that matter, in whichever directory they stand; a later one
// overwrites an earlier one. value is the whole 4-byte value field; a single
// SHORT stands in its first two bytes (shortValue), and cameras leave what
// they like in the other two.
void Scanner::Capture(uint16_t tag, uint16_t type, uint32_t count, uint32_t value,
                      uint16_t shortValue) {
  if (type == kTypeUndefined && tag == kTagMakerNote) {
    makerNote_ = value;
    return;
  }
  if (count != 1) return;
  if (type == kTypeLong) {
    switch (tag) {
      case kTagExifOffset:
        exif_ = value;
        break;
      case kTagThumbnailOffset:
        thumbnail_ = value;
        break;
      case kTagThumbnailLength:
        thumbnailLeft_ = value;
        break;
      case kTagInteroperabilityOffset:
        interop_ = value;
        break;
      default:
        break;
    }
  } else if (type == kTypeShort) {
    switch (tag) {
      case kTagExifImageWidth:
        picture_->width = shortValue;
        break;
      case kTagExifImageLength:
        picture_->height = shortValue;
        break;
      case kTagFlash:
        picture_->flash = (shortValue & kFlashFired) != 0 ? 1 : 0;
        break;
      case kTagOrientation:
        picture_->orientation = shortValue;
        break;
      default:
        break;
    }
  }
}

// At the end of a directory: the first pending item is taken and cleared. next
// (the directory's next-IFD link) is kept only when the EXIF IFD is visited.
void Scanner::GoOn(uint32_t next) {
  if (makerNote_ != 0) {
    SkipTo(makerNote_);
    makerNote_ = 0;
    table_ = makernotetags;
    state_ = kEntryCount;
  } else if (interop_ != 0) {
    SkipTo(interop_);
    interop_ = 0;
    table_ = interoptags;
    state_ = kEntryCount;
  } else if (exif_ != 0) {
    SkipTo(exif_);
    exif_ = 0;
    savedNext_ = next;
    table_ = exiftags;
    state_ = kEntryCount;
  } else if (savedNext_ != 0) {
    SkipTo(savedNext_);
    savedNext_ = 0;
    table_ = exiftags;
    state_ = kEntryCount;
  } else if (thumbnail_ != 0) {
    SkipTo(thumbnail_);
    thumbnail_ = 0;
    state_ = kThumbnail;
  } else {
    std::fprintf(stderr, "zirn_Canon - ExifParse: no thumbdata\n");
    state_ = kNoThumbnail;
  }
}

}  // namespace

int exifparse(const USBEndpoint* endpoint, BMallocIO* out, uint32_t length,
              canonPictureDesc* picture) {
  if (length == 0) return 1;
  auto* chunk = static_cast<uint8_t*>(std::malloc(kExifChunkSize));
  if (chunk == nullptr) return 0;
  Scanner scanner(out, picture);
  int result = 1;
  uint32_t remaining = length;
  // The next chunks are read ahead while the scanner works; a scanner that
  // stops early leaves the rest unread, its queued reads cancelled.
  USBBulkReader reads(endpoint, length, kExifChunkSize);
  while (remaining > 0) {
    uint32_t size = std::min(remaining, kExifChunkSize);
    if (reads.Read(chunk, size) != 0) {
      result = 0;
      break;
    }
    Step step = scanner.Chunk(chunk, size);
    if (step != Step::kGoOn) {
      result = step == Step::kSuccess ? 1 : 0;
      break;
    }
    remaining -= size;
  }
  std::free(chunk);
  return result;
}

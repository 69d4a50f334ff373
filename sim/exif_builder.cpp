/*
 * Assembles an EXIF segment in memory and splices it into a JPEG. BuildExifSegment appends
 * directories to one TiffBuffer in file order, and since a directory's offset is known only once
 * it is added, pointers to later parts start as zero and are patched afterwards. The TIFF data is
 * little-endian, while the JPEG segment length around it is big-endian. WithSegment is independent
 * of the builder and also serves to strip a JFIF header.
 */
#include "sim/exif_builder.h"

#include <algorithm>
#include <map>

namespace zirn::sim {
namespace {

// Field type codes as TIFF numbers them; they are written to the file, so the values must not
// change.
enum Type : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kUndefined = 7
};

struct Entry {
  uint16_t tag;
  uint16_t type;
  // Counts values of the type, not bytes: a rational is 1 with 8 bytes, and text includes its
  // closing NUL, so "R98" counts 4.
  uint32_t count;
  std::vector<uint8_t> value;  // count values, little-endian
};

void Put16(std::vector<uint8_t>* v, uint16_t x) {
  v->push_back(uint8_t(x));
  v->push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>* v, uint32_t x) {
  Put16(v, uint16_t(x));
  Put16(v, uint16_t(x >> 16));
}

Entry Ascii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  return {tag, kAscii, uint32_t(v.size()), v};
}
Entry Short(uint16_t tag, std::vector<uint16_t> values) {
  std::vector<uint8_t> v;
  for (uint16_t x : values) Put16(&v, x);
  return {tag, kShort, uint32_t(values.size()), v};
}
Entry Long(uint16_t tag, uint32_t value) {
  std::vector<uint8_t> v;
  Put32(&v, value);
  return {tag, kLong, 1, v};
}
Entry Rational(uint16_t tag, uint32_t num, uint32_t den) {
  std::vector<uint8_t> v;
  Put32(&v, num);
  Put32(&v, den);
  return {tag, kRational, 1, v};
}
Entry Undefined(uint16_t tag, const std::vector<uint8_t>& bytes) {
  return {tag, kUndefined, uint32_t(bytes.size()), bytes};
}

// TIFF data under construction; offsets count from the TIFF header.
class TiffBuffer {
 public:
  // Little-endian mark, the TIFF number 42, and 8 as the offset of the first directory. IFD0 must
  // therefore be the first thing added.
  TiffBuffer() : bytes_{'I', 'I', 42, 0, 8, 0, 0, 0} {}

  // Appends a directory and the values that do not fit their entries, and
  // notes where each entry's value field lies. Gives the directory's offset.
  uint32_t AddDirectory(std::vector<Entry> entries) {
    // TIFF wants the entries of a directory in ascending tag order, so callers may list them in
    // any order.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    uint32_t at = Here();
    // Values too long for their entry start after the count (2 bytes), 12 bytes per entry and the
    // next-directory link (4). IFD0 lies at 8 with 9 entries, so its first long value goes to 8 +
    // 2 + 108 + 4 = 122.
    uint32_t data = at + 2 + 12 * uint32_t(entries.size()) + 4;
    std::vector<uint8_t> tail;
    Put16(&bytes_, uint16_t(entries.size()));
    for (const auto& e : entries) {
      Put16(&bytes_, e.tag);
      Put16(&bytes_, e.type);
      Put32(&bytes_, e.count);
      valueAt_[e.tag] = Here();
      // Up to 4 bytes sit in the entry itself, padded with zeros at the end; anything longer is
      // replaced by its offset.
      if (e.value.size() <= 4) {
        std::vector<uint8_t> inline4 = e.value;
        inline4.resize(4, 0);
        bytes_.insert(bytes_.end(), inline4.begin(), inline4.end());
      } else {
        Put32(&bytes_, data + uint32_t(tail.size()));
        tail.insert(tail.end(), e.value.begin(), e.value.end());
        // Keeps the next value, and the next directory, on an even offset: a 19-byte model string
        // takes up 20.
        if (tail.size() % 2) tail.push_back(0);
      }
    }
    // The link stays 0, meaning no further directory, unless the caller patches it.
    nextAt_ = Here();
    Put32(&bytes_, 0);
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    return at;
  }
  uint32_t Here() const { return uint32_t(bytes_.size()); }
  // Throws std::out_of_range for a tag that was never added.
  uint32_t ValueAt(uint16_t tag) const { return valueAt_.at(tag); }
  uint32_t NextAt() const { return nextAt_; }
  // Overwrites four bytes in place, so offsets already handed out stay valid. They must already
  // exist in the buffer.
  void Patch(uint32_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(value >> (8 * i));
  }
  void Append(const std::vector<uint8_t>& v) { bytes_.insert(bytes_.end(), v.begin(), v.end()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  // Not cleared between directories: a tag's position stays until a later directory uses the same
  // tag, as IFD1 does with 0x011A.
  std::map<uint16_t, uint32_t> valueAt_;  // of the directory added last
  uint32_t nextAt_ = 0;
};

// The Canon maker note: a directory whose own offsets count from the TIFF
// header, like every other one.
uint32_t AddMakerNote(const ExifFacts& facts, TiffBuffer* tiff) {
  std::vector<uint16_t> settings(23, 0);
  // 23 values of 2 bytes each; this must follow the vector's size.
  settings[0] = 46;                         // bytes in this record
  settings[1] = 2;                          // macro mode: normal
  settings[3] = 3;                          // quality: superfine
  settings[4] = (facts.flash & 1) ? 1 : 0;  // flash mode: auto / off
  settings[5] = 0;                          // single shot
  settings[7] = 0;                          // focus mode
  settings[10] = 0;                         // image size: large
  std::vector<uint16_t> focal = {0, 7000, 0, 0};
  // Drops a leading "Canon ", so "Canon PowerShot G2" gives "IMG:PowerShot G2 JPEG".
  std::string type =
      "IMG:" + (facts.model.rfind("Canon ", 0) == 0 ? facts.model.substr(6) : facts.model) +
      " JPEG";
  return tiff->AddDirectory(
      {Short(1, settings), Short(2, focal), Ascii(6, type), Ascii(7, "Firmware Version 1.00")});
}

}  // namespace

std::vector<uint8_t> BuildExifSegment(const ExifFacts& facts) {
  TiffBuffer tiff;
  tiff.AddDirectory({Ascii(0x010F, "Canon"), Ascii(0x0110, facts.model),
                     Short(0x0112, {facts.orientation}), Rational(0x011A, 180, 1),
                     Rational(0x011B, 180, 1), Short(0x0128, {2}), Ascii(0x0132, facts.taken),
                     Short(0x0213, {1}), Long(0x8769, 0)});
  uint32_t exifOffsetAt = tiff.ValueAt(0x8769);
  // Must be read now, because the next AddDirectory replaces it with its own link.
  uint32_t ifd0NextAt = tiff.NextAt();

  uint32_t exif = tiff.AddDirectory({Rational(0x829A, 1, 60),
                                     Rational(0x829D, 28, 10),
                                     Undefined(0x9000, {'0', '2', '1', '0'}),
                                     Ascii(0x9003, facts.taken),
                                     Ascii(0x9004, facts.taken),
                                     Undefined(0x9101, {1, 2, 3, 0}),
                                     Short(0x9209, {facts.flash}),
                                     Rational(0x920A, 7000, 1000),
                                     {0x927C, kUndefined, 0, {0, 0, 0, 0}},
                                     Undefined(0xA000, {'0', '1', '0', '0'}),
                                     Short(0xA001, {1}),
                                     Short(0xA002, {facts.width}),
                                     Short(0xA003, {facts.height}),
                                     Long(0xA005, 0)});
  tiff.Patch(exifOffsetAt, exif);
  uint32_t makerAt = tiff.ValueAt(0x927C);
  uint32_t interopAt = tiff.ValueAt(0xA005);

  uint32_t maker = AddMakerNote(facts, &tiff);
  // The count field lies just before the value field. Taken before the interoperability directory
  // is added, the difference covers the note's entries and its long values and nothing more.
  tiff.Patch(makerAt - 4, tiff.Here() - maker);  // the maker note's byte count
  tiff.Patch(makerAt, maker);

  uint32_t interop =
      tiff.AddDirectory({Ascii(0x0001, "R98"), Undefined(0x0002, {'0', '1', '0', '0'}),
                         Short(0x1001, {facts.width}), Short(0x1002, {facts.height})});
  tiff.Patch(interopAt, interop);

  uint32_t ifd1 = tiff.AddDirectory({Short(0x0103, {6}), Rational(0x011A, 180, 1),
                                     Rational(0x011B, 180, 1), Short(0x0128, {2}), Long(0x0201, 0),
                                     Long(0x0202, uint32_t(facts.thumbnail.size()))});
  tiff.Patch(ifd0NextAt, ifd1);
  // The thumbnail is appended next, so the current end is where it will start.
  tiff.Patch(tiff.ValueAt(0x0201), tiff.Here());
  tiff.Append(facts.thumbnail);

  // Counts the length field (2) and "Exif\0\0" (6) but not the FF E1 marker. 5000 bytes of TIFF
  // data give 5008, written as 13 90.
  size_t length = 2 + 6 + tiff.bytes().size();
  if (length > 0xFFFF) return {};
  std::vector<uint8_t> segment = {
      0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), tiff.bytes().begin(), tiff.bytes().end());
  return segment;
}

std::vector<uint8_t> WithSegment(const std::vector<uint8_t>& jpeg,
                                 const std::vector<uint8_t>& segment) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {};
  size_t rest = 2;
  if (jpeg.size() >= 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) {
    // The APP0 length includes its own two bytes but not the marker, so a usual length of 16 puts
    // the rest at byte 20. A length running past the end gives an empty result.
    rest = 4 + (size_t(jpeg[4]) << 8 | jpeg[5]);
    if (rest > jpeg.size()) return {};
  }
  std::vector<uint8_t> out = {0xFF, 0xD8};
  out.insert(out.end(), segment.begin(), segment.end());
  out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(rest), jpeg.end());
  return out;
}

}  // namespace zirn::sim

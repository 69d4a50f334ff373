#include "protocol/dir_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/picture_table.h"
#include "protocol/command_block.h"
#include "camera/printable.h"

// How the walk treats listings and texts that do not fit:
// - The table is built aside and takes the place of the old one only when the
//   walk reached the closing record. A listing without it, or whose last record
//   runs past the end, is not the card's content: the parse fails with one
//   line on standard error and the table (and selection) stay exactly as they
//   were. Nothing at or past the end is read.
// - More than 1000 pictures: the table grows and every picture is kept.
// - A picture whose name does not fit 31 characters, or whose path does not
//   fit 127: the picture is skipped with a message; texts are never cut.
// - A directory (or drive) whose path would not fit 127 characters: skipped
//   with a message, and with it everything inside. The depth of skipped
//   directories is counted, so their ".." records are consumed without
//   cutting the real path; a skipped drive lasts until the next drive record.
// - No memory for a record: the parse fails with a message, the table as it was.
// - Names from the camera go into messages with their control characters
//   escaped, so that a hostile name cannot break a line or drive the terminal.

namespace {

constexpr uint8_t kTreeRecord = 0x80;
constexpr uint32_t kHeaderSize = 10;  // attribute, unexamined byte, size, date
constexpr size_t kPathCapacity = sizeof(canonPictureDesc::path) - 1;
constexpr size_t kNameCapacity = sizeof(canonPictureDesc::name) - 1;

struct ListingRecord {
  uint8_t attribute;
  uint32_t size;
  uint32_t date;
  const char* name;
  size_t nameLength;
  uint32_t end;  // offset of the next record
};

// Reads the record at offset; false when it does not lie whole within length.
bool ReadRecord(const uint8_t* listing, uint32_t length, uint32_t offset, ListingRecord* record) {
  if (offset > length || length - offset < kHeaderSize + 1) return false;
  const uint8_t* start = listing + offset;
  const uint8_t* name = start + kHeaderSize;
  const void* nul = std::memchr(name, 0, length - offset - kHeaderSize);
  if (nul == nullptr) return false;
  record->attribute = start[0];
  record->size = GetLittle32(start + 2);
  record->date = GetLittle32(start + 6);
  record->name = reinterpret_cast<const char*>(name);
  record->nameLength = static_cast<size_t>(static_cast<const uint8_t*>(nul) - name);
  record->end = offset + kHeaderSize + static_cast<uint32_t>(record->nameLength) + 1;
  return true;
}

// The kind a file's name gives (at least 5 characters, the suffix exactly at
// the end, case-sensitive): 1 for ".JPG", 2 for ".AVI"; in the every-file
// scope 3 ".CRW", 4 ".THM", 5 ".WAV" and 6 for any other file. 0: not taken.
int32_t PictureKind(const char* name, size_t length, int32_t scope) {
  struct Suffix {
    char text[5];
    int32_t kind;
  };
  static constexpr Suffix kSuffixes[] = {{".JPG", kPictureJpeg},
                                         {".AVI", kPictureMovie},
                                         {".CRW", kPictureRaw},
                                         {".THM", kPictureSidecar},
                                         {".WAV", kPictureSound}};
  const bool everyFile = scope == kListingEveryFile;
  if (length >= 5) {
    const char* suffix = name + length - 4;
    for (const Suffix& s : kSuffixes) {
      if (std::memcmp(suffix, s.text, 4) != 0) continue;
      if (s.kind <= kPictureMovie || everyFile) return s.kind;
    }
  }
  return everyFile ? kPictureOther : 0;
}

// Collects the summary lines and writes them to standard error in large
// pieces, so a card of thousands of pictures costs a few writes, not one each.
class SummaryWriter {
 public:
  ~SummaryWriter() { Flush(); }
  template <typename... Args>
  void Line(const char* format, Args... args) {
    if (sizeof buffer_ - used_ < kLineRoom) Flush();
    int n = std::snprintf(buffer_ + used_, sizeof buffer_ - used_, format, args...);
    if (n < 0) return;
    if (static_cast<size_t>(n) >= sizeof buffer_ - used_) {  // longer than the room left
      Flush();
      std::fprintf(stderr, format, args...);
      return;
    }
    used_ += static_cast<size_t>(n);
  }
  // "%-13s %-40s %10li\n" of one picture, put together by hand: a listing
  // writes one for every picture on the card.
  void Picture(const char* name, const char* path, long size) {
    const size_t nameLength = std::strlen(name);
    const size_t pathLength = std::strlen(path);
    // The line's longest: both texts at least their width, the size's 20
    // digits and sign, two spaces and the newline.
    if (std::max<size_t>(nameLength, 13) + std::max<size_t>(pathLength, 40) + 24 > kLineRoom) {
      Line("%-13s %-40s %10li\n", name, path, size);
      return;
    }
    if (sizeof buffer_ - used_ < kLineRoom) Flush();
    char* at = buffer_ + used_;
    at = Padded(at, name, nameLength, 13);
    *at++ = ' ';
    at = Padded(at, path, pathLength, 40);
    *at++ = ' ';
    char digits[24];
    const size_t count =
        static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, size).ptr - digits);
    for (size_t i = count; i < 10; ++i) *at++ = ' ';
    std::memcpy(at, digits, count);
    at += count;
    *at++ = '\n';
    used_ = static_cast<size_t>(at - buffer_);
  }
  void Flush() {
    if (used_ > 0) std::fwrite(buffer_, 1, used_, stderr);
    used_ = 0;
  }

 private:
  // The text, then spaces up to width bytes.
  static char* Padded(char* at, const char* text, size_t length, size_t width) {
    std::memcpy(at, text, length);
    at += length;
    for (size_t i = length; i < width; ++i) *at++ = ' ';
    return at;
  }

  static constexpr size_t kLineRoom = 256;
  char buffer_[16384];
  size_t used_ = 0;
};

class ListingWalk {
 public:
  // Applies one record; false when the walk must stop (no memory).
  bool Apply(const ListingRecord& record) {
    return (record.attribute & kTreeRecord) ? (Tree(record), true) : File(record);
  }
  PictureDraft& Pictures() { return pictures_; }

 private:
  void Tree(const ListingRecord& record);
  void Drive(const ListingRecord& record);
  void Enter(const ListingRecord& record);
  void Leave();
  bool File(const ListingRecord& record);
  bool Skipping() const { return skipDrive_ || skipDepth_ > 0; }

  PictureDraft pictures_;
  const int32_t scope_ = ListingScope;  // read once, when the walk starts
  char path_[kPathCapacity + 1] = "";
  size_t pathLength_ = 0;
  uint32_t skipDepth_ = 0;  // directories entered inside a skipped one, itself included
  bool skipDrive_ = false;  // the current drive did not fit
};

void ListingWalk::Tree(const ListingRecord& record) {
  const char* name = record.name;
  char second = record.nameLength >= 1 ? name[1] : '\0';
  if (second == ':') {
    Drive(record);
  } else if (name[0] == '.' && second == '.') {
    Leave();
  } else if (name[0] == '.') {
    Enter(record);
  }
}

void ListingWalk::Drive(const ListingRecord& record) {
  skipDepth_ = 0;
  skipDrive_ = record.nameLength > kPathCapacity;
  if (skipDrive_) {
    std::fprintf(stderr, "zirn_Canon - getdir: skipping %s, its path is too long\n",
                 Printable(record.name).Text());
    pictures_.NoteSkipped();
    return;
  }
  std::memcpy(path_, record.name, record.nameLength + 1);
  pathLength_ = record.nameLength;
}

void ListingWalk::Enter(const ListingRecord& record) {
  if (Skipping()) {
    if (!skipDrive_) ++skipDepth_;
    return;
  }
  size_t added = record.nameLength - 1;  // the name without its dot
  if (pathLength_ + added > kPathCapacity) {
    std::fprintf(stderr, "zirn_Canon - getdir: skipping %s%s, its path is too long\n",
                 Printable(path_).Text(), Printable(record.name + 1).Text());
    pictures_.NoteSkipped();
    skipDepth_ = 1;
    return;
  }
  std::memcpy(path_ + pathLength_, record.name + 1, added + 1);
  pathLength_ += added;
}

// Cuts the path at the last backslash before its last character; a path of
// fewer than two characters, or without such a backslash, stays as it is.
void ListingWalk::Leave() {
  if (Skipping()) {
    if (skipDepth_ > 0) --skipDepth_;
    return;
  }
  if (pathLength_ < 2) return;
  for (size_t i = pathLength_ - 1; i-- > 0;) {
    if (path_[i] == '\\') {
      path_[i] = '\0';
      pathLength_ = i;
      return;
    }
  }
}

bool ListingWalk::File(const ListingRecord& record) {
  int32_t kind = PictureKind(record.name, record.nameLength, scope_);
  if (kind == 0 || Skipping()) return true;
  if (record.nameLength > kNameCapacity) {
    std::fprintf(stderr, "zirn_Canon - getdir: skipping %s, its name is too long\n",
                 Printable(record.name).Text());
    pictures_.NoteSkipped();
    return true;
  }
  if (pathLength_ + 1 + record.nameLength > kPathCapacity) {
    std::fprintf(stderr, "zirn_Canon - getdir: skipping %s\\%s, its path is too long\n",
                 Printable(path_).Text(), Printable(record.name).Text());
    pictures_.NoteSkipped();
    return true;
  }
  auto* picture = static_cast<canonPictureDesc*>(std::calloc(1, sizeof(canonPictureDesc)));
  if (picture == nullptr || !pictures_.Append(picture)) {
    std::free(picture);
    std::fprintf(stderr,
                 "zirn_Canon - getdir: out of memory at %s after %i pictures; "
                 "the picture table is kept\n",
                 Printable(record.name).Text(), pictures_.Count());
    return false;
  }
  std::memcpy(picture->path, path_, pathLength_);
  picture->path[pathLength_] = '\\';
  std::memcpy(picture->path + pathLength_ + 1, record.name, record.nameLength + 1);
  std::memcpy(picture->name, record.name, record.nameLength + 1);
  picture->date = static_cast<int32_t>(record.date);
  picture->size = record.size;
  picture->kind = kind;
  return true;
}

void WriteSummary() {
  SummaryWriter summary;
  summary.Line("%i Pictures on Camera:\n", PictureCount);
  for (int32_t i = 0; i < PictureCount; ++i) {
    const canonPictureDesc* picture = PictureAt(i);
    summary.Picture(Printable(picture->name).Text(), Printable(picture->path).Text(),
                    static_cast<long>(picture->size));
  }
}

// Why a listing is not whole, in one line.
void ReportCut(uint32_t offset, uint32_t length) {
  if (offset >= length) {
    std::fprintf(stderr,
                 "zirn_Canon - getdir: the listing (%lu bytes) ends without its closing "
                 "record; the picture table is kept\n",
                 static_cast<unsigned long>(length));
  } else {
    std::fprintf(stderr,
                 "zirn_Canon - getdir: the record at byte %lu runs past the end of the "
                 "listing (%lu bytes); the picture table is kept\n",
                 static_cast<unsigned long>(offset), static_cast<unsigned long>(length));
  }
}

}  // namespace

int CanonParseDir(const uint8_t* listing, uint32_t length) {
  ListingWalk walk;
  ListingRecord record{};
  uint32_t offset = 0;
  bool closed = false;
  while (listing != nullptr && ReadRecord(listing, length, offset, &record)) {
    if (record.size == 0 && record.date == 0 && record.nameLength == 0) {
      closed = true;
      break;
    }
    if (!walk.Apply(record)) return -1;
    offset = record.end;
  }
  if (!closed) {
    ReportCut(offset, length);
    return -1;
  }
  PictureTableReplace(walk.Pictures());
  WriteSummary();
  CurrentPicture = PictureCount > 0 ? 0 : -1;
  return 0;
}

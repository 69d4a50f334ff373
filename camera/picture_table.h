// The plug-in's picture records and the table of them, with the selection.
//
// Records are made with calloc/malloc by the listing parser and released with
// free, by the parser when it rebuilds the table and by closeCamera. The table
// owns them. It grows as needed, so a card with more than 1000 pictures keeps
// every picture. Only host threads touch the table, one entry point at a time.
#pragma once

#include <cstdint>

// One picture on the camera.
struct canonPictureDesc {
  char path[128];       // full camera path: directory, one backslash, file name
  char name[32];        // file name alone
  int32_t date;         // camera clock reading, seconds since 1970, counted as UTC
  uint32_t size;        // bytes
  int32_t orientation;  // EXIF orientation 1..8; 0 until the thumbnail scan sets it
  uint8_t flash;        // 1 when the EXIF flash value is not zero
  uint32_t width;       // pixels, from the EXIF header; 0 until scanned
  uint32_t height;
  int32_t kind;     // kPictureJpeg or kPictureMovie; the others only in the every-file scope
  uint8_t scanned;  // 1 once a thumbnail scan of this record ran to its end
};

constexpr int32_t kPictureJpeg = 1;
constexpr int32_t kPictureMovie = 2;
constexpr int32_t kPictureRaw = 3;      // ".CRW"
constexpr int32_t kPictureSidecar = 4;  // ".THM", the small JPEG beside a CRW or an AVI
constexpr int32_t kPictureSound = 5;    // ".WAV"
constexpr int32_t kPictureOther = 6;    // any other file

// Which file records the listing parser takes: kListingPictures (the ".JPG"
// and ".AVI" files, the load-time value) or kListingEveryFile. Set only by the
// zirnSetListingScope extension; it outlives closeCamera.
constexpr int32_t kListingPictures = 0;
constexpr int32_t kListingEveryFile = 1;
extern int32_t ListingScope;

// Number of records in the table; 0 at load time.
extern int32_t PictureCount;
// Index of the selected picture, -1 when none; -1 at load time.
extern int32_t CurrentPicture;

// The record at index (0 <= index < PictureCount), or null outside that range.
canonPictureDesc* PictureAt(int32_t index);
// The selected record, or null when nothing is selected.
canonPictureDesc* SelectedPicture();
// Appends a record that the table then owns. False (record not taken) when the
// table cannot grow.
bool PictureAppend(canonPictureDesc* record);
// Frees every record and sets PictureCount to 0. The selection is left alone.
void PictureTableClear();

// Records gathered aside from the table, so that a listing that turns out not
// whole leaves the table exactly as it was: the records go into the table only
// through PictureTableReplace, and a draft that is dropped frees its own.
class PictureDraft {
 public:
  PictureDraft() = default;
  ~PictureDraft();
  PictureDraft(const PictureDraft&) = delete;
  PictureDraft& operator=(const PictureDraft&) = delete;

  // Takes a record; false (record not taken) when the draft cannot grow.
  bool Append(canonPictureDesc* record);
  int32_t Count() const { return count_; }
  // An entry of the listing left out, with its message written.
  void NoteSkipped() { ++skipped_; }

 private:
  friend void PictureTableReplace(PictureDraft& draft);
  canonPictureDesc** records_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  uint32_t skipped_ = 0;
};

// Frees the table's records and puts the draft's in their place, in order;
// the draft is left empty. The selection is left alone.
void PictureTableReplace(PictureDraft& draft);
// The entries that the listing which made the table left out (0 at load time).
uint32_t TableSkipped();

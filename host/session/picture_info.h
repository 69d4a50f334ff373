// One picture on the camera as the host sees it: what the plug-in's name, size
// and date entry points give for one index of its table, and, when the plug-in
// offers zirn's extensions, its kind, camera folder and what the thumbnail
// scan found.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zirn::host {

// Without the extensions only kJpeg and kMovie occur (the kind from the name).
enum class PictureKind { kJpeg, kMovie, kRaw, kSidecar, kSound, kOther };

// "jpeg", "movie", "raw", "sidecar", "sound", "other".
const char* KindName(PictureKind kind);
// The kind named so (any case); false for any other word.
bool KindFromName(const std::string& word, PictureKind* kind);
// A comma list of kind names ("raw,sidecar"): false, with the word that is
// not a kind (or "" for a list without any), when it does not parse.
bool ParseKindList(const std::string& list, std::vector<PictureKind>* kinds, std::string* bad);
inline constexpr PictureKind kAllKinds[] = {PictureKind::kJpeg,  PictureKind::kMovie,
                                            PictureKind::kRaw,   PictureKind::kSidecar,
                                            PictureKind::kSound, PictureKind::kOther};

struct PictureInfo {
  int32_t index = 0;      // the plug-in's table index (0-based); users see index + 1
  uint64_t listing = 0;   // the Session's listing that gave the index (0: none known)
  std::string name;       // the file name exactly as the camera gives it (outside input)
  uint32_t size = 0;      // bytes; 32 bits unsigned on the wire
  std::string dateText;   // the camera's clock reading, "YYYY-MM-DD hh:mm:ss"
  std::tm clock{};        // the same reading as calendar fields (no time zone)
  bool clockSet = false;  // false for a reading in 1970: the camera's clock was never set
  time_t localTime = -1;  // the reading taken as local time (as the "EXIF:Date" attribute)
  // The time the get pipeline files the picture by, "YYYY-MM-DD hh:mm:ss":
  // the reading corrected by --time-shift, or the download date for a clock
  // never set; "" when it is the reading itself.
  std::string filedDate;
  PictureKind kind = PictureKind::kJpeg;

  // From the extensions (picture details); empty and zero without them.
  std::string folder;       // the camera folder, "D:\DCIM\100CANON" (outside input)
  bool scanned = false;     // the thumbnail scan ran to its end; the three below are its findings
  int32_t orientation = 0;  // EXIF orientation 1..8, 0 when unknown
  uint32_t width = 0;       // pixels, 0 when unknown
  uint32_t height = 0;

  // "2001-05-31T12:34:56": the reading in ISO 8601, without a zone (the camera has none).
  std::string IsoDate() const;
  const char* KindName() const { return host::KindName(kind); }
  // The last component of the camera folder ("100CANON"), or "" when unknown.
  std::string FolderName() const;
};

// Fills clock, clockSet and localTime from dateText; false when the text is
// not a date of the form the plug-in gives.
bool ParseCameraDate(PictureInfo* info);

// A picture's kind from its name's extension (".AVI", any case, is a movie).
PictureKind KindOfName(const std::string& name);

}  // namespace zirn::host

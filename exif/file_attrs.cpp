#include "exif/file_attrs.h"

#include <ctime>

#include "camera/picture_table.h"
#include "platform/be/node.h"

bool OrientationTurns(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

int64_t PictureLocalDate(int32_t date) {
  const time_t seconds = date;
  struct tm fields {};
  if (gmtime_r(&seconds, &fields) == nullptr) return -1;
  // The camera's clock shows the time of day as it was, summer time included:
  // the C library decides from the zone's rules whether the reading falls in
  // summer time. In the hour that repeats in autumn either reading may be
  // taken; both lie on the same day and hour of the clock.
  fields.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&fields));
}

void SetJPEGFileAttrs(BNode* file, const canonPictureDesc* picture) {
  if (file == nullptr || picture == nullptr) return;
  const bool turns = OrientationTurns(picture->orientation);
  const int32_t width = static_cast<int32_t>(turns ? picture->height : picture->width);
  const int32_t height = static_cast<int32_t>(turns ? picture->width : picture->height);
  const uint8_t flash = picture->flash;
  const int64_t date = PictureLocalDate(picture->date);
  // A JPEG always gets them (0 before its thumbnail was scanned); a RAW
  // file, a movie, a sidecar or a sound only when its size is known: 0 x 0
  // would be taken for its size.
  if (picture->kind == kPictureJpeg || (width != 0 && height != 0)) {
    file->WriteAttr("GRAFX:Width", B_INT32_TYPE, 0, &width, sizeof width);
    file->WriteAttr("GRAFX:Height", B_INT32_TYPE, 0, &height, sizeof height);
  }
  file->WriteAttr("EXIF:Flash", B_BOOL_TYPE, 0, &flash, sizeof flash);
  file->WriteAttr("EXIF:Date", B_TIME_TYPE, 0, &date, sizeof date);
}

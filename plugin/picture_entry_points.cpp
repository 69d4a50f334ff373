// The entry points that select a picture and describe it from its record.
// They run on a host thread, one call at a time, and touch no camera link
// state. A text handed to the host is a strdup copy that the host frees;
// nothing is written through the argument when the result is -1.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "include/zirn/entry_points.h"
#include "camera/picture_table.h"
#include "camera/printable.h"

int32_t setCurrentPicture(int32_t index) {
  if (index >= -1 && index < PictureCount) {
    CurrentPicture = index;
    return 0;
  }
  fprintf(stderr, "zirn_Canon - Set current picture to %i failed, only %i pictures on camera\n",
          index, PictureCount);
  CurrentPicture = -1;
  return -1;
}

int32_t getImageName(char** name) {
  // SelectedPicture is null both for no selection and for a selection that
  // lies outside the table, so a stale index never reaches a record.
  const canonPictureDesc* picture = SelectedPicture();
  if (picture == nullptr || name == nullptr) return -1;
  char* copy = strdup(picture->name);
  if (copy == nullptr) return -1;
  *name = copy;
  fprintf(stderr, "zirn_Canon - Get name of picture %i (%s)\n", CurrentPicture,
          Printable(copy).Text());
  return 0;
}

int32_t getImageSize(int32_t* size) {
  const canonPictureDesc* picture = SelectedPicture();
  if (picture == nullptr || size == nullptr) return -1;
  fprintf(stderr, "zirn_Canon - Get size of picture %i (%li)\n", CurrentPicture,
          static_cast<long>(picture->size));
  *size = static_cast<int32_t>(picture->size);
  return 0;
}

int32_t getImageDate(char** date) {
  const canonPictureDesc* picture = SelectedPicture();
  if (picture == nullptr || date == nullptr) return -1;
  // The camera's clock reading is taken as UTC: no time-zone correction.
  const time_t seconds = picture->date;
  struct tm fields {};
  if (gmtime_r(&seconds, &fields) == nullptr) return -1;
  char text[80];  // room for any int fields; a 32-bit date gives 19 characters
  snprintf(text, sizeof text, "%04i-%02i-%02i %02i:%02i:%02i", fields.tm_year + 1900,
           fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  fprintf(stderr, "zirn_Canon - Get date of picture %i (%s)\n", CurrentPicture, text);
  char* copy = strdup(text);
  if (copy == nullptr) return -1;
  *date = copy;
  return 0;
}

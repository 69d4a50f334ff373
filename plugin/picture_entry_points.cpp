// The entry points that select a picture and describe it from its record.
// They run on a host thread, one call at a time, and touch no camera link
// state. A text handed to the host is a strdup copy that the host frees;
// nothing is written through the argument when the result is -1.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "include/zirn/entry_points.h"
#include "camera/picture_table.h"
#include "camera/printable.h"

namespace {

// "zirn_Canon - Get WHAT of picture INDEX (VALUE)": a listing asks for the
// name, size and date of every picture, so these lines are put together by
// hand and written in one piece, the same bytes printf would make.
void QueryLine(const char* what, int32_t index, const char* value) {
  char line[128 + 4 * kPrintableLimit];
  char* at = line;
  const auto put = [&at](const char* text) {
    const size_t length = strlen(text);
    memcpy(at, text, length);
    at += length;
  };
  put("zirn_Canon - Get ");
  put(what);
  put(" of picture ");
  at = std::to_chars(at, line + sizeof line, index).ptr;
  put(" (");
  put(value);
  put(")\n");
  fwrite(line, 1, static_cast<size_t>(at - line), stderr);
}

// Two digits of a clock reading field known to lie in 0-99.
char* TwoDigits(char* at, int value) {
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
  return at + 2;
}

// "YYYY-MM-DD hh:mm:ss" of a broken-down UTC time; any year outside 0-9999
// takes the general route.
void DateText(const struct tm& fields, char* text, size_t room) {
  const int year = fields.tm_year + 1900;
  if (year < 0 || year > 9999 || room < 20) {
    snprintf(text, room, "%04i-%02i-%02i %02i:%02i:%02i", year, fields.tm_mon + 1, fields.tm_mday,
             fields.tm_hour, fields.tm_min, fields.tm_sec);
    return;
  }
  char* at = TwoDigits(TwoDigits(text, year / 100), year % 100);
  *at++ = '-';
  at = TwoDigits(at, fields.tm_mon + 1);
  *at++ = '-';
  at = TwoDigits(at, fields.tm_mday);
  *at++ = ' ';
  at = TwoDigits(at, fields.tm_hour);
  *at++ = ':';
  at = TwoDigits(at, fields.tm_min);
  *at++ = ':';
  at = TwoDigits(at, fields.tm_sec);
  *at = '\0';
}

}  // namespace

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
  QueryLine("name", CurrentPicture, Printable(copy).Text());
  return 0;
}

int32_t getImageSize(int32_t* size) {
  const canonPictureDesc* picture = SelectedPicture();
  if (picture == nullptr || size == nullptr) return -1;
  char digits[24];
  *std::to_chars(digits, digits + sizeof digits - 1, static_cast<long>(picture->size)).ptr = '\0';
  QueryLine("size", CurrentPicture, digits);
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
  DateText(fields, text, sizeof text);
  QueryLine("date", CurrentPicture, text);
  char* copy = strdup(text);
  if (copy == nullptr) return -1;
  *date = copy;
  return 0;
}

/*
 * Rewrites a picture's date reading for a shifted or never-set camera clock. Both writers go
 * through SetReading, so dateText, clock and localTime change together.
 */
#include "host/transfer/camera_clock.h"

#include <cstdio>

namespace zirn::host {
namespace {

void SetReading(PictureInfo* picture, const std::tm& fields) {
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  picture->dateText = text;
  picture->clock = fields;
  std::tm local = fields;
  local.tm_isdst = -1;
  // mktime may normalize the struct it gets, so it works on a copy; with tm_isdst at -1 it decides
  // summer time itself.
  picture->localTime = mktime(&local);
}

}  // namespace

std::string ParseTimeShift(const std::string& text, int* seconds) {
  const std::string form = "give the shift as [+|-]H:MM (\"+1:00\", \"-0:30\", \"+26:00\")";
  size_t i = 0;
  // Held apart from the number, since a "-0" would lose its sign: "-0:30" gives hours 0, minutes
  // 30 and so -1800 seconds.
  int sign = 1;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) sign = text[i++] == '-' ? -1 : 1;
  const size_t hoursAt = i;
  long hours = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - hoursAt < 6)
    hours = hours * 10 + (text[i++] - '0');
  if (i == hoursAt || i >= text.size() || text[i] != ':') return form;
  ++i;
  if (text.size() - i != 2 || text[i] < '0' || text[i] > '5' || text[i + 1] < '0' ||
      text[i + 1] > '9')
    return form + "; minutes are two digits from 00 to 59";
  const long minutes = (text[i] - '0') * 10 + (text[i + 1] - '0');
  *seconds = static_cast<int>(sign * (hours * 3600 + minutes * 60));
  return "";
}

void ShiftClock(PictureInfo* picture, int seconds) {
  if (seconds == 0 || !picture->clockSet) return;
  // The reading as if it were UTC, moved, and read back: calendar arithmetic
  // without any zone's rules in the way.
  std::tm fields = picture->clock;
  const time_t moved = timegm(&fields) + seconds;
  std::tm shifted{};
  gmtime_r(&moved, &shifted);
  SetReading(picture, shifted);
}

void UseDownloadDate(PictureInfo* picture, time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  SetReading(picture, local);
  // Replaces what SetReading got from mktime: in the hour repeated when summer time ends, one
  // reading fits two instants, and now is the exact one.
  picture->localTime = now;
  picture->clockSet = false;
}

}  // namespace zirn::host

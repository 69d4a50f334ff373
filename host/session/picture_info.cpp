#include "host/session/picture_info.h"

#include <strings.h>

#include <cstdio>

namespace zirn::host {

std::string PictureInfo::IsoDate() const {
  std::string iso = dateText;
  if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
  return iso;
}

bool ParseCameraDate(PictureInfo* info) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(info->dateText.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s,
                  &tail) != 6)
    return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  std::tm fields{};
  fields.tm_year = y - 1900;
  fields.tm_mon = mo - 1;
  fields.tm_mday = d;
  fields.tm_hour = h;
  fields.tm_min = mi;
  fields.tm_sec = s;
  info->clock = fields;
  info->clockSet = y != 1970;
  // The reading taken as local time: the camera's clock shows the time of the
  // zone it was used in, summer time included, so the C library decides whether
  // summer time was in force (in the hour that repeats in autumn, either reading).
  std::tm local = fields;
  local.tm_isdst = -1;
  info->localTime = mktime(&local);
  return true;
}

PictureKind KindOfName(const std::string& name) {
  if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".AVI") == 0)
    return PictureKind::kMovie;
  return PictureKind::kJpeg;
}

}  // namespace zirn::host

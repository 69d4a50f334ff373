#include "host/session/picture_info.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace zirn::host {

std::string PictureInfo::IsoDate() const {
  std::string iso = dateText;
  if (iso.size() > 10 && iso[10] == ' ') iso[10] = 'T';
  return iso;
}

namespace {

// The number written by the digits at text[at, at + n): false for any other character.
bool Digits(const std::string& text, size_t at, size_t n, int* value) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

// "YYYY-MM-DD hh:mm:ss" exactly, the plug-in's form, read without the C
// library's scanner (a listing reads one for every picture).
bool ReadPlainDate(const std::string& text, int* y, int* mo, int* d, int* h, int* mi, int* s) {
  return text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' &&
         text[13] == ':' && text[16] == ':' && Digits(text, 0, 4, y) && Digits(text, 5, 2, mo) &&
         Digits(text, 8, 2, d) && Digits(text, 11, 2, h) && Digits(text, 14, 2, mi) &&
         Digits(text, 17, 2, s);
}

time_t MakeLocal(std::tm fields) {
  fields.tm_isdst = -1;
  return mktime(&fields);
}

// The hour of camera readings converted last on this thread: its start as
// local time, and whether the whole hour lies between two changes of the
// zone's offset (then a reading in it is its start and its minutes and seconds).
struct LocalHour {
  std::string zone;  // TZ when the hour was converted
  int year = -1, month = 0, day = 0, hour = 0;
  time_t start = -1;
  bool steady = false;
};
thread_local LocalHour tLastHour;

// mktime's answer for the reading, as local time with summer time decided by
// the C library, from two mktime calls for each hour of readings instead of
// one for each reading (the pictures of a card come in few hours). Readings
// in an hour that a change of offset cuts (summer time begins or ends in it),
// a leap second, or no zone named in TZ (the library then reads the zone's
// file again in every call, and the hour's start could change) go to mktime
// one by one.
time_t LocalTimeOf(const std::tm& fields) {
  const char* zone = std::getenv("TZ");
  if (zone == nullptr || fields.tm_sec > 59) return MakeLocal(fields);
  LocalHour& last = tLastHour;
  if (last.year != fields.tm_year || last.month != fields.tm_mon || last.day != fields.tm_mday ||
      last.hour != fields.tm_hour || last.zone != zone) {
    std::tm first = fields;
    first.tm_min = 0;
    first.tm_sec = 0;
    std::tm end = first;
    end.tm_min = 59;
    end.tm_sec = 59;
    const time_t start = MakeLocal(first);
    const time_t stop = MakeLocal(end);
    last = LocalHour{zone,  fields.tm_year, fields.tm_mon, fields.tm_mday, fields.tm_hour, start,
                     start != -1 && stop != -1 && stop - start == 59 * 60 + 59};
  }
  if (!last.steady) return MakeLocal(fields);
  return last.start + fields.tm_min * 60 + fields.tm_sec;
}

}  // namespace

bool ParseCameraDate(PictureInfo* info) {
  int y, mo, d, h, mi, s;
  char tail;
  // Any other text as the scanner reads it ("2001-5-31 1:02:03" too).
  if (!ReadPlainDate(info->dateText, &y, &mo, &d, &h, &mi, &s) &&
      std::sscanf(info->dateText.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s,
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
  info->localTime = LocalTimeOf(fields);
  return true;
}

const char* KindName(PictureKind kind) {
  switch (kind) {
    case PictureKind::kJpeg:
      return "jpeg";
    case PictureKind::kMovie:
      return "movie";
    case PictureKind::kRaw:
      return "raw";
    case PictureKind::kSidecar:
      return "sidecar";
    case PictureKind::kSound:
      return "sound";
    case PictureKind::kOther:
      return "other";
  }
  return "other";
}

bool KindFromName(const std::string& word, PictureKind* kind) {
  for (PictureKind k : kAllKinds) {
    if (strcasecmp(word.c_str(), KindName(k)) == 0) {
      *kind = k;
      return true;
    }
  }
  return false;
}

bool ParseKindList(const std::string& list, std::vector<PictureKind>* kinds, std::string* bad) {
  kinds->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = list.find(',', start);
    const std::string word = list.substr(start, comma == std::string::npos ? comma : comma - start);
    PictureKind kind;
    if (!word.empty()) {
      if (!KindFromName(word, &kind)) {
        *bad = word;
        return false;
      }
      kinds->push_back(kind);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  bad->clear();
  return !kinds->empty();
}

std::string PictureInfo::FolderName() const {
  size_t slash = folder.find_last_of('\\');
  return slash == std::string::npos ? folder : folder.substr(slash + 1);
}

PictureKind KindOfName(const std::string& name) {
  if (name.size() >= 4 && strcasecmp(name.c_str() + name.size() - 4, ".AVI") == 0)
    return PictureKind::kMovie;
  return PictureKind::kJpeg;
}

}  // namespace zirn::host

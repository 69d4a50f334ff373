// A moment given as calendar fields in UTC, for tests that compare file and
// camera times across time zones.
#pragma once

#include <ctime>

namespace zirn::test {

inline time_t Utc(int year, int month, int day, int hour, int minute) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  return timegm(&fields);
}

}  // namespace zirn::test

// A camera's clock reading taken as local time: every reading of whole days
// around the changes of summer time, in zones whose changes fall on the hour,
// on the half hour and at a quarter to the hour, converted one after another
// as a listing converts them, each compared with what the C library's zone
// says of that wall-clock time.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/session/picture_info.h"
#include "tests/support/case_name.h"

namespace zirn::host {
namespace {

struct ZoneDays {
  const char* what;
  const char* zone;
  const char* firstDay;  // "YYYY-MM-DD", local
  int days;
};

// Sets TZ for a test and puts it back after.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ZoneScope(const ZoneScope&) = delete;
  ZoneScope& operator=(const ZoneScope&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

bool SameWallClock(time_t t, const std::tm& reading) {
  std::tm local{};
  return localtime_r(&t, &local) != nullptr && local.tm_year == reading.tm_year &&
         local.tm_mon == reading.tm_mon && local.tm_mday == reading.tm_mday &&
         local.tm_hour == reading.tm_hour && local.tm_min == reading.tm_min &&
         local.tm_sec == reading.tm_sec;
}

long OffsetAt(time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local.tm_gmtoff;
}

// The times the zone shows as this reading: one, two in the hour that repeats
// when summer time ends; none in the hour skipped when it begins, where
// `either` gets the reading taken with the offset before and after the change.
std::vector<time_t> Meanings(const std::tm& reading, std::vector<time_t>* either) {
  std::tm utc = reading;
  const time_t asUtc = timegm(&utc);
  std::vector<time_t> meanings;
  either->clear();
  for (long offset : {OffsetAt(asUtc - 86400), OffsetAt(asUtc + 86400)}) {
    const time_t t = asUtc - offset;
    either->push_back(t);
    if (SameWallClock(t, reading) && (meanings.empty() || meanings[0] != t)) meanings.push_back(t);
  }
  return meanings;
}

class CameraDateInZone : public ::testing::TestWithParam<ZoneDays> {};

TEST_P(CameraDateInZone, IsTheWallClockTimeOfEveryReading) {
  const ZoneDays& z = GetParam();
  ZoneScope scope(z.zone);
  int year, month, day;
  ASSERT_EQ(std::sscanf(z.firstDay, "%d-%d-%d", &year, &month, &day), 3);
  int checked = 0, repeated = 0, skipped = 0;
  // Minute by minute, the second varying, as a card's pictures come.
  for (int minute = 0; minute < z.days * 24 * 60; ++minute) {
    std::tm day0{};
    day0.tm_year = year - 1900;
    day0.tm_mon = month - 1;
    day0.tm_mday = day + minute / (24 * 60);
    timegm(&day0);  // normalises the day into the calendar
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", day0.tm_year + 1900,
                  day0.tm_mon + 1, day0.tm_mday, minute / 60 % 24, minute % 60, minute * 7 % 60);
    PictureInfo p;
    p.dateText = text;
    ASSERT_TRUE(ParseCameraDate(&p)) << text;
    std::vector<time_t> either;
    const std::vector<time_t> meanings = Meanings(p.clock, &either);
    if (meanings.size() == 1) {
      EXPECT_EQ(p.localTime, meanings[0]) << text;
    } else if (meanings.size() == 2) {
      ++repeated;
      EXPECT_TRUE(p.localTime == meanings[0] || p.localTime == meanings[1]) << text;
    } else {
      ++skipped;
      EXPECT_TRUE(p.localTime == either[0] || p.localTime == either[1]) << text;
    }
    ++checked;
  }
  EXPECT_EQ(checked, z.days * 24 * 60);
  // The days chosen hold a change of summer time (not in UTC).
  if (std::string(z.zone) != "UTC") {
    EXPECT_GT(repeated + skipped, 0) << "no change in these days";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, CameraDateInZone,
    ::testing::Values(
        ZoneDays{"Berlin summer time begins", "Europe/Berlin", "2002-03-30", 3},
        ZoneDays{"Berlin summer time ends", "Europe/Berlin", "2002-10-26", 3},
        ZoneDays{"Lord Howe half hour change begins", "Australia/Lord_Howe", "2010-10-02", 3},
        ZoneDays{"Lord Howe half hour change ends", "Australia/Lord_Howe", "2011-04-02", 3},
        ZoneDays{"Chatham change at a quarter to begins", "Pacific/Chatham", "2010-09-25", 3},
        ZoneDays{"Chatham change at a quarter to ends", "Pacific/Chatham", "2011-04-02", 3},
        ZoneDays{"UTC", "UTC", "2001-09-08", 2}),
    zirn::test::NameByWhat());

// The same reading read in two zones one after the other: each zone's time.
TEST(CameraDate, FollowsAChangeOfZone) {
  PictureInfo p;
  p.dateText = "2002-07-01 12:30:15";
  time_t berlin, tokyo;
  {
    ZoneScope scope("Europe/Berlin");
    ASSERT_TRUE(ParseCameraDate(&p));
    berlin = p.localTime;
  }
  {
    ZoneScope scope("Asia/Tokyo");
    ASSERT_TRUE(ParseCameraDate(&p));
    tokyo = p.localTime;
  }
  EXPECT_EQ(berlin - tokyo, 7 * 3600) << "UTC+2 in summer against UTC+9";
}

// Readings the plug-in does not write but the scanner reads stay readable;
// text that is not a date is refused.
TEST(CameraDate, ReadsLooseFormsAndRefusesOthers) {
  ZoneScope scope("UTC");
  struct Case {
    const char* text;
    bool read;
    time_t utc;
  };
  for (const Case& c : {Case{"2001-09-09 01:46:40", true, 1000000000},
                        Case{"2001-9-9 1:46:40", true, 1000000000},
                        Case{"2001-09-09 01:46:4", true, 999999964},
                        Case{"2001-09-09 01:46:40x", false, 0},
                        Case{"2001-09-09T01:46:40", false, 0},
                        Case{"2001-13-09 01:46:40", false, 0},
                        Case{"2001-09-09 24:00:00", false, 0},
                        Case{"2001-09-09 01:46:60", true, 1000000020},
                        Case{"200a-09-09 01:46:40", false, 0},
                        Case{"", false, 0}}) {
    PictureInfo p;
    p.dateText = c.text;
    EXPECT_EQ(ParseCameraDate(&p), c.read) << '"' << c.text << '"';
    if (c.read) {
      EXPECT_EQ(p.localTime, c.utc) << c.text;
    }
  }
}

}  // namespace
}  // namespace zirn::host

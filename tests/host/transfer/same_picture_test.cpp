// SamePicture: whether the file under a picture's name is that picture, in a
// zone with summer time (the camera's clock shows Berlin's time).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "host/session/picture_info.h"
#include "host/transfer/placement.h"
#include "tests/support/case_name.h"
#include "tests/support/utc.h"

namespace zirn::host {
namespace {

using zirn::test::Utc;

// Decides for each case whether a file's type, size and time fit a picture of 1000 bytes with a
// given camera reading. The fixture sets the process's time zone to Berlin before each case and
// puts the old one back after it. The test parses the reading under that zone, fills a stat by
// hand and asks SamePicture, so no file is made on disk.
struct OnDisk {
  const char* what;
  const char* clock;  // the camera's reading
  time_t mtime;       // the file's time
  off_t size;         // the file's size (the picture has 1000 bytes)
  mode_t type;
  bool same;
};

class SamePictureCase : public ::testing::TestWithParam<OnDisk> {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied before setenv, which may change the storage that getenv's pointer leads to.
    if (hadTz_) oldTz_ = tz;
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  void TearDown() override {
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps its own zone state, so it must read TZ again, or later tests in this
    // process could still run on Berlin's time.
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_P(SamePictureCase, Decides) {
  const OnDisk& c = GetParam();
  PictureInfo picture;
  picture.size = 1000;
  picture.dateText = c.clock;
  // Must come after the zone is set. The reading of a clock never set has to parse too.
  ASSERT_TRUE(ParseCameraDate(&picture));
  struct stat st {};
  st.st_mode = c.type | 0644;
  st.st_size = c.size;
  st.st_mtim.tv_sec = c.mtime;
  EXPECT_EQ(SamePicture(st, picture), c.same);
}

// 23:30 is 21:30 UTC in summer and 22:30 in winter. On 27 October 2002 02:30 came twice, at 00:30
// and 01:30 UTC, and either fits; 02:30 UTC is already 03:30 in Berlin. One second of difference
// is allowed, two are not.
INSTANTIATE_TEST_SUITE_P(
    Berlin, SamePictureCase,
    ::testing::Values(OnDisk{"summer reading", "2002-07-14 23:30:00", Utc(2002, 7, 14, 21, 30),
                             1000, S_IFREG, true},
                      OnDisk{"summer reading an hour off", "2002-07-14 23:30:00",
                             Utc(2002, 7, 14, 22, 30), 1000, S_IFREG, false},
                      OnDisk{"winter reading", "2002-01-10 23:30:00", Utc(2002, 1, 10, 22, 30),
                             1000, S_IFREG, true},
                      OnDisk{"repeated hour first time", "2002-10-27 02:30:00",
                             Utc(2002, 10, 27, 0, 30), 1000, S_IFREG, true},
                      OnDisk{"repeated hour second time", "2002-10-27 02:30:00",
                             Utc(2002, 10, 27, 1, 30), 1000, S_IFREG, true},
                      OnDisk{"the hour after", "2002-10-27 02:30:00", Utc(2002, 10, 27, 2, 30),
                             1000, S_IFREG, false},
                      OnDisk{"time kept in two second steps", "2002-07-14 23:30:01",
                             Utc(2002, 7, 14, 21, 30), 1000, S_IFREG, true},
                      OnDisk{"two seconds off", "2002-07-14 23:30:02", Utc(2002, 7, 14, 21, 30),
                             1000, S_IFREG, false},
                      OnDisk{"another size", "2002-07-14 23:30:00", Utc(2002, 7, 14, 21, 30), 999,
                             S_IFREG, false},
                      OnDisk{"a folder", "2002-07-14 23:30:00", Utc(2002, 7, 14, 21, 30), 1000,
                             S_IFDIR, false},
                      OnDisk{"a symbolic link", "2002-07-14 23:30:00", Utc(2002, 7, 14, 21, 30),
                             1000, S_IFLNK, false},
                      // A clock never set gives the file no time of its own: the size decides.
                      OnDisk{"clock never set", "1970-01-01 00:00:00", Utc(2026, 12, 24, 12, 0),
                             1000, S_IFREG, true}),
    zirn::test::NameByWhat{});

}  // namespace
}  // namespace zirn::host

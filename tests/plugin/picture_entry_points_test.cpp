// setCurrentPicture, getImageName, getImageSize and getImageDate answering
// from the picture table.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "include/zirn/entry_points.h"
#include "camera/picture_table.h"
#include "tests/plugin/picture_fixture.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/case_name.h"

namespace {

// Fills the global picture table through the fixture helpers, selects a record with
// setCurrentPicture, then checks what the name, size and date getters return, store through their
// pointers and write to stderr. The table and CurrentPicture are shared by the whole process, so
// TearDown resets both and each test starts with nothing listed or selected. Start and Stop on the
// capture bracket the calls whose log text matters. The two parameterized suites derive from this
// fixture and so get the same cleanup for each row.
class PictureTest : public ::testing::Test {
 protected:
  void TearDown() override {
    PictureTableClear();
    // Reset by hand, because PictureTableClear leaves the selection as it was and the next test
    // would inherit it.
    CurrentPicture = -1;
  }
  zirn::test::StderrCapture log_;
};

// One row: select index in a table of tableSize records, then expect this result, this
// CurrentPicture and exactly this stderr text.
struct SelectCase {
  int tableSize;
  int32_t index;
  int result;
  int32_t selectedAfter;
  std::string log;
};

class SelectTest : public PictureTest, public ::testing::WithParamInterface<SelectCase> {};

// With five records, 0 to 4 can be selected. Index -1 also succeeds, silently, and deselects; 5,
// -2 and the two int32_t extremes return -1, log a line and deselect as well.
TEST_P(SelectTest, SelectsInRangeAndClearsOtherwise) {
  const SelectCase& c = GetParam();
  zirn::test::FillTable(c.tableSize);
  // Picture 0 is selected beforehand if there is one, so a -1 afterwards shows that the call
  // itself cleared the selection.
  CurrentPicture = c.tableSize > 0 ? 0 : -1;
  log_.Start();
  EXPECT_EQ(setCurrentPicture(c.index), c.result);
  EXPECT_EQ(log_.Stop(), c.log);
  EXPECT_EQ(CurrentPicture, c.selectedAfter);
}

// The index is printed signed, so the row with INT32_MIN expects -2147483648 in the text.
std::string Failed(int index, int count) {
  return "zirn_Canon - Set current picture to " + std::to_string(index) + " failed, only " +
         std::to_string(count) + " pictures on camera\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelectTest,
    ::testing::Values(SelectCase{0, 0, -1, -1, Failed(0, 0)}, SelectCase{5, 0, 0, 0, ""},
                      SelectCase{5, 4, 0, 4, ""}, SelectCase{5, 5, -1, -1, Failed(5, 5)},
                      SelectCase{5, -1, 0, -1, ""}, SelectCase{5, -2, -1, -1, Failed(-2, 5)},
                      SelectCase{5, INT32_MIN, -1, -1, Failed(INT32_MIN, 5)},
                      SelectCase{5, INT32_MAX, -1, -1, Failed(INT32_MAX, 5)}),
    [](const ::testing::TestParamInfo<SelectCase>& param) {
      // gtest needs a unique name for each row. The index alone would repeat 0, so the table size
      // goes in too.
      return zirn::test::CaseName("of " + std::to_string(param.param.tableSize) + " select " +
                                  std::to_string(param.param.index));
    });

// FillTable numbers names from 1 but indexes from 0: picture 3 is IMG_0004.JPG, with size 1000 + 3
// and date 60 * 3 = 180 seconds, which is 00:03:00.
TEST_F(PictureTest, DescribesTheSelectedPicture) {
  zirn::test::FillTable(5);
  ASSERT_EQ(setCurrentPicture(3), 0);
  char* name = nullptr;
  int32_t size = 0;
  char* date = nullptr;
  log_.Start();
  ASSERT_EQ(getImageName(&name), 0);
  ASSERT_EQ(getImageSize(&size), 0);
  ASSERT_EQ(getImageDate(&date), 0);
  EXPECT_EQ(log_.Stop(),
            "zirn_Canon - Get name of picture 3 (IMG_0004.JPG)\n"
            "zirn_Canon - Get size of picture 3 (1003)\n"
            "zirn_Canon - Get date of picture 3 (1970-01-01 00:03:00)\n");
  EXPECT_STREQ(name, "IMG_0004.JPG");
  EXPECT_EQ(size, 1003);
  EXPECT_STREQ(date, "1970-01-01 00:03:00");
  // The getters hand over heap strings that the caller owns and must release with free, not
  // delete.
  free(name);
  free(date);
}

TEST_F(PictureTest, EachNameIsTheHostsOwnCopy) {
  zirn::test::FillTable(1);
  ASSERT_EQ(setCurrentPicture(0), 0);
  char* first = nullptr;
  char* second = nullptr;
  log_.Start();
  ASSERT_EQ(getImageName(&first), 0);
  ASSERT_EQ(getImageName(&second), 0);
  log_.Stop();
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);
  EXPECT_NE(first, PictureAt(0)->name);
  // Writing into one copy must show neither in the other copy nor in the table's record.
  first[0] = 'X';
  EXPECT_STREQ(second, "IMG_0001.JPG");
  EXPECT_STREQ(PictureAt(0)->name, "IMG_0001.JPG");
  free(first);
  free(second);
}

TEST_F(PictureTest, NothingSelectedAnswersMinusOneAndWritesNothing) {
  zirn::test::FillTable(3);
  ASSERT_EQ(setCurrentPicture(1), 0);
  log_.Start();
  ASSERT_EQ(setCurrentPicture(7), -1);  // a failed selection also clears the earlier one
  // Peek reads the text so far without ending the capture, so comparing it with Stop below proves
  // that the three getters logged nothing.
  const std::string selectLog = log_.Peek();
  // These marker pointers are compared but not dereferenced; starting from nullptr would hide a
  // getter that stores null on failure.
  char* name = reinterpret_cast<char*>(0x1);
  int32_t size = 42;
  char* date = reinterpret_cast<char*>(0x2);
  EXPECT_EQ(getImageName(&name), -1);
  EXPECT_EQ(getImageSize(&size), -1);
  EXPECT_EQ(getImageDate(&date), -1);
  EXPECT_EQ(log_.Stop(), selectLog);
  EXPECT_EQ(name, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(size, 42);
  EXPECT_EQ(date, reinterpret_cast<char*>(0x2));
}

TEST_F(PictureTest, StaleSelectionOutsideTheTableReadsNoRecord) {
  zirn::test::FillTable(2);
  // Assigned directly, since setCurrentPicture would refuse 5 in a table of two and store -1
  // instead.
  CurrentPicture = 5;  // as if the table had been rebuilt smaller behind it
  char* name = nullptr;
  int32_t size = 0;
  EXPECT_EQ(getImageName(&name), -1);
  EXPECT_EQ(getImageSize(&size), -1);
  EXPECT_EQ(name, nullptr);
}

struct DateCase {
  int32_t date;
  const char* text;
};

class DateTest : public PictureTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateTest, FormatsCameraClockAsUtc) {
  ASSERT_TRUE(PictureAppend(zirn::test::MakePicture("IMG_0001.JPG", 1, GetParam().date)));
  ASSERT_EQ(setCurrentPicture(0), 0);
  // New York is behind UTC, so formatting in local time would turn date 0 into 1969-12-31 19:00:00
  // and fail the comparison.
  setenv("TZ", "America/New_York", 1);  // no time-zone correction may creep in
  tzset();
  char* date = nullptr;
  log_.Start();
  ASSERT_EQ(getImageDate(&date), 0);
  EXPECT_EQ(log_.Stop(),
            std::string("zirn_Canon - Get date of picture 0 (") + GetParam().text + ")\n");
  unsetenv("TZ");
  tzset();
  EXPECT_STREQ(date, GetParam().text);
  EXPECT_EQ(strlen(date), 19u);
  free(date);
}

// The rows cover the epoch, the leap day of 2000 and the largest int32_t. The row with -1 shows
// that the date is signed: read as unsigned it would land in 2106.
INSTANTIATE_TEST_SUITE_P(Table, DateTest,
                         ::testing::Values(DateCase{0, "1970-01-01 00:00:00"},
                                           DateCase{991312496, "2001-05-31 12:34:56"},
                                           DateCase{951782400, "2000-02-29 00:00:00"},
                                           DateCase{INT32_MAX, "2038-01-19 03:14:07"},
                                           DateCase{-1, "1969-12-31 23:59:59"}),
                         [](const ::testing::TestParamInfo<DateCase>& param) {
                           return "At" + zirn::test::CaseName(param.param.text);
                         });

TEST_F(PictureTest, SizeIsPrintedAsUnsigned) {
  ASSERT_TRUE(PictureAppend(zirn::test::MakePicture("MVI_0001.AVI", 0xFFFFFFFFu, 0)));
  ASSERT_EQ(setCurrentPicture(0), 0);
  int32_t size = 0;
  log_.Start();
  ASSERT_EQ(getImageSize(&size), 0);
  EXPECT_EQ(log_.Stop(), "zirn_Canon - Get size of picture 0 (4294967295)\n");
  // The size comes back through an int32_t, where 0xFFFFFFFF reads as -1, so it is cast back
  // before comparing.
  EXPECT_EQ(static_cast<uint32_t>(size), 0xFFFFFFFFu);
}

TEST_F(PictureTest, TableGrowsPastAThousandAndKeepsOrder) {
  zirn::test::FillTable(2500);
  EXPECT_EQ(PictureCount, 2500);
  // The indexes sit on both sides of 1000 and 2000, where a record lost or moved while the table
  // grows would show a size other than 1000 + i.
  for (int i : {0, 999, 1000, 1999, 2000, 2499}) {
    ASSERT_NE(PictureAt(i), nullptr) << i;
    EXPECT_EQ(PictureAt(i)->size, 1000u + i) << i;
  }
  EXPECT_EQ(PictureAt(2500), nullptr);
  EXPECT_EQ(PictureAt(-1), nullptr);
  log_.Start();
  EXPECT_EQ(setCurrentPicture(2499), 0);
  EXPECT_EQ(log_.Stop(), "");
  EXPECT_EQ(SelectedPicture(), PictureAt(2499));

  // TearDown clears once more after this, so clearing an already empty table has to work too.
  PictureTableClear();
  EXPECT_EQ(PictureCount, 0);
  EXPECT_EQ(PictureAt(0), nullptr);
  EXPECT_EQ(CurrentPicture, 2499) << "clearing leaves the selection to the caller";
  EXPECT_FALSE(PictureAppend(nullptr));
  EXPECT_EQ(PictureCount, 0);
}

}  // namespace

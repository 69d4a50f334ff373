// The pure rules of getting pictures, in process: the free-name search, name
// templates, and the clock shift with the date folder it decides.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>

#include "host/session/picture_info.h"
#include "host/term/safe_text.h"
#include "host/transfer/camera_clock.h"
#include "host/transfer/destination.h"
#include "host/transfer/free_name.h"
#include "host/transfer/name_template.h"
#include "tests/support/case_name.h"

namespace zirn::host {
namespace {

// A folder as the search sees it: what is under each name (nothing where a
// name is not listed).
using Folder = std::map<std::string, NameHolds>;

// Runs FindFreeName with a lookup in the map in place of the disk. The set is passed on as a
// pointer because the search adds the name it settles on, which lets several calls share one run's
// names.
FoundName Search(const std::string& base, const Folder& folder, std::set<std::string>* taken,
                 int* looks = nullptr) {
  return FindFreeName(base, taken, [&](const std::string& name, int* error) {
    if (looks != nullptr) ++*looks;
    const auto found = folder.find(name);
    if (found == folder.end()) return NameHolds::kNothing;
    // The error is set for an unreadable name alone, as a failed look at a real folder would give
    // its errno.
    if (found->second == NameHolds::kUnreadable) *error = EACCES;
    return found->second;
  });
}

// For kNone, name is the one the search stopped at. passed is the first name skipped because
// another file holds it; it stays empty when nothing was skipped or only names of this run were.
struct SearchCase {
  const char* what;
  std::string base;
  Folder folder;
  std::set<std::string> taken;  // this run's names, as they were given (folded here)
  FoundName::Kind kind;
  std::string name;
  std::string passed;
};

class FreeName : public ::testing::TestWithParam<SearchCase> {};

TEST_P(FreeName, IsTheFirstNameThatFits) {
  const SearchCase& c = GetParam();
  std::set<std::string> taken;
  // The search compares folded names, so the set must hold them folded; a name put in as written
  // could be missed.
  for (const std::string& name : c.taken) taken.insert(FoldCase(name));
  const FoundName found = Search(c.base, c.folder, &taken);
  EXPECT_EQ(found.kind, c.kind);
  EXPECT_EQ(found.name, c.name);
  EXPECT_EQ(found.passed, c.passed);
  // A name that was found is claimed whatever its kind, so a picture already there (kSame) also
  // blocks its name for the rest of the run.
  if (c.kind != FoundName::kNone) {
    EXPECT_EQ(taken.count(FoldCase(c.name)), 1u) << "the name found is this run's now";
  }
}

constexpr NameHolds kOther = NameHolds::kOther;

// Variants start at ~2, and the number goes before the last dot: "a.b.JPG" becomes "a.b~2.JPG".
// With other files under the plain name and ~2, the search goes on to ~3 but still reports the
// plain name as passed, the first one it skipped. A file that is this very picture ends the search
// at its variant, so getting it again does not make another copy.
INSTANTIATE_TEST_SUITE_P(
    Names, FreeName,
    ::testing::Values(
        SearchCase{
            "a free name is kept", "IMG_0001.JPG", {}, {}, FoundName::kFree, "IMG_0001.JPG", ""},
        SearchCase{"another file under it gives the second",
                   "IMG_0001.JPG",
                   {{"IMG_0001.JPG", kOther}},
                   {},
                   FoundName::kFree,
                   "IMG_0001~2.JPG",
                   "IMG_0001.JPG"},
        SearchCase{"clashes are numbered on, the first passed over named",
                   "IMG_0001.JPG",
                   {{"IMG_0001.JPG", kOther}, {"IMG_0001~2.JPG", kOther}},
                   {},
                   FoundName::kFree,
                   "IMG_0001~3.JPG",
                   "IMG_0001.JPG"},
        SearchCase{"the same picture under a variant ends the search",
                   "IMG_0001.JPG",
                   {{"IMG_0001.JPG", kOther}, {"IMG_0001~2.JPG", NameHolds::kThisFile}},
                   {},
                   FoundName::kSame,
                   "IMG_0001~2.JPG",
                   "IMG_0001.JPG"},
        SearchCase{"a name of this run in another case is passed over, unnamed",
                   "IMG_0001.JPG",
                   {},
                   {"img_0001.jpg"},
                   FoundName::kFree,
                   "IMG_0001~2.JPG",
                   ""},
        SearchCase{"a replaceable file is taken over",
                   "IMG_0001.JPG",
                   {{"IMG_0001.JPG", NameHolds::kReplaceable}},
                   {},
                   FoundName::kReplace,
                   "IMG_0001.JPG",
                   ""},
        SearchCase{"a name without extension is numbered at its end",
                   "README",
                   {{"README", kOther}},
                   {},
                   FoundName::kFree,
                   "README~2",
                   "README"},
        SearchCase{"only the last dot starts the extension",
                   "a.b.JPG",
                   {{"a.b.JPG", kOther}},
                   {},
                   FoundName::kFree,
                   "a.b~2.JPG",
                   "a.b.JPG"},
        SearchCase{"a name that cannot be looked at ends the search",
                   "IMG_0001.JPG",
                   {{"IMG_0001.JPG", kOther}, {"IMG_0001~2.JPG", NameHolds::kUnreadable}},
                   {},
                   FoundName::kNone,
                   "IMG_0001~2.JPG",
                   "IMG_0001.JPG"}),
    test::NameByWhat());

TEST(FreeNameSearch, AnUnreadableNameGivesItsErrno) {
  std::set<std::string> taken;
  const FoundName found = Search("X.JPG", {{"X.JPG", NameHolds::kUnreadable}}, &taken);
  EXPECT_EQ(found.kind, FoundName::kNone);
  EXPECT_EQ(found.error, EACCES);
  // A failed search claims no name.
  EXPECT_TRUE(taken.empty());
}

TEST(FreeNameSearch, StopsAfterTheLastVariantWhenEveryNameHoldsAnotherFile) {
  int looks = 0;
  std::set<std::string> taken;
  const FoundName found = FindFreeName("X.JPG", &taken, [&](const std::string&, int*) {
    ++looks;
    return NameHolds::kOther;
  });
  EXPECT_EQ(found.kind, FoundName::kNone);
  // An error of 0 tells running out of variants from a name that could not be looked at, since
  // both give kNone.
  EXPECT_EQ(found.error, 0);
  EXPECT_EQ(found.name, "X.JPG");
  // The plain name is one of the kMaxVariants looks. The set starts empty, so no name is skipped
  // without a look.
  EXPECT_EQ(looks, kMaxVariants);
  EXPECT_TRUE(taken.empty());
}

// The folder is empty in all three calls, so only the shared set makes the names differ. The
// second name keeps its small letters but clashes with the first once folded; the third finds both
// the plain name and ~2 taken and gets ~3.
TEST(FreeNameSearch, TwoFilesOfOneNameInARunGetTwoNames) {
  std::set<std::string> taken;
  EXPECT_EQ(Search("IMG_0001.JPG", {}, &taken).name, "IMG_0001.JPG");
  EXPECT_EQ(Search("img_0001.jpg", {}, &taken).name, "img_0001~2.jpg");
  EXPECT_EQ(Search("IMG_0001.JPG", {}, &taken).name, "IMG_0001~3.JPG");
}

PictureInfo Picture(const std::string& name, const std::string& date) {
  PictureInfo p;
  p.name = name;
  p.dateText = date;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot stand in a
  // function that returns one.
  EXPECT_TRUE(ParseCameraDate(&p)) << date;
  return p;
}

struct TemplateCase {
  const char* what;
  std::string nameTemplate;
  int seq;
  std::string name;  // "": no usable name
};

class NameTemplate : public ::testing::TestWithParam<TemplateCase> {};

// Each template meets the same picture, IMG_0042.JPG of 2002-05-04 09:12:30, so a case differs
// only in its template and sequence number.
TEST_P(NameTemplate, NamesThePicture) {
  const TemplateCase& c = GetParam();
  const PictureInfo p = Picture("IMG_0042.JPG", "2002-05-04 09:12:30");
  std::string name;
  const bool named = NameFromTemplate(c.nameTemplate, p, {"Canon PowerShot S45", c.seq}, &name);
  // An empty expected name means the call must return false; what it may have left in name is not
  // checked then.
  EXPECT_EQ(named, !c.name.empty()) << name;
  if (named) {
    EXPECT_EQ(name, c.name);
  }
}

// The camera's extension is added only where the template writes none: "%Y%m%d-%H%M%S" gets .JPG,
// "{stem}-{seq}.{ext}" and "%Y-{name}" do not get a second one. Date codes work between doubled
// braces, so "{{%d}}" gives "{04}". %D writes 05/04/02, whose slashes would make folders of a
// name, so it is refused, as is a result that starts with a dot.
INSTANTIATE_TEST_SUITE_P(
    Templates, NameTemplate,
    ::testing::Values(
        TemplateCase{"the date and time get the camera's extension", "%Y%m%d-%H%M%S", 1,
                     "20020504-091230.JPG"},
        TemplateCase{"a sequence padded to four digits", "%Y%m%d-{seq:4}", 7, "20020504-0007.JPG"},
        TemplateCase{"a sequence wider than its padding is not cut", "{seq:2}", 123, "123.JPG"},
        TemplateCase{"a sequence without padding", "{stem}-{seq}.{ext}", 12, "IMG_0042-12.JPG"},
        TemplateCase{"the name keeps its own extension", "%Y-{name}", 1, "2002-IMG_0042.JPG"},
        TemplateCase{"doubled braces are braces", "{{%d}}{stem}", 1, "{04}IMG_0042.JPG"},
        TemplateCase{"the model with its spaces", "{model}-{stem}.{ext}", 1,
                     "Canon PowerShot S45-IMG_0042.JPG"},
        TemplateCase{"a code that writes a slash gives no name", "%D-{name}", 1, ""},
        TemplateCase{"nothing but a dot gives no name", ".", 1, ""},
        TemplateCase{"a hidden name gives no name", ".{name}", 1, ""}),
    test::NameByWhat());

struct ShiftCase {
  const char* what;
  std::string reading;
  std::string shift;
  std::string shifted;  // the reading after the shift
  std::string folder;   // "%Y/%Y-%m-%d" of the shifted reading
};

class ClockShift : public ::testing::TestWithParam<ShiftCase> {};

// Takes the way of a shift from its text to seconds, to the moved reading, to the folder made from
// it, so a date that did not move with the time would show in the folder.
TEST_P(ClockShift, MovesTheReadingAndItsDateFolder) {
  const ShiftCase& c = GetParam();
  int seconds = 0;
  // An empty string is success here; any other text is the reason for refusing.
  ASSERT_EQ(ParseTimeShift(c.shift, &seconds), "") << c.shift;
  PictureInfo p = Picture("IMG_0001.JPG", c.reading);
  ShiftClock(&p, seconds);
  EXPECT_EQ(p.dateText, c.shifted);
  std::string folder;
  ASSERT_TRUE(DateFolder("%Y/%Y-%m-%d", p, &folder));
  EXPECT_EQ(folder, c.folder);
  // The shifted reading is a whole reading: the same as one read so.
  PictureInfo read = Picture("IMG_0001.JPG", c.shifted);
  // The text and localTime must move together: parsing the shifted text afresh has to give the
  // same time.
  EXPECT_EQ(p.localTime, read.localTime);
}

// The carry goes as far as the year: 00:10 on 1 January less 30 minutes is 23:40 on 31 December
// 2001, and both years in the folder change. From 22:00 on 28 February 2004, 26 hours are two to
// midnight and then all of the 29th, which ends at 1 March 00:00.
INSTANTIATE_TEST_SUITE_P(
    Shifts, ClockShift,
    ::testing::Values(ShiftCase{"an hour on across midnight", "2002-05-04 23:30:00", "+1:00",
                                "2002-05-05 00:30:00", "2002/2002-05-05"},
                      ShiftCase{"half an hour back across new year", "2002-01-01 00:10:00", "-0:30",
                                "2001-12-31 23:40:00", "2001/2001-12-31"},
                      ShiftCase{"into a leap day", "2004-02-28 22:00:00", "+26:00",
                                "2004-03-01 00:00:00", "2004/2004-03-01"},
                      ShiftCase{"a day back over a leap day", "2004-03-01 12:00:00", "-24:00",
                                "2004-02-29 12:00:00", "2004/2004-02-29"},
                      ShiftCase{"minutes within the day", "2002-05-04 09:12:30", "0:05",
                                "2002-05-04 09:17:30", "2002/2002-05-04"}),
    test::NameByWhat());

// The texts give hours and minutes, so a shift is a whole number of minutes and -1 second is free
// to stand for a refusal.
struct ShiftTextCase {
  const char* what;
  std::string text;
  int seconds;  // -1: refused
};

class TimeShiftText : public ::testing::TestWithParam<ShiftTextCase> {};

TEST_P(TimeShiftText, ParsesOrSaysWhy) {
  const ShiftTextCase& c = GetParam();
  int seconds = -1;
  const std::string why = ParseTimeShift(c.text, &seconds);
  if (c.seconds == -1) {
    EXPECT_NE(why, "") << c.text << " parsed as " << seconds;
  } else {
    EXPECT_EQ(why, "");
    EXPECT_EQ(seconds, c.seconds);
  }
}

// The sign covers the minutes as well, even with zero hours: "-0:30" is -1800. Hours may pass a
// day (26 * 3600 = 93600), but minutes need two digits and stay below 60.
INSTANTIATE_TEST_SUITE_P(Texts, TimeShiftText,
                         ::testing::Values(ShiftTextCase{"an hour on", "+1:00", 3600},
                                           ShiftTextCase{"no sign is on", "2:30", 9000},
                                           ShiftTextCase{"half an hour back", "-0:30", -1800},
                                           ShiftTextCase{"more than a day", "+26:00", 93600},
                                           ShiftTextCase{"no minutes", "+1", -1},
                                           ShiftTextCase{"one minute digit", "1:5", -1},
                                           ShiftTextCase{"sixty minutes", "1:60", -1},
                                           ShiftTextCase{"seven hour digits", "1234567:00", -1},
                                           ShiftTextCase{"no hours", ":30", -1},
                                           ShiftTextCase{"words", "one hour", -1}),
                         test::NameByWhat());

}  // namespace
}  // namespace zirn::host

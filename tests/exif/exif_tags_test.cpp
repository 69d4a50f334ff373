// The tag and type name tables and their lookup.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exif/exif_tags.h"

namespace {

// Names each case of a parameterised test by its label.
struct CaseLabel {
  // Works for both parameter structs here, since it needs only a label member. googletest requires
  // each label to be unique within its suite and made of letters, digits or underscores.
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& info) const {
    return info.param.label;
  }
};

struct Lookup {
  const char* label;
  const exiftag* table;
  uint32_t tag;
  const char* name;  // null: not found
};

// Tag 1 appears with different tables to show that the table passed in decides the answer. Tag 0
// is the terminator's own tag and must still give null. 0x10000 + 0x9209 is 0x19209; cut to 16
// bits it would become 0x9209 and wrongly find Flash.
const Lookup kLookups[] = {
    {"FlashInExifTags", exiftags, 0x9209, "Flash"},
    {"IptcNaaSlash", exiftags, 0x83BB, "IPTC/NAA"},
    {"ExifOffset", exiftags, 0x8769, "ExifOffset"},
    {"FlashPixVersion", exiftags, 0xA000, "FlashPixVersion"},
    {"InterColorProfile", exiftags, 0x8773, "InterColorProfile"},
    {"FirstExifTag", exiftags, 0x0100, "ImageWidth"},
    {"LastExifTag", exiftags, 0xA301, "SceneType"},
    {"TagOneInInteropTags", interoptags, 1, "InteroperabilityIndex"},
    {"TagOneInMakerNoteTags", makernotetags, 1, "PowerShot_ImageQuality"},
    {"TagOneAbsentFromExifTags", exiftags, 1, nullptr},
    {"TagEightAbsentFromMakerNote", makernotetags, 8, nullptr},
    {"TagZeroInExifTags", exiftags, 0, nullptr},
    {"TagZeroInMakerNoteTags", makernotetags, 0, nullptr},
    {"TagZeroInTypes", exiftypes, 0, nullptr},
    {"UpperHalfNotFolded", exiftags, 0x10000 + 0x9209, nullptr},
    {"TypeSevenUndefined", exiftypes, 7, "undefined"},
    {"TypeTwelveDoubleFloat", exiftypes, 12, "double float"},
    {"TypeThirteenAbsent", exiftypes, 13, nullptr},
};

class TagLookup : public ::testing::TestWithParam<Lookup> {};

TEST_P(TagLookup, GivesTheTablesOwnName) {
  const Lookup& l = GetParam();
  const char* got = exiftagname(l.table, l.tag);
  if (l.name == nullptr) {
    // The message is streamed only on failure, when got is not null.
    EXPECT_EQ(got, nullptr) << got;
  } else {
    // Stops the case here, so a missing name is reported once.
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, l.name);
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, TagLookup, ::testing::ValuesIn(kLookups), CaseLabel());

struct Table {
  const char* label;
  const exiftag* rows;
  // Named rows only; the terminator is not counted.
  size_t count;
};

class TableShape : public ::testing::TestWithParam<Table> {};

// Every row is found by its own tag, in ascending order, ending with a null
// row of tag 0.
TEST_P(TableShape, RowsAscendAndEndWithTheTerminator) {
  const Table& t = GetParam();
  size_t rows = 0;
  while (t.rows[rows].name != nullptr) ++rows;
  EXPECT_EQ(rows, t.count);
  EXPECT_EQ(t.rows[rows].tag, 0u);
  for (size_t i = 0; i < rows; ++i) {
    if (i > 0) {
      // Strictly less, so a duplicate tag fails too.
      EXPECT_LT(t.rows[i - 1].tag, t.rows[i].tag) << "row " << i;
    }
    // Compares addresses, not text: the lookup must return the row's own string.
    EXPECT_EQ(exiftagname(t.rows, t.rows[i].tag), t.rows[i].name) << "row " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, TableShape,
                         ::testing::Values(Table{"ExifTags", exiftags, 82},
                                           Table{"InteropTags", interoptags, 5},
                                           Table{"MakerNoteTags", makernotetags, 4},
                                           Table{"FieldTypes", exiftypes, 12}),
                         CaseLabel());

TEST(FieldTypeSizes, FollowTheTypeNumbers) {
  // Indexed by type number, with a 0 in the slot for type 0; type 12, double float, takes 8 bytes.
  const std::vector<unsigned> expected = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  // sizeof counts bytes, so this expects 13 one-byte entries. A mismatch ends the test before the
  // loop can read past the array.
  ASSERT_EQ(sizeof sizeary, expected.size());
  for (size_t type = 0; type < expected.size(); ++type)
    EXPECT_EQ(sizeary[type], expected[type]) << "type " << type;
}

}  // namespace

// The listing parser, fed listings built byte by byte in the tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "camera/picture_table.h"
#include "camera/printable.h"
#include "protocol/dir_parser.h"
#include "tests/protocol/listing_builder.h"
#include "tests/protocol/picture_snapshot.h"
#include "tests/support/capture_stderr.h"

namespace zirn::test {
namespace {

// Parses bytes from a heap buffer of exactly their size (so a read past the
// end trips the address sanitizer), checks the result and gives what went to
// standard error.
std::string Parse(const std::vector<uint8_t>& bytes, int expected = 0) {
  // An empty listing still gets a block of one byte, while the length handed to the parser stays
  // 0.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
  // data() of an empty vector may be null, and memcpy may not be given a null pointer even for
  // zero bytes.
  if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
  StderrCapture capture;
  capture.Start();
  EXPECT_EQ(CanonParseDir(exact.get(), static_cast<uint32_t>(bytes.size())), expected);
  return capture.Stop();
}

// The table is cleared only after a test, not between parses. Tests that call Parse twice depend
// on this: the second call meets the records and the selection that the first one left.
class DirParser : public ::testing::Test {
 protected:
  void TearDown() override {
    PictureTableClear();
    CurrentPicture = -1;
  }
};

// The defaults, size 1 and date 2, match the File(name, 1, 2) calls in the listings, so an
// expected row needs them spelled out only where a record differs.
PictureRow Jpeg(std::string path, std::string name, uint32_t size = 1, int32_t date = 2) {
  return {std::move(path), std::move(name), size, date, kPictureJpeg};
}

struct TreeCase {
  const char* what;
  ListingBuilder listing;
  std::vector<PictureRow> expected;
};

TEST_F(DirParser, DriveAndDirectoryRecordsMoveThePath) {
  // The path grows by plain appending: "D:", then "\DCIM", then "\100CANON" give
  // "D:\DCIM\100CANON", and a file adds a backslash and its name. Going up cuts the path at its
  // last backslash. That is why "D:\DCIM\" becomes "D:\DCIM" in the cutting step's own terms only
  // if the trailing backslash is passed over; the expected row "D:\A.JPG" pins that it is.
  const TreeCase cases[] = {
      {"drive, two levels",
       ListingBuilder()
           .Drive("D:")
           .Enter("\\DCIM")
           .Enter("\\100CANON")
           .File("IMG_0001.JPG", 1, 2)
           .End(),
       {Jpeg("D:\\DCIM\\100CANON\\IMG_0001.JPG", "IMG_0001.JPG")}},
      {".. returns to the first level",
       ListingBuilder()
           .Drive("D:")
           .Enter("\\DCIM")
           .Enter("\\100CANON")
           .Leave()
           .File("A.JPG", 1, 2)
           .End(),
       {Jpeg("D:\\DCIM\\A.JPG", "A.JPG")}},
      {".. at a bare drive changes nothing",
       ListingBuilder().Drive("D:").Leave().File("A.JPG", 1, 2).End(),
       {Jpeg("D:\\A.JPG", "A.JPG")}},
      {".. with an empty path changes nothing",
       ListingBuilder().Leave().File("A.JPG", 1, 2).End(),
       {Jpeg("\\A.JPG", "A.JPG")}},
      {".. on a path ending in a backslash cuts at the one before",
       ListingBuilder().Drive("D:").Enter("\\DCIM\\").Leave().File("A.JPG", 1, 2).End(),
       {Jpeg("D:\\A.JPG", "A.JPG")}},
      {"\".\" alone appends nothing",
       ListingBuilder().Drive("D:").Enter("").File("A.JPG", 1, 2).End(),
       {Jpeg("D:\\A.JPG", "A.JPG")}},
      {"appended text is used as sent, no separator added",
       ListingBuilder().Drive("D:").Enter("DCIM").File("A.JPG", 1, 2).End(),
       {Jpeg("D:DCIM\\A.JPG", "A.JPG")}},
      {"a tree record with neither ':' nor '.' changes nothing",
       ListingBuilder().Drive("D:").Tree("DCIM").Record(0x80, 1, 0, "").File("A.JPG", 1, 2).End(),
       {Jpeg("D:\\A.JPG", "A.JPG")}},
      {"a new drive replaces the whole path",
       ListingBuilder()
           .Drive("D:")
           .Enter("\\DCIM")
           .File("A.JPG", 1, 2)
           .Drive("E:")
           .File("B.JPG", 3, 4)
           .End(),
       {Jpeg("D:\\DCIM\\A.JPG", "A.JPG"), Jpeg("E:\\B.JPG", "B.JPG", 3, 4)}},
      {"a drive name is copied whole",
       ListingBuilder().Drive("D:CARD").File("A.JPG", 1, 2).End(),
       {Jpeg("D:CARD\\A.JPG", "A.JPG")}},
      {"a file before any drive record",
       ListingBuilder().File("IMG_0001.JPG", 1, 2).Drive("D:").End(),
       {Jpeg("\\IMG_0001.JPG", "IMG_0001.JPG")}},
      {"any attribute with bit 7 is a tree record",
       ListingBuilder()
           .Record(0xFF, 0, 0, "D:")
           .Record(0x90, 9, 9, ".\\X")
           .Record(0x7F, 1, 2, "A.JPG")
           .End(),
       {Jpeg("D:\\X\\A.JPG", "A.JPG")}},
      {"a tree record never becomes a picture",
       ListingBuilder().Drive("D:").Record(0x80, 5, 5, "A.JPG").End(),
       {}},
  };
  // No clearing is needed between cases, since each successful parse replaces the whole table. The
  // last case expects no rows, so rows left over from the case before would fail it.
  for (const TreeCase& c : cases) {
    Parse(c.listing.Bytes());
    EXPECT_EQ(SnapshotPictures(), c.expected) << c.what;
  }
}

TEST_F(DirParser, OnlyNamesEndingInUpperCaseJpgOrAviArePictures) {
  struct Name {
    const char* name;
    int32_t kind;
  };
  // A kind of 0 marks a name that must leave no row. At least one character has to stand before
  // the suffix: ".JPG" is refused, while in "..JPG" the first dot is that character.
  const Name names[] = {
      {"IMG_0001.JPG", kPictureJpeg},
      {"MVI_0002.AVI", kPictureMovie},
      {"A.JPG", kPictureJpeg},
      {"B.AVI", kPictureMovie},
      {".JPG", 0},
      {".AVI", 0},
      {"img_0001.jpg", 0},
      {"IMG_0001.Jpg", 0},
      {"IMG_0001.JPGX", 0},
      {"IMG_0001.JPG.THM", 0},
      {"MVI_0002.THM", 0},
      {"JPG", 0},
      {"", 0} /* a size of 7 keeps it from closing the listing */,
      {"XJPG.", 0},
      {"..JPG", kPictureJpeg},
  };
  for (const Name& n : names) {
    Parse(ListingBuilder().Drive("D:").File(n.name, 7, 8).End().Bytes());
    std::vector<PictureRow> expected;
    // Only names with a kind add a row; for the others the snapshot is compared with an empty
    // list.
    if (n.kind) expected.push_back({std::string("D:\\") + n.name, n.name, 7, 8, n.kind});
    EXPECT_EQ(SnapshotPictures(), expected) << '"' << n.name << '"';
  }
}

TEST_F(DirParser, OnlyTheClosingRecordEndsTheWalk) {
  // Size 0 and date 0 with a name, or an empty name with a size or a date,
  // are ordinary records; nothing after the closing record is read.
  Parse(ListingBuilder()
            .Drive("D:")
            .File("ZERO.JPG", 0, 0)
            .File("", 5, 0)
            .File("", 0, 5)
            .File("NEXT.AVI", 9, 10)
            .End()
            .File("AFTER.JPG", 1, 1)
            .Bytes());
  // The two records with empty names give no rows, yet the walk goes on past them to NEXT.AVI.
  // ZERO.JPG is kept although both its numbers are 0, and AFTER.JPG is absent because it follows
  // the closing record.
  EXPECT_EQ(SnapshotPictures(),
            (std::vector<PictureRow>{{"D:\\ZERO.JPG", "ZERO.JPG", 0, 0, kPictureJpeg},
                                     {"D:\\NEXT.AVI", "NEXT.AVI", 9, 10, kPictureMovie}}));
}

TEST_F(DirParser, SizeAndDateAreReadLittleEndianFromAnyOffset) {
  // The odd-length names put the fields of the second and third records on odd offsets.
  Parse(ListingBuilder()
            .Drive("D:X")
            .File("A.JPG", 0x01020304, 0x3B1F2E40)
            .File("BB.JPG", 0xFFFFFFFF, static_cast<uint32_t>(-1))
            .End()
            .Bytes());
  // The four bytes of 0x01020304 all differ, so reading them in the wrong order would give
  // 0x04030201 and fail. The second file has all bits set in both fields: the size is unsigned and
  // reads as 4294967295, while the date is signed and reads as -1.
  EXPECT_EQ(SnapshotPictures(),
            (std::vector<PictureRow>{{"D:X\\A.JPG", "A.JPG", 0x01020304u, 0x3B1F2E40, kPictureJpeg},
                                     {"D:X\\BB.JPG", "BB.JPG", 0xFFFFFFFFu, -1, kPictureJpeg}}));
}

TEST_F(DirParser, WritesTheSummaryInTableOrder) {
  std::string log = Parse(ListingBuilder()
                              .Drive("D:")
                              .Enter("\\DCIM")
                              .Enter("\\100CANON")
                              .File("IMG_0001.JPG", 123456, 1)
                              .File("IMG_0001.THM", 999, 1)
                              .File("MVI_0002.AVI", 7, 1)
                              .End()
                              .Bytes());
  // The whole text is compared, so a stray line fails too. The path is 29 characters, padded to 40
  // (11 spaces), then comes one separator and 4 spaces that align 123456 to the right in 10
  // columns: 16 spaces in all. The .THM file appears neither in the lines nor in the count.
  EXPECT_EQ(log,
            "2 Pictures on Camera:\n"
            "IMG_0001.JPG  D:\\DCIM\\100CANON\\IMG_0001.JPG                123456\n"
            "MVI_0002.AVI  D:\\DCIM\\100CANON\\MVI_0002.AVI                     7\n");
}

// Each picture's summary line has the columns printf's "%-13s %-40s %10li"
// gives, for texts shorter than, as long as and longer than their columns,
// the longest sizes, and names and folders whose control bytes come out as
// \xNN (four bytes each), which make lines longer than the writer's room.
TEST_F(DirParser, SummaryLinesKeepTheirColumnsAtEveryWidth) {
  const std::string wide = "\\" + std::string(38, 'w');  // "D:" + it: 40 bytes
  // Raw, this folder leaves room even for the longest name: 2 + 61 + 1 + 31 = 95 characters.
  // Escaped, its 60 control bytes alone take 240, so the printed line is long although the stored
  // path is not.
  const std::string hostile = "\\" + std::string(60, '\x1b');
  std::vector<std::pair<std::string, uint32_t>> files = {
      {"A.JPG", 0},
      {"IMG_00001.JPG", 4294967295u},          // 13 bytes
      {"IMG_000001.JPG", 1234567890u},         // 14 bytes
      {std::string(27, 'N') + ".JPG", 12345},  // the longest name
      {"\x01\x1b[2J\x7f.JPG", 7},
      {std::string(27, '\x1b') + ".JPG", 8},
  };
  // The empty string stands for files directly on the drive; for it no directory record is written
  // at all.
  for (const std::string& folder : {std::string(), wide, hostile}) {
    // A new builder for each folder, or the records would pile up behind the previous round's
    // closing record.
    ListingBuilder listing;
    listing.Drive("D:");
    if (!folder.empty()) listing.Enter(folder);
    for (const auto& [name, size] : files) listing.File(name, size, 1);
    const std::string log = Parse(listing.End().Bytes());
    std::string expected = std::to_string(files.size()) + " Pictures on Camera:\n";
    for (const auto& [name, size] : files) {
      // Built from the raw bytes, as the table stores it. Escaping comes afterwards, when the line
      // is formatted.
      const std::string path = "D:" + folder + "\\" + name;
      // Much larger than needed: the longest line here, with both name and folder escaped, is
      // about 480 characters, so snprintf never cuts the expected text.
      char line[16384];
      // Padding is worked out on the escaped text, so a control byte counts as four columns. Where
      // long has 64 bits, 4294967295 prints in full and fills all ten columns of the size.
      std::snprintf(line, sizeof line, "%-13s %-40s %10li\n", Printable(name.c_str()).Text(),
                    Printable(path.c_str()).Text(), static_cast<long>(size));
      expected += line;
    }
    EXPECT_EQ(log, expected) << "folder of " << folder.size() << " bytes";
  }
}

TEST_F(DirParser, AListingWithOnlyTheClosingRecordEmptiesTheTable) {
  Parse(ListingBuilder().Drive("D:").File("A.JPG", 1, 2).File("B.JPG", 1, 2).End().Bytes());
  // Makes sure there is something to lose; without two records the checks after the second parse
  // would prove nothing.
  ASSERT_EQ(PictureCount, 2);
  CurrentPicture = 1;
  // A lone closing record is a whole listing, so the parse succeeds and replaces the table with an
  // empty one. That differs from a listing of zero bytes, which fails and keeps the table.
  EXPECT_EQ(Parse(ListingBuilder().End().Bytes()), "0 Pictures on Camera:\n");
  EXPECT_EQ(PictureCount, 0);
  EXPECT_EQ(CurrentPicture, -1);
}

TEST_F(DirParser, SelectsTheFirstPictureWhateverWasSelectedBefore) {
  auto listing = ListingBuilder()
                     .Drive("D:")
                     .File("A.JPG", 1, 2)
                     .File("B.JPG", 1, 2)
                     .File("C.JPG", 1, 2)
                     .End();
  Parse(listing.Bytes());
  // Index 2 is still valid in the new table of three, so a parse that merely kept a selection
  // within range would leave it at 2. The 0 below shows that every successful parse selects
  // afresh.
  CurrentPicture = 2;
  Parse(listing.Bytes());
  EXPECT_EQ(PictureCount, 3);
  EXPECT_EQ(CurrentPicture, 0);
}

TEST_F(DirParser, NewRecordsAreZeroEvenInReusedMemory) {
  auto listing = ListingBuilder().Drive("D:").File("A.JPG", 1, 2).File("B.AVI", 3, 4).End();
  Parse(listing.Bytes());
  // Scribble over the records; the next parse frees them, and the allocator
  // hands the same memory back for the new ones.
  for (int32_t i = 0; i < PictureCount; ++i)
    std::memset(PictureAt(i), 0xAB, sizeof(canonPictureDesc));
  Parse(listing.Bytes());
  ASSERT_EQ(PictureCount, 2);
  for (int32_t i = 0; i < PictureCount; ++i) {
    // None of these four fields is carried by a listing, so nothing but clearing the new record
    // can make them 0.
    const canonPictureDesc* p = PictureAt(i);
    EXPECT_EQ(p->orientation, 0);
    EXPECT_EQ(p->flash, 0);
    EXPECT_EQ(p->width, 0u);
    EXPECT_EQ(p->height, 0u);
    // Starts at the terminator and runs to the end of the array. A copy that only ended the string
    // with a 0 would leave 0xAB in the tail and fail.
    size_t pathLength = std::strlen(p->path);
    for (size_t j = pathLength; j < sizeof p->path; ++j) EXPECT_EQ(p->path[j], 0) << j;
    size_t nameLength = std::strlen(p->name);
    for (size_t j = nameLength; j < sizeof p->name; ++j) EXPECT_EQ(p->name[j], 0) << j;
  }
}

TEST_F(DirParser, KeepsEveryPictureOfALargeCard) {
  ListingBuilder listing;
  listing.Drive("D:").Enter("\\DCIM");
  // The three folders hold the numbers 1000-1499, 1500-1999 and 2000-2499, so every name is unique
  // and tells its position in the table.
  for (int folder = 0; folder < 3; ++folder) {
    listing.Enter("\\" + std::to_string(100 + folder) + "CANON");
    for (int i = 0; i < 500; ++i)
      listing.File("IMG_" + std::to_string(1000 + folder * 500 + i) + ".JPG", i, i);
    // Goes back to D:\DCIM, so that the next folder becomes a sibling and not a child of this one.
    listing.Leave();
  }
  std::string log = Parse(listing.End().Bytes());
  ASSERT_EQ(PictureCount, 1500);
  std::vector<PictureRow> rows = SnapshotPictures();
  // Works out the expected row from the index alone. For n = 1234 the name is IMG_2234.JPG, the
  // folder 1234 / 500 = 2 gives 102CANON, and size and date are both 1234 % 500 = 234.
  for (int n = 0; n < 1500; ++n) {
    std::string name = "IMG_" + std::to_string(1000 + n) + ".JPG";
    std::string folder = std::to_string(100 + n / 500) + "CANON";
    // ASSERT stops at the first wrong row; one record lost early would otherwise report every row
    // after it.
    ASSERT_EQ(rows[n], Jpeg("D:\\DCIM\\" + folder + "\\" + name, name, n % 500, n % 500)) << n;
  }
  EXPECT_EQ(log.rfind("1500 Pictures on Camera:\n", 0), 0u);
  // One line for each picture plus the count line, so nothing else was logged for this listing.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1501);
  EXPECT_NE(log.find("IMG_2499.JPG  D:\\DCIM\\102CANON\\IMG_2499.JPG"), std::string::npos);
}

TEST_F(DirParser, SkipsTextsThatDoNotFitAndNeverCutsThem) {
  // 27 + 4 = 31 characters, the longest name that is kept; the next one has 32. On the bare drive
  // the paths are short, so only the limit on names is at work.
  const std::string name31 = std::string(27, 'N') + ".JPG";
  const std::string name32 = std::string(28, 'L') + ".JPG";
  // "D:" + "\\" + 110 characters = 113; a picture "\\" + 13 characters makes 127.
  const std::string deep = "\\" + std::string(110, 'd');
  const std::string fits = std::string(9, 'F') + ".JPG";   // 113 + 1 + 13 = 127
  const std::string over = std::string(10, 'O') + ".JPG";  // 128
  // In the deep folder both names are well under 31 characters, so there only the path decides.
  // LAST.JPG comes after going back up and shows that a skipped file disturbs neither the current
  // path nor the records after it.
  std::string log = Parse(ListingBuilder()
                              .Drive("D:")
                              .File(name31, 1, 1)
                              .File(name32, 2, 2)
                              .Enter(deep)
                              .File(fits, 3, 3)
                              .File(over, 4, 4)
                              .Leave()
                              .File("LAST.JPG", 5, 5)
                              .End()
                              .Bytes());
  // The kept texts are compared at full length. The two files that are too long must be absent,
  // not present with a shortened name or path that would point at no file on the card.
  EXPECT_EQ(SnapshotPictures(),
            (std::vector<PictureRow>{Jpeg("D:\\" + name31, name31, 1, 1),
                                     Jpeg("D:" + deep + "\\" + fits, fits, 3, 3),
                                     Jpeg("D:\\LAST.JPG", "LAST.JPG", 5, 5)}));
  EXPECT_NE(log.find("zirn_Canon - getdir: skipping " + name32 + ", its name is too long\n"),
            std::string::npos)
      << log;
  // The message gives the path in full, including the part that made it too long.
  EXPECT_NE(log.find("zirn_Canon - getdir: skipping D:" + deep + "\\" + over +
                     ", its path is too long\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("3 Pictures on Camera:\n"), std::string::npos) << log;
}

TEST_F(DirParser, AFolderThatDoesNotFitIsSkippedWithEverythingInIt) {
  // The path up to here is 7 characters, and 7 + 121 = 128, one more than the longest path that is
  // kept.
  const std::string deep = "\\" + std::string(120, 'd');  // "D:\\DCIM" + 121 = 128: too long
  // The skip must end only at the ".." that pairs with the folder itself, so levels inside it
  // count. The empty directory record counts too, though it adds no text: if it did not, its ".."
  // would end the skip and HIDDEN2.JPG would turn up in D:\DCIM.
  std::string log = Parse(ListingBuilder()
                              .Drive("D:")
                              .Enter("\\DCIM")
                              .Enter(deep)
                              .File("HIDDEN.JPG", 1, 1)
                              .Enter("\\INNER")
                              .File("INNER.JPG", 1, 1)
                              .Leave()
                              .Enter("")
                              .Leave()
                              .File("HIDDEN2.JPG", 1, 1)
                              .Leave()
                              .File("SHOWN.JPG", 2, 2)
                              .Enter("\\101CANON")
                              .File("ALSO.JPG", 3, 3)
                              .End()
                              .Bytes());
  // SHOWN.JPG lands in D:\DCIM, the path from before the skipped folder. The ".." that ends the
  // skip takes nothing off the path, since the folder was never added to it. ALSO.JPG shows that
  // entering folders works as usual again.
  EXPECT_EQ(SnapshotPictures(),
            (std::vector<PictureRow>{Jpeg("D:\\DCIM\\SHOWN.JPG", "SHOWN.JPG", 2, 2),
                                     Jpeg("D:\\DCIM\\101CANON\\ALSO.JPG", "ALSO.JPG", 3, 3)}));
  EXPECT_NE(log.find("zirn_Canon - getdir: skipping D:\\DCIM" + deep + ", its path is too long\n"),
            std::string::npos)
      << log;
}

TEST_F(DirParser, ADriveThatDoesNotFitIsSkippedUntilTheNextDrive) {
  const std::string drive = "D:" + std::string(126, 'x');  // 128 characters
  // The directory and its ".." inside the skipped drive balance, and the skip still holds until
  // the E: record. That record replaces the path whole, so nothing of the drive that did not fit
  // is left in SHOWN.JPG's path.
  std::string log = Parse(ListingBuilder()
                              .Drive(drive)
                              .Enter("\\DCIM")
                              .File("HIDDEN.JPG", 1, 1)
                              .Leave()
                              .Drive("E:")
                              .File("SHOWN.JPG", 2, 2)
                              .End()
                              .Bytes());
  EXPECT_EQ(SnapshotPictures(),
            (std::vector<PictureRow>{Jpeg("E:\\SHOWN.JPG", "SHOWN.JPG", 2, 2)}));
  EXPECT_NE(log.find("zirn_Canon - getdir: skipping " + drive + ", its path is too long\n"),
            std::string::npos)
      << log;
}

// A listing that is not whole is not the card's content. Cut at every byte
// short of the end, the parse fails with one line and the table from before
// (with its selection) stays exactly as it was; nothing past the cut is read.
TEST_F(DirParser, AListingCutShortFailsAndKeepsTheTable) {
  Parse(ListingBuilder().Drive("D:").File("OLD_1.JPG", 1, 2).File("OLD_2.JPG", 3, 4).End().Bytes());
  // Selects the second picture on purpose: a successful parse selects 0 and an empty table gives
  // -1, so a 1 afterwards can only mean the selection was not touched.
  CurrentPicture = 1;
  const std::vector<PictureRow> before = SnapshotPictures();
  ListingBuilder listing;
  // Mixes drive, directory and ".." records with pictures and a file that is not one, so the cuts
  // fall inside records of each sort, and after some pictures have already been read.
  listing.Drive("D:").Enter("\\DCIM").File("IMG_0001.JPG", 10, 20).File("X.THM", 1, 1);
  listing.File("MVI_0002.AVI", 30, 40).Leave().File("B.JPG", 50, 60).End();
  const std::vector<uint8_t>& bytes = listing.Bytes();
  // Offsets at which a record ends. A cut there leaves whole records and lacks only what follows,
  // which the parser reports differently from a record broken in the middle.
  const std::vector<size_t>& ends = listing.RecordEnds();
  // Stops one short of the full size, so the closing record is never complete. The first round
  // passes no bytes at all.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    // A copy of its own for each cut, which Parse then places in a block of just that size: a read
    // of even one byte past the cut leaves the block.
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
    std::string log = Parse(prefix, -1);
    ASSERT_EQ(SnapshotPictures(), before) << "cut at " << cut;
    ASSERT_EQ(CurrentPicture, 1) << "cut at " << cut;
    // Zero bytes count as a record end too: no record has been started, only the closing one is
    // absent.
    bool atRecordEnd = cut == 0 || std::find(ends.begin(), ends.end(), cut) != ends.end();
    // For a cut inside a record only the end of the message is checked, since its beginning is not
    // the same for every cut. With no summary and one newline in the log, the failure is the
    // single thing reported.
    std::string expected =
        atRecordEnd ? "zirn_Canon - getdir: the listing (" + std::to_string(cut) +
                          " bytes) ends without its closing record; the picture table is kept\n"
                    : "the end of the listing (" + std::to_string(cut) +
                          " bytes); the picture table is kept\n";
    ASSERT_TRUE(log.ends_with(expected)) << "cut at " << cut << ": " << log;
    ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << "cut at " << cut << ": " << log;
  }
  // The same bytes uncut do replace the table, which shows that the failures above came from the
  // cuts and not from the listing. Of its four files X.THM is not a picture, so three remain.
  Parse(bytes);
  EXPECT_EQ(PictureCount, 3);
  EXPECT_EQ(CurrentPicture, 0);
}

TEST_F(DirParser, ANullListingFailsAndKeepsTheTable) {
  Parse(ListingBuilder().Drive("D:").File("A.JPG", 1, 2).End().Bytes());
  // Captures by hand because Parse always passes a real buffer and so cannot hand over a null
  // pointer.
  StderrCapture capture;
  capture.Start();
  // The length says 100 bytes, so the null pointer itself has to be noticed; a check for an empty
  // listing would not stop this call.
  EXPECT_EQ(CanonParseDir(nullptr, 100), -1);
  EXPECT_NE(capture.Stop().find("; the picture table is kept\n"), std::string::npos);
  EXPECT_EQ(SnapshotPictures(), (std::vector<PictureRow>{Jpeg("D:\\A.JPG", "A.JPG")}));
  EXPECT_EQ(CurrentPicture, 0);
}

// Names from the camera reach the diagnostics with their control characters
// escaped: a newline or an escape sequence in a name cannot forge a line or
// drive the terminal. Other bytes (backslashes, non-ASCII) are left alone.
TEST_F(DirParser, ControlCharactersInNamesAreEscapedInTheLog) {
  // 29 characters, so the name fits and is stored. The raw bytes must survive in the table, and
  // only the printed form is escaped.
  const std::string forged = "A\nzirn_Canon - forged\x1B[2J.JPG";
  // 45 characters, too long to store. It takes the other way into the log, the skip message, which
  // has to escape the name as well.
  const std::string longName = std::string(40, 'N') + "\r.JPG";
  std::string log = Parse(ListingBuilder()
                              .Drive("D:")
                              .Enter("\\D\tIR")
                              .File(forged, 7, 8)
                              .File(longName, 1, 1)
                              .File("\xC3\xA9t\xE9.JPG", 9, 9)
                              .End()
                              .Bytes());
  EXPECT_EQ(PictureCount, 2) << "the names themselves are kept as the camera sent them";
  // Compares with the raw name, newline and escape byte included: the table holds what was sent.
  EXPECT_EQ(std::string(PictureAt(0)->name), forged);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;  // summary + 2 + one skip
  EXPECT_EQ(log.find('\x1B'), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  // The escaped name is wider than its 13 columns, so there is no padding and just one space
  // before the path. The path has its own control bytes escaped, the tab of the folder as \x09,
  // and its backslashes unchanged.
  EXPECT_NE(log.find("A\\x0Azirn_Canon - forged\\x1B[2J.JPG D:\\D\\x09IR\\A\\x0Azirn"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("skipping " + std::string(40, 'N') + "\\x0D.JPG, its name is too long\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\xC3\xA9t\\xE9.JPG"), std::string::npos)
      << "a UTF-8 letter stays, a stray byte is escaped: " << log;
}

}  // namespace
}  // namespace zirn::test

// The listing parser in the every-file scope: every file record becomes a
// record of the table, its kind from its name; the pictures scope stays as it
// always was for the same listing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "protocol/dir_parser.h"
#include "tests/protocol/listing_builder.h"
#include "tests/protocol/picture_snapshot.h"
#include "tests/support/capture_stderr.h"

namespace zirn::test {
namespace {

// Copies the listing into a heap block of exactly its size, so that under the address sanitizer a
// read past the last byte is caught instead of landing in the vector's spare capacity. Every
// listing given here must parse with result 0. The capture starts just before the call, so the
// returned text is what that one parse wrote to standard error.
std::string Parse(const std::vector<uint8_t>& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::memcpy(exact.get(), bytes.data(), bytes.size());
  StderrCapture capture;
  capture.Start();
  EXPECT_EQ(CanonParseDir(exact.get(), static_cast<uint32_t>(bytes.size())), 0);
  return capture.Stop();
}

// ListingScope, the picture table and CurrentPicture are globals that outlive a test. The scope
// has to be set before the first parse, and all three are put back afterwards, or a later test in
// the same process would parse in the wrong scope or start with leftover records.
class EveryFileScope : public ::testing::Test {
 protected:
  void SetUp() override { ListingScope = kListingEveryFile; }
  void TearDown() override {
    ListingScope = kListingPictures;
    PictureTableClear();
    CurrentPicture = -1;
  }
};

TEST_F(EveryFileScope, EveryFileRecordIsTakenWithTheKindOfItsSuffix) {
  struct Name {
    const char* name;
    int32_t kind;
  };
  const Name names[] = {
      {"IMG_0001.JPG", kPictureJpeg},
      {"MVI_0002.AVI", kPictureMovie},
      {"CRW_0003.CRW", kPictureRaw},
      {"CRW_0003.THM", kPictureSidecar},
      {"SND_0004.WAV", kPictureSound},
      {"NOTES.TXT", kPictureOther},
      {"A.CRW", kPictureRaw},
      {"B.THM", kPictureSidecar},
      // The suffix is matched as the pictures scope matches it: case-sensitive,
      // at the very end, after at least one more character.
      {"crw_0003.crw", kPictureOther},
      {"IMG_0001.jpg", kPictureOther},
      {".CRW", kPictureOther},
      {".JPG", kPictureOther},
      {"IMG_0001.JPG.THM", kPictureSidecar},
      {"X.THMX", kPictureOther},
      {"README", kPictureOther},
      {"A", kPictureOther},
  };
  // Each name gets a listing of its own. A successful parse replaces the table, so the snapshot
  // must hold exactly one row and nothing from the name before. The size 7 and date 8 differ so
  // that swapped fields would show.
  for (const Name& n : names) {
    Parse(ListingBuilder().Drive("D:").Enter("\\DCIM").File(n.name, 7, 8).End().Bytes());
    EXPECT_EQ(SnapshotPictures(),
              (std::vector<PictureRow>{{std::string("D:\\DCIM\\") + n.name, n.name, 7, 8, n.kind}}))
        << n.name;
  }
}

TEST_F(EveryFileScope, ListingOrderPathsAndSummaryCoverEveryFile) {
  // Kept in a variable because the same bytes are parsed twice, once in each scope.
  ListingBuilder listing;
  listing.Drive("D:")
      .Enter("\\DCIM")
      .Enter("\\100CANON")
      .File("IMG_0001.JPG", 10, 1)
      .File("CRW_0002.CRW", 20, 2)
      .File("CRW_0002.THM", 30, 3)
      .Leave()
      .Enter("\\101CANON")
      .File("SND_0003.WAV", 40, 4)
      .File("IMG_0001.JPG", 50, 5)
      .File("MISC.DAT", 60, 6)
      .Leave()
      .Leave()
      .End();
  const std::string log = Parse(listing.Bytes());
  // Sizes and dates are all different, so a row paired with another file's fields fails.
  // IMG_0001.JPG stands in both folders and must give two rows, told apart by path alone.
  const std::vector<PictureRow> every = {
      {"D:\\DCIM\\100CANON\\IMG_0001.JPG", "IMG_0001.JPG", 10, 1, kPictureJpeg},
      {"D:\\DCIM\\100CANON\\CRW_0002.CRW", "CRW_0002.CRW", 20, 2, kPictureRaw},
      {"D:\\DCIM\\100CANON\\CRW_0002.THM", "CRW_0002.THM", 30, 3, kPictureSidecar},
      {"D:\\DCIM\\101CANON\\SND_0003.WAV", "SND_0003.WAV", 40, 4, kPictureSound},
      {"D:\\DCIM\\101CANON\\IMG_0001.JPG", "IMG_0001.JPG", 50, 5, kPictureJpeg},
      {"D:\\DCIM\\101CANON\\MISC.DAT", "MISC.DAT", 60, 6, kPictureOther},
  };
  EXPECT_EQ(SnapshotPictures(), every);
  EXPECT_EQ(CurrentPicture, 0);
  // rfind with position 0 can match only at the start of the text, which makes this a prefix test.
  EXPECT_EQ(log.rfind("6 Pictures on Camera:\n", 0), 0u) << log;
  // The two spaces are the 12-character name padded to 13 columns, then the separator.
  EXPECT_NE(log.find("CRW_0002.THM  D:\\DCIM\\100CANON\\CRW_0002.THM"), std::string::npos) << log;

  // The same listing in the pictures scope: the JPEG files only, as ever.
  ListingScope = kListingPictures;
  // This parse replaces the six rows, and the count in the summary follows the scope: 2, not 6.
  EXPECT_EQ(Parse(listing.Bytes()).rfind("2 Pictures on Camera:\n", 0), 0u);
  // Indexes 0 and 4 are the two JPEG rows above, still in listing order.
  EXPECT_EQ(SnapshotPictures(), (std::vector<PictureRow>{every[0], every[4]}));
}

TEST_F(EveryFileScope, NamesThatDoNotFitAreSkippedAsPicturesAre) {
  // 28 + 4 = 32, one more than the 31 characters of the second file, which is kept whole. That one
  // has no suffix at all, so it also shows that the length limit does not depend on the kind.
  const std::string name32 = std::string(28, 'N') + ".WAV";  // 32 characters: too long
  const std::string log = Parse(ListingBuilder()
                                    .Drive("D:")
                                    .File(name32, 1, 1)
                                    .File(std::string(31, 'K'), 2, 2)
                                    .End()
                                    .Bytes());
  EXPECT_EQ(SnapshotPictures(),
            (std::vector<PictureRow>{
                {"D:\\" + std::string(31, 'K'), std::string(31, 'K'), 2, 2, kPictureOther}}));
  EXPECT_NE(log.find("zirn_Canon - getdir: skipping " + name32 + ", its name is too long\n"),
            std::string::npos)
      << log;
}

TEST_F(EveryFileScope, TreeRecordsAreNeverFiles) {
  // The tree record carries a name that would be taken as a file in this scope, so only its
  // attribute keeps it out. The listing is still whole: the parse succeeds with an empty table,
  // and no picture is selected.
  Parse(ListingBuilder().Drive("D:").Tree("SOMETHING.TXT").Enter("\\DCIM").Leave().End().Bytes());
  EXPECT_TRUE(SnapshotPictures().empty());
  EXPECT_EQ(CurrentPicture, -1);
}

}  // namespace
}  // namespace zirn::test

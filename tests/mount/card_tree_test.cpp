// The card's tree as the mount shows it, from listings made by hand.
#include "host/mount/card_tree.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/utc.h"

namespace zirn::host::mount {
namespace {

// A date that does not parse marks the test as failed but the picture is still returned: an ASSERT
// cannot be used in a function that returns a value.
PictureInfo Picture(const std::string& name, const std::string& folder, uint32_t size,
                    const std::string& date, PictureKind kind) {
  PictureInfo p;
  p.name = name;
  p.folder = folder;
  p.size = size;
  p.dateText = date;
  p.kind = kind;
  EXPECT_TRUE(ParseCameraDate(&p)) << date;
  return p;
}

class CardTreeTest : public ::testing::Test {
 protected:
  // Times are read as UTC here, whatever the machine's zone.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer getenv returned.
    if (zone != nullptr) savedZone_ = zone;
    // Kept apart from savedZone_ so that TearDown can tell a TZ that was unset from one that was
    // set to nothing.
    hadZone_ = zone != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library takes up the new TZ here; TearDown does the same after restoring the old one.
    tzset();
  }
  void TearDown() override {
    if (hadZone_)
      setenv("TZ", savedZone_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

  // A negative id means that no node has this path. The pointer reaches into the tree, so it must
  // not be used after the tree is gone.
  const Node* Find(const CardTree& tree, const std::string& path) {
    const int32_t id = tree.Find(path);
    return id < 0 ? nullptr : &tree.At(id);
  }

  std::string savedZone_;
  bool hadZone_ = false;
};

// The camera names folders by their full path with backslashes; the tree shows the last part, here
// /100CANON.
constexpr char k100[] = "D:\\DCIM\\100CANON";
constexpr char k101[] = "D:\\DCIM\\101CANON";

TEST_F(CardTreeTest, NamesAreMadeSafeAndUniqueInTheirFolder) {
  // Each picture has a size of its own, so the sizes tell which of the pictures called
  // IMG_0001.JPG ended up under which path.
  const CardTree tree({Picture("IMG_0001.JPG", k100, 10, "2002-05-04 09:12:30", PictureKind::kJpeg),
                       Picture("IMG_0001.JPG", k100, 20, "2002-05-04 09:12:31", PictureKind::kJpeg),
                       Picture("IMG_0001.JPG", k101, 30, "2002-05-04 09:12:32", PictureKind::kJpeg),
                       Picture("A/B\x01.JPG", k100, 40, "2002-05-04 09:12:33", PictureKind::kJpeg),
                       Picture("LOOSE.JPG", "", 50, "2002-05-04 09:12:34", PictureKind::kJpeg)},
                      0, 0);
  const Node* first = Find(tree, "/100CANON/IMG_0001.JPG");
  // Within a folder the first one listed keeps its name and the next gets ~2 before the extension.
  const Node* second = Find(tree, "/100CANON/IMG_0001~2.JPG");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->size, 10u);
  EXPECT_EQ(second->size, 20u);
  ASSERT_NE(Find(tree, "/101CANON/IMG_0001.JPG"), nullptr) << "another folder keeps the name";
  EXPECT_EQ(Find(tree, "/101CANON/IMG_0001.JPG")->size, 30u);
  // The slash and the control character each become an underscore: A/B\x01.JPG turns into
  // A_B_.JPG.
  ASSERT_NE(Find(tree, "/100CANON/A_B_.JPG"), nullptr);
  EXPECT_EQ(Find(tree, "/A"), nullptr) << "a slash in a camera name makes no folder";
  ASSERT_NE(Find(tree, "/LOOSE.JPG"), nullptr) << "no camera folder: at the top";
  // PathOf must undo Find, also for a name the tree has changed.
  EXPECT_EQ(tree.PathOf(tree.Find("/100CANON/IMG_0001~2.JPG")), "/100CANON/IMG_0001~2.JPG");
}

TEST_F(CardTreeTest, TimesAreTheShiftedReadingAndFoldersTakeTheNewest) {
  const time_t now = 1700000000;
  const CardTree tree({Picture("IMG_0001.JPG", k100, 1, "2002-05-04 09:12:30", PictureKind::kJpeg),
                       Picture("IMG_0002.JPG", k100, 1, "2002-06-01 10:00:00", PictureKind::kJpeg),
                       Picture("IMG_0003.JPG", k101, 1, "1970-01-01 00:00:00", PictureKind::kJpeg)},
                      -3600, now);
  // The shift of -3600 seconds turns 09:12:30 into 08:12:30. Utc is given hours and minutes here,
  // so the 30 seconds are added.
  EXPECT_EQ(Find(tree, "/100CANON/IMG_0001.JPG")->time, zirn::test::Utc(2002, 5, 4, 8, 12) + 30);
  // The newer of the folder's two pictures counts: 1 June 10:00 less an hour is 09:00.
  EXPECT_EQ(Find(tree, "/100CANON")->time, zirn::test::Utc(2002, 6, 1, 9, 0));
  // A reading of 1970-01-01 00:00:00 is replaced by now itself, without the shift.
  EXPECT_EQ(Find(tree, "/101CANON/IMG_0003.JPG")->time, now)
      << "a clock never set: when it was listed";
  // The top takes the newest time of the whole tree, and now lies later than the two dates of
  // 2002.
  EXPECT_EQ(Find(tree, "/")->time, now);
  EXPECT_EQ(CardTree().At(CardTree::kRoot).time, 0) << "an empty card";
  EXPECT_TRUE(CardTree().At(CardTree::kRoot).children.empty());
}

TEST_F(CardTreeTest, ThumbnailsComeFromJpegsAndFromTheThmOfRawFilesAndMovies) {
  // The numbers on the right are positions in this list, and the expected picture and source below
  // refer to them.
  const std::vector<PictureInfo> pictures = {
      Picture("IMG_0001.JPG", k100, 1, "2002-05-04 09:12:30", PictureKind::kJpeg),     // 0
      Picture("IMG_0001.WAV", k100, 1, "2002-05-04 09:12:30", PictureKind::kSound),    // 1
      Picture("MVI_0002.AVI", k100, 1, "2002-05-04 09:12:30", PictureKind::kMovie),    // 2
      Picture("MVI_0002.THM", k100, 1, "2002-05-04 09:12:30", PictureKind::kSidecar),  // 3
      Picture("CRW_0003.CRW", k101, 1, "2002-05-04 09:12:30", PictureKind::kRaw),      // 4
      Picture("CRW_0003.THM", k101, 1, "2002-05-04 09:12:30", PictureKind::kSidecar),  // 5
      Picture("CRW_0004.CRW", k101, 1, "2002-05-04 09:12:30", PictureKind::kRaw),      // 6
      Picture("CRW_0005.THM", k101, 1, "2002-05-04 09:12:30", PictureKind::kSidecar),  // 7
      Picture("MVI_0006.THM", k100, 1, "2002-05-04 09:12:30", PictureKind::kSidecar),  // 8
  };
  const CardTree tree(pictures, 0, 0);
  struct Expect {
    const char* path;
    // picture is the file the thumbnail stands for and source the one its image is taken from.
    // They are the same for a JPEG (0, 0) and differ for a movie with its THM (2, 3).
    int32_t picture, source;
  };
  for (const Expect& e : {Expect{"/.thumbnails/100CANON/IMG_0001.png", 0, 0},
                          Expect{"/.thumbnails/100CANON/MVI_0002.png", 2, 3},
                          Expect{"/.thumbnails/101CANON/CRW_0003.png", 4, 5}}) {
    const Node* node = Find(tree, e.path);
    ASSERT_NE(node, nullptr) << e.path;
    EXPECT_EQ(node->kind, Node::kThumbnail) << e.path;
    EXPECT_EQ(node->picture, e.picture) << e.path;
    EXPECT_EQ(node->source, e.source) << e.path;
  }
  EXPECT_EQ(Find(tree, "/.thumbnails/101CANON/CRW_0004.png"), nullptr)
      << "a RAW file without its THM";
  EXPECT_EQ(Find(tree, "/.thumbnails/101CANON/CRW_0005.png"), nullptr)
      << "a THM without its main file";
  EXPECT_EQ(Find(tree, "/.thumbnails/100CANON/MVI_0006.png"), nullptr);
  // The two children are the folders 100CANON and 101CANON.
  EXPECT_EQ(Find(tree, "/.thumbnails")->children.size(), 2u);
  // The sound file and the THM without a movie add nothing to the count.
  EXPECT_EQ(Find(tree, "/.thumbnails/100CANON")->children.size(), 2u) << "the JPEG and the movie";
  // pictures[1] is the WAV, which has no thumbnail, so the tree has no .thumbnails folder at all.
  EXPECT_EQ(CardTree({pictures[1]}, 0, 0).Find("/.thumbnails"), -1) << "no thumbnails: no folder";
}

}  // namespace
}  // namespace zirn::host::mount

// A picture is one item: its main file with its THM and its sound memo.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/transfer/name_template.h"
#include "host/transfer/sidecars.h"
#include "tests/support/case_name.h"

namespace zirn::host {
namespace {

// Checks how a card's listing is grouped into items and how choosing, filtering, naming on disk
// and preview pairing build on that grouping. File and Card make small listings, and each table of
// cases feeds one parameterized test that compares positions or names with what is expected.
// Positions in a listing and table indices are the same numbers here, so the cases can name a file
// by its place. The last part reads sequence numbers back out of the names in a folder, by the
// template that wrote them. kNone is the answer for a position that follows no main file.
constexpr size_t kNone = PictureItems::npos;
const char kA[] = "D:\\DCIM\\100CANON";
const char kB[] = "D:\\DCIM\\101CANON";

// The kind comes from the extension alone, compared as written: "JPG" and "jpg" are both known, a
// mixed "Jpg" would be kOther. Fields not set here keep their defaults, so the grouping cases can
// rest only on folder, name, kind and index.
PictureInfo File(const std::string& folder, const std::string& name) {
  PictureInfo p;
  p.folder = folder;
  p.name = name;
  // Without a dot rfind gives npos, and npos + 1 wraps to 0: the whole name is then taken as the
  // extension.
  const std::string ext = name.substr(name.rfind('.') + 1);
  p.kind = ext == "JPG" || ext == "jpg"   ? PictureKind::kJpeg
           : ext == "CRW"                 ? PictureKind::kRaw
           : ext == "AVI" || ext == "avi" ? PictureKind::kMovie
           : ext == "THM" || ext == "thm" ? PictureKind::kSidecar
           : ext == "WAV" || ext == "wav" ? PictureKind::kSound
                                          : PictureKind::kOther;
  return p;
}

// A card as a listing: table indices 0, 1, 2 ... in listing order.
std::vector<PictureInfo> Card(std::vector<PictureInfo> files) {
  // The index must equal the position: the cases below pick files from a listing by the same
  // number.
  for (size_t i = 0; i < files.size(); ++i) files[i].index = static_cast<int32_t>(i);
  return files;
}

// Folders are dropped, so files of one name in two folders look alike in the expected lists; the
// order and the count still tell.
std::vector<std::string> Names(const std::vector<PictureInfo>& pictures) {
  std::vector<std::string> names;
  for (const PictureInfo& p : pictures) names.push_back(p.name);
  return names;
}

// Both vectors speak in positions of files. In the first case mains[4] is 5, because the THM at 4
// belongs to the AVI listed after it.
struct GroupCase {
  const char* what;
  std::vector<PictureInfo> files;
  std::vector<size_t> mains;  // MainOf for each position
  std::vector<size_t> order;
};

class Grouping : public ::testing::TestWithParam<GroupCase> {};

// The expected vectors pin the answers for each case; the count after them checks a rule that
// holds for any listing, so a new case gets it without more work.
TEST_P(Grouping, PutsEachFollowerWithItsPicture) {
  const GroupCase& c = GetParam();
  const PictureItems items(c.files);
  std::vector<size_t> mains;
  // Main files are asked too: they must answer kNone and not their own position.
  for (size_t i = 0; i < c.files.size(); ++i) mains.push_back(items.MainOf(i));
  EXPECT_EQ(mains, c.mains);
  EXPECT_EQ(items.Order(), c.order);
  // Every position is in exactly one item, and its item holds it.
  std::vector<int> seen(c.files.size(), 0);
  // Walks the items and checks ItemOf against them, so the two directions, item to position and
  // position to item, cannot drift apart.
  for (size_t n = 0; n < items.All().size(); ++n) {
    const Item& item = items.All()[n];
    ++seen[item.main];
    EXPECT_EQ(items.ItemOf(item.main), n);
    for (size_t f : item.followers) {
      ++seen[f];
      EXPECT_EQ(items.ItemOf(f), n);
    }
  }
  // A 0 would be a file lost from the items, a 2 a file held by two of them.
  EXPECT_EQ(seen, std::vector<int>(c.files.size(), 1));
}

// A main file comes before its followers in the order, even when listed after them: the THM at 4
// and the AVI at 5 come out as 5, 4. With five files of one stem, the THM goes to the CRW at 1,
// the first main that can have a sidecar, not to the AVI at 2; the WAV passes both and goes to the
// JPG at 3. The AVI is then an item with no followers.
INSTANTIATE_TEST_SUITE_P(
    Items, Grouping,
    ::testing::Values(GroupCase{"memo with its jpeg, sidecars with raw and movie",
                                Card({File(kA, "IMG_0005.JPG"), File(kA, "IMG_0005.WAV"),
                                      File(kA, "CRW_0014.CRW"), File(kA, "CRW_0014.THM"),
                                      File(kA, "MVI_0010.THM"), File(kA, "MVI_0010.AVI")}),
                                {kNone, 0, kNone, 2, 5, kNone},
                                {0, 1, 2, 3, 5, 4}},
                      GroupCase{"names compare without case",
                                Card({File(kA, "img_0005.wav"), File(kA, "IMG_0005.JPG")}),
                                {1, kNone},
                                {1, 0}},
                      GroupCase{"nothing follows across folders",
                                Card({File(kA, "IMG_0005.JPG"), File(kB, "IMG_0005.WAV"),
                                      File(kB, "CRW_0014.THM"), File(kA, "CRW_0014.CRW")}),
                                {kNone, kNone, kNone, kNone},
                                {0, 1, 2, 3}},
                      GroupCase{"a memo follows no raw and a sidecar no jpeg",
                                Card({File(kA, "X_0001.CRW"), File(kA, "X_0001.WAV"),
                                      File(kA, "Y_0002.JPG"), File(kA, "Y_0002.THM")}),
                                {kNone, kNone, kNone, kNone},
                                {0, 1, 2, 3}},
                      GroupCase{"the first main of a folder and stem takes the followers",
                                Card({File(kA, "X_0001.THM"), File(kA, "X_0001.CRW"),
                                      File(kA, "X_0001.AVI"), File(kA, "X_0001.JPG"),
                                      File(kA, "X_0001.WAV")}),
                                {1, kNone, kNone, kNone, 3},
                                {1, 0, 2, 3, 4}},
                      GroupCase{"other files stand alone",
                                Card({File(kA, "IMG_0001.JPG"), File(kA, "IMG_0001.TXT")}),
                                {kNone, kNone},
                                {0, 1}}),
    test::NameByWhat());

// The card of a camera with every kind of file, and two IMG_0005 in two folders.
std::vector<PictureInfo> MixedCard() {
  // The cases below use these positions: 0 and 1 are a JPEG with its memo, 2 and 3 a raw with its
  // THM, 4 and 5 a movie with its THM, 6 a JPEG without a memo, 7 a memo without a JPEG. A new
  // file belongs at the end, or the numbers in the cases shift.
  return Card({File(kA, "IMG_0005.JPG"), File(kA, "IMG_0005.WAV"), File(kA, "CRW_0014.CRW"),
               File(kA, "CRW_0014.THM"), File(kA, "MVI_0010.AVI"), File(kA, "MVI_0010.THM"),
               File(kB, "IMG_0005.JPG"), File(kB, "IMG_0006.WAV")});
}

struct ExpandCase {
  const char* what;
  std::vector<int> chosen;  // table indices into MixedCard
  std::vector<std::string> whole;
};

class Expanding : public ::testing::TestWithParam<ExpandCase> {};

// The chosen files are handed over in the order of the case, not of the card, so the result shows
// whether the listing order is restored.
TEST_P(Expanding, TakesWholeItems) {
  const ExpandCase& c = GetParam();
  const std::vector<PictureInfo> all = MixedCard();
  std::vector<PictureInfo> chosen;
  for (int i : c.chosen) chosen.push_back(all[i]);
  EXPECT_EQ(Names(ExpandToItems(all, chosen)), c.whole);
}

// Expansion goes one way, from a main file to its followers. For {4, 0, 5, 1} the movie at 4
// brings the THM at 5, which was chosen as well, and the result is still 0, 1, 4, 5 with no file
// twice.
INSTANTIATE_TEST_SUITE_P(
    Items, Expanding,
    ::testing::Values(ExpandCase{"a raw brings its sidecar", {2}, {"CRW_0014.CRW", "CRW_0014.THM"}},
                      ExpandCase{"a jpeg brings its memo", {0}, {"IMG_0005.JPG", "IMG_0005.WAV"}},
                      ExpandCase{
                          "a jpeg of the same name elsewhere brings none", {6}, {"IMG_0005.JPG"}},
                      ExpandCase{"a sidecar picked alone stays itself", {5}, {"MVI_0010.THM"}},
                      ExpandCase{"a memo picked alone stays itself", {1}, {"IMG_0005.WAV"}},
                      ExpandCase{"a memo without its picture stays itself", {7}, {"IMG_0006.WAV"}},
                      ExpandCase{"listing order, each once",
                                 {4, 0, 5, 1},
                                 {"IMG_0005.JPG", "IMG_0005.WAV", "MVI_0010.AVI", "MVI_0010.THM"}},
                      ExpandCase{"nothing chosen stays nothing", {}, {}}),
    test::NameByWhat());

// An empty kinds means no filter, not a filter that nothing passes.
struct KindsCase {
  const char* what;
  std::vector<PictureKind> kinds;
  std::vector<std::string> kept;
};

class Kinds : public ::testing::TestWithParam<KindsCase> {};

TEST_P(Kinds, NameTheMainKind) {
  const KindsCase& c = GetParam();
  EXPECT_EQ(Names(KeepKinds(MixedCard(), c.kinds)), c.kept);
}

// A follower is kept when its own kind is named or when its main file is kept. So kRaw keeps a THM
// though that is a kSidecar, while kSidecar keeps both THMs and neither of their main files.
// IMG_0005.JPG stands twice where JPEGs are kept, once for each folder.
INSTANTIATE_TEST_SUITE_P(
    Items, Kinds,
    ::testing::Values(
        KindsCase{"raw takes its sidecar", {PictureKind::kRaw}, {"CRW_0014.CRW", "CRW_0014.THM"}},
        KindsCase{"jpeg and movie take memo and sidecar",
                  {PictureKind::kJpeg, PictureKind::kMovie},
                  {"IMG_0005.JPG", "IMG_0005.WAV", "MVI_0010.AVI", "MVI_0010.THM", "IMG_0005.JPG"}},
        KindsCase{"sidecar alone takes only sidecars",
                  {PictureKind::kSidecar},
                  {"CRW_0014.THM", "MVI_0010.THM"}},
        KindsCase{"sound alone takes every memo, with a picture or not",
                  {PictureKind::kSound},
                  {"IMG_0005.WAV", "IMG_0006.WAV"}},
        KindsCase{"other matches nothing here", {PictureKind::kOther}, {}},
        KindsCase{"no kinds keeps all",
                  {},
                  {"IMG_0005.JPG", "IMG_0005.WAV", "CRW_0014.CRW", "CRW_0014.THM", "MVI_0010.AVI",
                   "MVI_0010.THM", "IMG_0005.JPG", "IMG_0006.WAV"}}),
    test::NameByWhat());

TEST(Items, KindsOfAPickedFollowerAloneDoNotBringItsPicture) {
  // A THM chosen alone with --kinds raw: its picture was not chosen, so
  // nothing named is left.
  const std::vector<PictureInfo> all = MixedCard();
  // The list holds only the THM at 3, so there is no raw in it for the THM to follow, and its own
  // kind does not match.
  EXPECT_TRUE(KeepKinds({all[3]}, {PictureKind::kRaw}).empty());
}

// The first name gives the stem and the second the extension, so a "~2" given to the picture is
// passed on to its follower. The extension keeps its case ("thm" stays small), and a picture name
// without a dot is all stem.
TEST(Items, FollowersTakeTheirPicturesNameOnDisk) {
  EXPECT_EQ(FollowingName("CRW_0014~2.CRW", "CRW_0014.THM"), "CRW_0014~2.THM");
  EXPECT_EQ(FollowingName("trip-003.JPG", "IMG_0005.WAV"), "trip-003.WAV");
  EXPECT_EQ(FollowingName("20020615-120000.JPG", "IMG_0005.WAV"), "20020615-120000.WAV");
  EXPECT_EQ(FollowingName("MVI_0001.AVI", "mvi_0001.thm"), "MVI_0001.thm");
  EXPECT_EQ(FollowingName("NODOT", "IMG_0005.WAV"), "NODOT.WAV");
}

TEST(Items, SidecarPairsLeaveMemosInTheirPlace) {
  // For previews only THMs pair; a memo is no preview of its JPEG.
  const std::vector<PictureInfo> all = MixedCard();
  const SidecarPairs pairs(all);
  EXPECT_EQ(pairs.MainOf(1), SidecarPairs::npos);
  EXPECT_EQ(pairs.MainOf(3), 2u);
  EXPECT_EQ(pairs.MainOf(5), 4u);
  // Each THM already stands right after its main file, so pairing moves nothing.
  EXPECT_EQ(pairs.Order(), (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
}  // namespace zirn::host

namespace zirn::host {
namespace {

// The value 0 for highest means that no name in the folder carries a number of this template.
struct SeqCase {
  const char* what;
  std::string nameTemplate;
  std::vector<std::string> names;  // in the destination folder
  int highest;
};

class SeqInFolder : public ::testing::TestWithParam<SeqCase> {};

TEST_P(SeqInFolder, IsReadWhereTheTemplatePutsIt) {
  const SeqCase& c = GetParam();
  EXPECT_EQ(HighestSeq(c.nameTemplate, c.names), c.highest);
}

// The largest number wins, not the last: 1, 2, 10, 3 give 10. A template without an extension
// accepts one after it, but "trip-009.txt.bak" has too much after its number. In
// "20020504-0041-IMG_0042.JPG" only 0041 stands where the template puts the sequence, so the
// digits of the date and stem do not count. The eleven digits after "n" are passed over as a
// whole, which leaves 3.
INSTANTIATE_TEST_SUITE_P(
    Names, SeqInFolder,
    ::testing::Values(
        SeqCase{"padded numbers with the camera's extension",
                "trip-{seq:3}",
                {"trip-001.JPG", "trip-002.WAV", "trip-010.CRW", "trip-003.THM"},
                10},
        SeqCase{"a variant counts as its name", "trip-{seq:3}", {"trip-007~2.JPG"}, 7},
        SeqCase{"another template's files do not count",
                "trip-{seq:3}",
                {"walk-012.JPG", "trip-x.JPG", "IMG_0001.JPG", "trip-009.txt.bak"},
                0},
        SeqCase{"strftime codes and fields match anything",
                "%Y%m%d-{seq:4}-{stem}.{ext}",
                {"20020504-0041-IMG_0042.JPG", "20030102-0007-CRW_0014.CRW"},
                41},
        SeqCase{"letters compare without case", "Trip{seq}", {"TRIP5.jpg", "trip12.JPG"}, 12},
        SeqCase{"a template without seq numbers nothing", "%Y%m%d", {"20020504.JPG"}, 0},
        SeqCase{"braces and dots are literal", "{{a.b}}-{seq}", {"{a.b}-4.JPG", "{aXb}-9.JPG"}, 4},
        SeqCase{"a number past nine digits counts as none",
                "n{seq}",
                {"n12345678901.JPG", "n3.JPG"},
                3}),
    test::NameByWhat());

// Doubled braces write literal braces, so "{{seq}}" holds the text "{seq}" and no field.
TEST(SeqInFolder, OnlyTemplatesWithSeqNumber) {
  EXPECT_TRUE(HasSeq("trip-{seq}"));
  EXPECT_TRUE(HasSeq("%Y-{seq:4}.{ext}"));
  EXPECT_FALSE(HasSeq("{{seq}}-%Y"));
  EXPECT_FALSE(HasSeq("%Y%m%d-%H%M%S"));
}

}  // namespace
}  // namespace zirn::host

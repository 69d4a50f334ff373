/*
 * Exercises BPath, which keeps a path as text and gives out its last component. A table covers
 * single inputs; the other tests cover the default state, joining a directory with a leaf, and
 * copying. A path that holds nothing returns null and a negative status.
 */
#include "platform/be/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct PathCase {
  const char* name;  // the case's name in the test list
  const char* input;
  const char* path;  // null: holds nothing
  const char* leaf;
};

class PathText : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathText, KeepsTheTextAndItsLeaf) {
  const PathCase& c = GetParam();
  BPath path(c.input);
  // Null pointers cannot go to the string comparisons below, so inputs that yield nothing are
  // checked here and the test ends.
  if (c.path == nullptr) {
    EXPECT_EQ(path.Path(), nullptr);
    EXPECT_EQ(path.Leaf(), nullptr);
    EXPECT_LT(path.InitCheck(), 0);
    return;
  }
  EXPECT_EQ(path.InitCheck(), B_OK);
  ASSERT_NE(path.Path(), nullptr);
  EXPECT_STREQ(path.Path(), c.path);
  EXPECT_STREQ(path.Leaf(), c.leaf);
}

// Trailing slashes are dropped, so "/home/u/Pictures//" has the leaf "Pictures". The root keeps
// its slash and has an empty leaf.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathText,
    ::testing::Values(PathCase{"Null", nullptr, nullptr, nullptr},
                      PathCase{"Empty", "", nullptr, nullptr}, PathCase{"Root", "/", "/", ""},
                      PathCase{"Absolute", "/home/u/Pictures", "/home/u/Pictures", "Pictures"},
                      PathCase{"TrailingSlashes", "/home/u/Pictures//", "/home/u/Pictures",
                               "Pictures"},
                      PathCase{"Relative", "relative", "relative", "relative"}),
    [](const ::testing::TestParamInfo<PathCase>& param) { return std::string(param.param.name); });

TEST(Path, DefaultHoldsNothing) {
  BPath path;
  EXPECT_EQ(path.Path(), nullptr);
  EXPECT_EQ(path.InitCheck(), B_NO_INIT);
}

// Exactly one slash separates the parts, whether or not the directory ends in one. A null or empty
// leaf gives the directory alone; a null directory gives nothing.
TEST(Path, JoinsDirectoryAndLeaf) {
  BPath path("/tmp/", "IMG_0001.JPG");
  EXPECT_STREQ(path.Path(), "/tmp/IMG_0001.JPG");
  EXPECT_STREQ(path.Leaf(), "IMG_0001.JPG");
  EXPECT_STREQ(BPath("/", "IMG_0001.JPG").Path(), "/IMG_0001.JPG");
  EXPECT_STREQ(BPath("/tmp", nullptr).Path(), "/tmp");
  EXPECT_STREQ(BPath("/tmp", "").Path(), "/tmp");
  EXPECT_EQ(BPath(nullptr, "IMG_0001.JPG").Path(), nullptr);
}

TEST(Path, CopiesAreIndependent) {
  BPath original("/a/b");
  BPath copy(original);
  original.SetTo("/c");
  EXPECT_STREQ(copy.Path(), "/a/b");
  BPath empty;
  // Assigning an empty path clears the text held before.
  copy = empty;
  EXPECT_EQ(copy.Path(), nullptr);
  EXPECT_STREQ(original.Path(), "/c");
}

}  // namespace

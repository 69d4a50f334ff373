// A Session in this process, on the simulated camera's demo card, with the
// built plug-in: the picture operations the commands share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/session/exit_codes.h"
#include "host/session/session.h"

namespace zirn::host {
namespace {

namespace fs = std::filesystem;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zirn-session-test-XXXXXX";
    root_ = mkdtemp(folder);
    setenv("XDG_STATE_HOME", root_.c_str(), 1);
    options_.simulate = std::string();
    options_.plugin = ZIRN_CANON_PATH;
    options_.quiet = true;
    options_.commandLine = "session test";
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    fs::remove_all(root_);
  }
  static const PictureInfo& Named(const std::vector<PictureInfo>& all, const std::string& name) {
    for (const PictureInfo& p : all)
      if (p.name == name) return p;
    ADD_FAILURE() << name << " is not listed";
    return all.front();
  }
  std::string root_;
  GlobalOptions options_;
};

// A listing read again after a delete has moved the pictures after the
// deleted one: a picture of the earlier listing is no longer at its index,
// and nothing is done to whatever is there now.
TEST_F(SessionTest, AStaleIndexSelectsAndDeletesNothing) {
  Session session(options_);
  std::vector<PictureInfo> before;
  ASSERT_EQ(session.ReadListing(&before), kExitOk);
  ASSERT_GE(before.size(), 3u);
  ASSERT_TRUE(session.SelectListed(before[1]));
  ASSERT_TRUE(session.DeleteListed(before[0]));
  std::vector<PictureInfo> moved;
  ASSERT_EQ(session.ReadListing(&moved), kExitOk);
  ASSERT_EQ(moved.size(), before.size() - 1);

  EXPECT_FALSE(session.SelectListed(before[1]));
  EXPECT_FALSE(session.DeleteListed(before[1]));
  EXPECT_FALSE(session.DeleteListed(before[2]));
  EXPECT_TRUE(session.SelectListed(moved[1]));

  std::vector<PictureInfo> after;
  ASSERT_EQ(session.ReadListing(&after), kExitOk);
  ASSERT_EQ(after.size(), moved.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].name, before[i + 1].name);
}

TEST_F(SessionTest, AThumbnailIsOwnedAndOnlyAJpegHasOne) {
  Session session(options_);
  std::vector<PictureInfo> all;
  ASSERT_EQ(session.ReadListing(&all), kExitOk);

  ASSERT_TRUE(session.SelectListed(Named(all, "IMG_0001.JPG")));
  std::unique_ptr<BBitmap> thumbnail = session.FetchThumbnail();
  ASSERT_NE(thumbnail, nullptr);
  EXPECT_GT(thumbnail->Bounds().IntegerWidth(), 0);

  ASSERT_TRUE(session.SelectListed(Named(all, "MVI_0010.AVI")));
  EXPECT_EQ(session.FetchThumbnail(), nullptr);
}

// The download goes into a subfolder of a destination longer than a plug-in
// may take as a path, and the process's working folder is what it was.
TEST_F(SessionTest, ADownloadLandsInTheSubfolderAndTheWorkingFolderStays) {
  const std::string deep = root_ + "/" + std::string(100, 'd');
  fs::create_directories(deep + "/staging");
  const fs::path cwd = fs::current_path();
  Session session(options_);
  std::vector<PictureInfo> all;
  ASSERT_EQ(session.ReadListing(&all), kExitOk);
  const PictureInfo& picture = Named(all, "IMG_0002.JPG");

  ASSERT_TRUE(session.SelectListed(picture));
  EXPECT_EQ(session.DownloadInto(deep, "staging"), 0);
  EXPECT_EQ(fs::current_path(), cwd);
  ASSERT_TRUE(fs::exists(deep + "/staging/" + picture.name));
  EXPECT_EQ(fs::file_size(deep + "/staging/" + picture.name), picture.size);

  EXPECT_EQ(session.DownloadInto(root_ + "/missing", "staging"), -1);
  EXPECT_EQ(fs::current_path(), cwd);
}

}  // namespace
}  // namespace zirn::host

// A Session in this process, on the simulated camera's demo card, with the
// built plug-in: the picture operations the commands share.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "sim/card.h"
#include "tests/support/case_name.h"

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

struct PluginCase {
  const char* what;
  const char* path;
  bool events;  // offers the camera-events extension
};

class SessionEvents : public SessionTest, public ::testing::WithParamInterface<PluginCase> {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    options_.plugin = GetParam().path;
  }
  void TearDown() override {
    unsetenv("ZIRN_SIM_LISTING");
    SessionTest::TearDown();
  }
};

// The plug-in's counts and its diagnostics tell the same: an attach with its
// model, each listing read whole and what it left out, the removal on closing.
TEST_P(SessionEvents, TellTheCameraAndItsListings) {
  std::vector<uint8_t> listing;
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "D:", &listing);
  sim::AppendRecord(sim::kFileRecord, 10, 1000000000, std::string(28, 'L') + ".JPG", &listing);
  sim::AppendRecord(sim::kFileRecord, 20, 1000000000, "IMG_0001.JPG", &listing);
  sim::AppendRecord(sim::kFileRecord, 0, 0, "", &listing);
  std::ofstream(root_ + "/listing", std::ios::binary)
      .write(reinterpret_cast<const char*>(listing.data()),
             static_cast<std::streamsize>(listing.size()));
  setenv("ZIRN_SIM_LISTING", (root_ + "/listing").c_str(), 1);

  Session session(options_);
  ASSERT_EQ(session.Load(), kExitOk);
  EXPECT_EQ(session.Events().FromPlugin(), GetParam().events);
  CameraEvents::Counts start;
  ASSERT_TRUE(session.Events().Read(&start));
  EXPECT_EQ(start.attaches, 0);

  std::vector<PictureInfo> pictures;
  ASSERT_EQ(session.ReadListing(&pictures), kExitOk);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(session.ListingSkipped(), 1);
  ASSERT_EQ(session.ReadListing(&pictures), kExitOk);
  EXPECT_EQ(session.ListingSkipped(), 1) << "the last listing's, not a sum";
  CameraEvents::Counts open;
  ASSERT_TRUE(session.Events().Read(&open));
  EXPECT_EQ(open.attaches, 1);
  EXPECT_EQ(open.removals, 0);
  EXPECT_EQ(open.listings, 2);
  EXPECT_EQ(session.Model(), "Canon PowerShot G2");

  const int removals = session.CameraRemovals();
  session.Close();
  EXPECT_TRUE(session.CameraWentAway(removals));
  EXPECT_EQ(session.CameraRemovals(), 1);
}

INSTANTIATE_TEST_SUITE_P(Plugins, SessionEvents,
                         ::testing::Values(PluginCase{"with the extensions", ZIRN_CANON_PATH, true},
                                           PluginCase{"without the extensions",
                                                      ZIRN_CANON_WITHOUT_EXTENSIONS, false}),
                         zirn::test::NameByWhat());

}  // namespace
}  // namespace zirn::host

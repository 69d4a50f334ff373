// Names that a camera sends in its listing reach the plug-in's diagnostics
// safely: control characters (a newline that would forge a line, an escape
// sequence that would drive the terminal) are shown as \xNN in every line that
// carries a name, and a name that would leave the host's folder is refused.
// The simulated camera serves a hand-built listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "include/zirn/entry_points.h"
#include "platform/be/path.h"
#include "sim/card.h"
#include "tests/platform/be/temp_dir.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"

namespace zirn::test {
namespace {

// Every byte of the log is printable, a tab-free line or a newline.
bool OnlyPrintable(const std::string& log) {
  return std::none_of(log.begin(), log.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\n') || byte == 0x7F;
  });
}

class HostileNames : public SimBusTest {
 protected:
  void TearDown() override {
    StderrCapture quiet;
    quiet.Start();
    closeCamera();
    quiet.Stop();
    SimBusTest::TearDown();
  }
};

TEST_F(HostileNames, ReachTheLogEscapedAndNeverLeaveTheFolder) {
  const std::vector<std::string> names = {
      "A\nzirn_Canon - forged.JPG",  // would forge a line of its own
      "B\x1b]0;owned\x07.JPG",       // would set the terminal's title
      "../../ESCAPE.JPG",            // would leave the folder
      "..",                          // too short for a picture: not listed
      "\xff\xfe\xc3.JPG",            // not UTF-8: shown as sent
      "img_0001.JPG",
      "IMG_0001.JPG",  // differ only in case: two pictures
  };
  std::vector<uint8_t> listing;
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "D:", &listing);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\DC\tIM", &listing);
  for (const std::string& name : names) sim::AppendRecord(sim::kFileRecord, 7, 0, name, &listing);
  sim::AppendRecord(0, 0, 0, "", &listing);
  auto camera = PlugCamera();
  camera->SetListing(listing);

  TempDir parent;
  ASSERT_TRUE(parent.ok());
  const std::string folder = parent.file("in");
  std::filesystem::create_directory(folder);
  StderrCapture log;
  log.Start();
  ASSERT_EQ(openCamera(), 0);
  int32_t count = 0;
  ASSERT_EQ(getNumberofPics(&count), 0);
  std::vector<int32_t> results;
  for (int32_t i = 0; i < count; ++i) {
    setCurrentPicture(i);
    char* name = nullptr;
    ASSERT_EQ(getImageName(&name), 0);
    free(name);
    results.push_back(downloadPicture(BPath(folder.c_str())));
  }
  std::string text = log.Stop();

  ASSERT_EQ(count, 6);
  EXPECT_TRUE(OnlyPrintable(text)) << text;
  EXPECT_NE(text.find("A\\x0Azirn_Canon - forged.JPG D:\\DC\\x09IM\\A\\x0Azirn_Canon"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Get name of picture 1 (B\\x1B]0;owned\\x07.JPG)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("refusing the picture name \"../../ESCAPE.JPG\""), std::string::npos) << text;
  EXPECT_NE(text.find("\\xFF\\xFE\\xC3.JPG"), std::string::npos)
      << "bytes that are not UTF-8 are escaped: " << text;
  EXPECT_EQ(results[2], -1) << "a name with a slash is refused";
  EXPECT_FALSE(std::filesystem::exists(parent.file("ESCAPE.JPG")));
  EXPECT_FALSE(std::filesystem::exists(parent.path() + "/../ESCAPE.JPG"));
  // Everything made is inside the folder, one file for each name taken.
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    made.push_back(entry.path().filename().string());
  std::sort(made.begin(), made.end());
  std::vector<std::string> expected = {names[0], names[1], names[4], names[5], names[6]};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(made, expected);
  std::vector<std::string> around;
  for (const auto& entry : std::filesystem::directory_iterator(parent.path()))
    around.push_back(entry.path().filename().string());
  EXPECT_EQ(around, std::vector<std::string>{"in"}) << "nothing beside the folder";
}

}  // namespace
}  // namespace zirn::test

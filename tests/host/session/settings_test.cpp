// The settings file (config.toml): every key read with its line, "~" made the
// home folder, and a bad file an error that names the file and the line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/session/settings.h"
#include "tests/support/case_name.h"

namespace {

using zirn::host::LoadSettings;
using zirn::host::Settings;

// Gives each test a private temporary folder and a path_ inside it that names no file until Write
// is called, so a test can also load a path where nothing exists. HOME is replaced for the length
// of the test, which makes the expansion of "~" predictable on every machine.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zirn-settings-XXXXXX";
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable array, and
    // dir_ can be copied from it only after the call.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/config.toml";
    // The old value is copied before setenv, because the pointer from getenv may not outlive a
    // change to the variable.
    if (const char* home = getenv("HOME")) savedHome_ = home;
    setenv("HOME", "/home/someone", 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    setenv("HOME", savedHome_.c_str(), 1);
  }
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before LoadSettings opens it.
  void Write(const std::string& text) { std::ofstream(path_) << text; }

  std::string dir_, path_, savedHome_;
};

TEST_F(SettingsFile, EveryKeyWithItsLine) {
  Write(
      "# defaults\n"
      "destination = \"~/Pictures/camera\"\n"
      "folders = \"%Y/%Y-%m-%d\"\n"
      "\n"
      "name = \"%Y%m%d-{stem}\"\n"
      "backup = '/media/backup'\n"
      "kinds = [\"jpeg\", \"raw\", \"jpeg\"]\n"
      "verify = true\n");
  Settings s;
  std::string error;
  ASSERT_TRUE(LoadSettings(path_, &s, &error)) << error;
  EXPECT_TRUE(s.found);
  ASSERT_TRUE(s.destination && s.folders && s.name && s.backup && s.kinds && s.verify);
  EXPECT_EQ(s.destination->value, "/home/someone/Pictures/camera");
  EXPECT_EQ(s.destination->line, 2);
  EXPECT_EQ(s.folders->value, "%Y/%Y-%m-%d");
  EXPECT_EQ(s.folders->line, 3);
  EXPECT_EQ(s.name->value, "%Y%m%d-{stem}");
  EXPECT_EQ(s.name->line, 5);
  EXPECT_EQ(s.backup->value, "/media/backup");
  // The file lists jpeg, raw, jpeg; the repeat is dropped and the order of first mention stays.
  EXPECT_EQ(s.kinds->value, (std::vector<zirn::host::PictureKind>{zirn::host::PictureKind::kJpeg,
                                                                  zirn::host::PictureKind::kRaw}));
  EXPECT_EQ(s.kinds->line, 7);
  EXPECT_TRUE(s.verify->value);
  EXPECT_EQ(s.verify->line, 8);
}

TEST_F(SettingsFile, MissingFileAndEmptyFileSetNothing) {
  // The round without a file has to come first, since the next one creates it. Both loads succeed,
  // and only found tells them apart.
  for (bool exists : {false, true}) {
    if (exists) Write("");
    Settings s;
    std::string error;
    ASSERT_TRUE(LoadSettings(path_, &s, &error)) << error;
    EXPECT_EQ(s.found, exists);
    EXPECT_FALSE(s.destination || s.folders || s.name || s.backup || s.kinds || s.verify);
  }
}

struct BadFile {
  const char* what;
  std::string text;
  int line;
  std::string says;
};

// Takes WithParamInterface rather than TestWithParam, which would bring in a second
// ::testing::Test base beside the one from SettingsFile.
class BadSettingsFile : public SettingsFile, public ::testing::WithParamInterface<BadFile> {};

TEST_P(BadSettingsFile, IsAnErrorWithItsLine) {
  const BadFile& c = GetParam();
  Write(c.text);
  Settings s;
  std::string error;
  EXPECT_FALSE(LoadSettings(path_, &s, &error));
  // rfind with position 0 can match only at the very start, so this is a prefix test: the message
  // must begin with the path, the line and a colon.
  EXPECT_EQ(error.rfind(path_ + ":" + std::to_string(c.line) + ": ", 0), 0u) << error;
  EXPECT_NE(error.find(c.says), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BadSettingsFile,
    ::testing::Values(
        BadFile{"not toml", "verify = true\ndestination = /home/x\n", 2, ""},
        BadFile{"an unclosed string", "\n\nfolders = \"%Y\n", 3, ""},
        BadFile{"a key twice", "verify = true\nverify = false\n", 2, ""},
        BadFile{"an unknown key", "verify = true\ndestinaton = \"/x\"\n", 2,
                "no setting \"destinaton\""},
        BadFile{"a table", "[get]\nfolders = \"%Y\"\n", 1, "no setting \"get\""},
        BadFile{"a number for a folder", "destination = 3\n", 1, "destination must be a string"},
        BadFile{"a string for verify", "\nverify = \"yes\"\n", 2, "verify must be true or false"},
        BadFile{"a relative destination", "destination = \"Pictures\"\n", 1, "absolute path"},
        BadFile{"a relative backup", "backup = \"../b\"\n", 1, "absolute path"},
        BadFile{"an empty name", "name = \"\"\n", 1, "name is empty"},
        BadFile{"a kind that is not one", "kinds = [\"jpeg\", \"photo\"]\n", 1, "\"photo\""},
        BadFile{"a kinds string", "kinds = \"jpeg\"\n", 1, "must be a list"},
        BadFile{"no kinds", "kinds = []\n", 1, "kinds is empty"}),
    zirn::test::NameByWhat());

}  // namespace

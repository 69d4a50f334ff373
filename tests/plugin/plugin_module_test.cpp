// ZIRN_Canon.so as the host sees it: loaded with dlopen, its entry points found
// by plain name, and nothing else exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "include/zirn/entry_points.h"
#include "tests/support/capture_stderr.h"

namespace {

const std::set<std::string> kDefined = {
    zirn::api::kOpenCamera,   zirn::api::kCloseCamera,  zirn::api::kGetNumberofPics,
    zirn::api::kSetCurrentPicture, zirn::api::kGetImageName, zirn::api::kGetImageSize,
    zirn::api::kGetImageDate, zirn::api::kGetThumbnail};

// Entry points that later work brings; until then the plug-in must not offer them.
const std::set<std::string> kNotYet = {
    zirn::api::kGetSupportedCameras, zirn::api::kDownloadPicture,
    zirn::api::kDeletePicture,       zirn::api::kTakePicture,    zirn::api::kSetMessageTarget,
    zirn::api::kGetLevel3FunctionNames, zirn::api::kConfigurePlugin,
    zirn::api::kGetPluginVersion,    zirn::api::kGetZirnApiRevision};

class PluginModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(ZIRN_CANON_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
  }
  void* handle_ = nullptr;
};

TEST_F(PluginModuleTest, ShowsItsEntryPointsByPlainName) {
  for (const std::string& name : kDefined) {
    EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
  }
  for (const std::string& name : kNotYet) {
    EXPECT_EQ(dlsym(handle_, name.c_str()), nullptr) << name;
  }
}

TEST_F(PluginModuleTest, KeepsItsInternalsHidden) {
  for (const char* name : {"CameraInit", "_Z10CameraInitv", "_Z10CameraLockv", "CameraDevice",
                           "CameraUSB", "PictureCount", "CurrentPicture", "Roster",
                           "SupportedModels", "_Z14CameraIdentifyPK9USBDevice"}) {
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
  }
}

TEST_F(PluginModuleTest, DynamicSymbolTableHoldsOnlyTheEntryPoints) {
  const std::string command =
      std::string("nm -D --defined-only --format=posix '") + ZIRN_CANON_PATH + "' 2>/dev/null";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (fgets(line, sizeof line, nm) != nullptr) {
    std::string entry(line);
    std::string name = entry.substr(0, entry.find(' '));
    if (name.find('@') != std::string::npos) name = name.substr(0, name.find('@'));
    exported.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0) << "nm failed on " << ZIRN_CANON_PATH;
  EXPECT_EQ(exported, kDefined);
}

TEST_F(PluginModuleTest, EntryPointsFoundByNameAreTheRealOnes) {
  auto select = reinterpret_cast<zirn::api::SetCurrentPictureFn*>(
      dlsym(handle_, zirn::api::kSetCurrentPicture));
  auto close = reinterpret_cast<zirn::api::CloseCameraFn*>(dlsym(handle_, zirn::api::kCloseCamera));
  ASSERT_NE(select, nullptr);
  ASSERT_NE(close, nullptr);
  zirn::test::StderrCapture log;
  log.Start();
  EXPECT_EQ(select(0), -1);
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(log.Stop(),
            "zirn_Canon - Set current picture to 0 failed, only 0 pictures on camera\n"
            "zirn_Canon - Closing Camera\n");
}

}  // namespace

// ZIRN_Canon.so as the host sees it: loaded with dlopen, its entry points found
// by plain name, zirn's extensions beside them, and nothing else exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "include/zirn/entry_points.h"
#include "include/zirn/extensions.h"
#include "platform/be/looper.h"
#include "tests/support/capture_stderr.h"

namespace {

// Loads the plugin with dlopen for each test, looks functions up by the names in zirn::api and
// calls them through the matching function types, checking return values, filled records and
// stderr text. The names here and in kExtensions together form the exact set the library may
// export, so a new export has to be added to one of them. Pointers found through the handle are
// good until TearDown closes it. Several tests expect the state of a plugin with no camera opened
// and an empty picture table.
const std::set<std::string> kDefined = {
    zirn::api::kGetSupportedCameras,    zirn::api::kOpenCamera,        zirn::api::kCloseCamera,
    zirn::api::kGetNumberofPics,        zirn::api::kSetCurrentPicture, zirn::api::kGetImageName,
    zirn::api::kGetImageSize,           zirn::api::kGetImageDate,      zirn::api::kDownloadPicture,
    zirn::api::kDeletePicture,          zirn::api::kTakePicture,       zirn::api::kSetMessageTarget,
    zirn::api::kGetLevel3FunctionNames, zirn::api::kConfigurePlugin,   zirn::api::kGetPluginVersion,
    zirn::api::kGetZirnApiRevision,     zirn::api::kGetThumbnail};
// Kept apart from kDefined so that the count of 17 covers the host's entry points alone; the
// symbol table test joins the two sets.
const std::set<std::string> kExtensions = {
    zirn::api::kZirnExtensionRevision, zirn::api::kZirnSetListingScope,
    zirn::api::kZirnGetPictureDetails, zirn::api::kZirnGetModelUsbId,
    zirn::api::kZirnGetCameraEvents};

class PluginModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every function at load, so an undefined one fails here and not at its
    // first call. RTLD_LOCAL keeps the plugin's symbols out of the global scope, so they are
    // reached through handle_.
    handle_ = dlopen(ZIRN_CANON_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the handle can still be null
    // here.
    if (handle_ != nullptr) dlclose(handle_);
  }
  // Fn is a function type, not a pointer type. dlsym checks no types, so the caller must pair each
  // name with its own alias. A missing name is reported here but null is still returned, because
  // an ASSERT cannot be used in a function that returns a value; callers check before calling.
  template <typename Fn>
  Fn* Find(const char* name) {
    auto* fn = reinterpret_cast<Fn*>(dlsym(handle_, name));
    EXPECT_NE(fn, nullptr) << name;
    return fn;
  }
  void* handle_ = nullptr;
};

TEST_F(PluginModuleTest, ShowsItsEntryPointsByPlainName) {
  for (const std::string& name : kDefined) {
    EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
  }
  // A set drops duplicates, so a name listed twice would also bring the count below 17.
  EXPECT_EQ(kDefined.size(), 17u) << "every entry point the host looks up";
}

TEST_F(PluginModuleTest, KeepsItsInternalsHidden) {
  // C++ functions are exported under their mangled names, so _Z10CameraInitv is tried as well as
  // CameraInit; the plain name alone would miss an exposed function.
  for (const char* name : {"CameraInit", "_Z10CameraInitv", "_Z10CameraLockv", "CameraDevice",
                           "CameraUSB", "PictureCount", "CurrentPicture", "Roster",
                           "SupportedModels", "_Z14CameraIdentifyPK9USBDevice"}) {
    EXPECT_EQ(dlsym(handle_, name), nullptr) << name;
  }
}

TEST_F(PluginModuleTest, DynamicSymbolTableHoldsOnlyTheEntryPointsAndExtensions) {
  // nm reads the plugin's own dynamic table, while dlsym also searches the libraries it depends
  // on. The defined-only option leaves out imported symbols, and the posix format puts the name
  // first on each line.
  const std::string command =
      std::string("nm -D --defined-only --format=posix '") + ZIRN_CANON_PATH + "' 2>/dev/null";
  FILE* nm = popen(command.c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> exported;
  char line[1024];
  while (fgets(line, sizeof line, nm) != nullptr) {
    std::string entry(line);
    std::string name = entry.substr(0, entry.find(' '));
    // A versioned symbol carries its version after an @, which is cut off so that the bare name is
    // compared.
    if (name.find('@') != std::string::npos) name = name.substr(0, name.find('@'));
    exported.insert(name);
  }
  // The exit status tells a failed or absent nm apart from a library that exports nothing.
  ASSERT_EQ(pclose(nm), 0) << "nm failed on " << ZIRN_CANON_PATH;
  std::set<std::string> expected = kDefined;
  expected.insert(kExtensions.begin(), kExtensions.end());
  // Equality works both ways: a missing name fails, and so does an extra one.
  EXPECT_EQ(exported, expected);
}

TEST_F(PluginModuleTest, ExtensionsFoundByNameTellTheirRevisionAndScope) {
  auto revision = Find<zirn::api::ZirnExtensionRevisionFn>(zirn::api::kZirnExtensionRevision);
  auto scope = Find<zirn::api::ZirnSetListingScopeFn>(zirn::api::kZirnSetListingScope);
  auto details = Find<zirn::api::ZirnGetPictureDetailsFn>(zirn::api::kZirnGetPictureDetails);
  auto usb = Find<zirn::api::ZirnGetModelUsbIdFn>(zirn::api::kZirnGetModelUsbId);
  ASSERT_TRUE(revision && scope && details && usb);
  EXPECT_EQ(revision(), zirn::api::kExtensionRevision);
  EXPECT_EQ(scope(3), -1);
  EXPECT_EQ(scope(zirn::api::kScopePictures), 0);
  zirn::api::ZirnPictureDetails d{};
  // The caller states the record's size in the record itself before the call.
  d.size = sizeof d;
  EXPECT_EQ(details(0, &d), -1) << "an empty table has no picture 0";
  uint16_t vendor = 1, product = 1;
  EXPECT_EQ(usb(0, &vendor, &product), 0);
  // Row 21 is the last of 22 models counted from 0. The call answers 1 and stores the product id,
  // where row 0 answered 0.
  EXPECT_EQ(usb(21, &vendor, &product), 1);
  EXPECT_EQ(product, 0x3057);  // the PowerShot S30, the table's last row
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
  // Closing with no camera open still succeeds and logs its line.
  EXPECT_EQ(close(), 0);
  EXPECT_EQ(log.Stop(),
            "zirn_Canon - Set current picture to 0 failed, only 0 pictures on camera\n"
            "zirn_Canon - Closing Camera\n");
}

TEST_F(PluginModuleTest, AppendsTheSupportedModelsBehindWhatTheVectorHeld) {
  auto supported = Find<zirn::api::GetSupportedCamerasFn>(zirn::api::kGetSupportedCameras);
  ASSERT_NE(supported, nullptr);
  std::vector<std::string> empty;
  supported(&empty);
  ASSERT_EQ(empty.size(), 22u);
  EXPECT_EQ(empty.front(), "DE300 Canon Inc.");
  EXPECT_EQ(empty[19], "Canon PowerShot G2");
  EXPECT_EQ(empty.back(), "Canon PowerShot S30");

  std::vector<std::string> held = {"one", "two", "three"};
  // The call appends, so three held strings plus 22 models make 25. The plugin grows the caller's
  // vector itself, which requires both sides to use the same C++ library layout.
  supported(&held);
  ASSERT_EQ(held.size(), 25u);
  EXPECT_EQ(std::vector<std::string>(held.begin(), held.begin() + 3),
            (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(std::vector<std::string>(held.begin() + 3, held.end()), empty);
}

TEST_F(PluginModuleTest, OffersNoOptionalFunctionsAndFreesNoneOfTheHostsTexts) {
  auto level3 = Find<zirn::api::GetLevel3FunctionNamesFn>(zirn::api::kGetLevel3FunctionNames);
  ASSERT_NE(level3, nullptr);
  // These texts are arrays on the stack, so a plugin that freed the map's pointers would be
  // freeing memory that did not come from the heap.
  char key[] = "zoom", value[] = "Zoom in";
  std::map<char*, char*> names = {{key, value}};
  zirn::test::StderrCapture log;
  log.Start();
  EXPECT_EQ(level3(&names), 0);
  std::map<char*, char*> none;
  EXPECT_EQ(level3(&none), 0);
  EXPECT_EQ(log.Stop(),
            "zirn_Canon - Get Level 3 Function names\n"
            "zirn_Canon - Get Level 3 Function names\n");
  EXPECT_TRUE(names.empty());
  EXPECT_TRUE(none.empty());
  EXPECT_STREQ(key, "zoom");  // still the host's, untouched
}

TEST_F(PluginModuleTest, AnswersCaptureConfigurationTargetAndRevision) {
  auto take = Find<zirn::api::TakePictureFn>(zirn::api::kTakePicture);
  auto configure = Find<zirn::api::ConfigurePluginFn>(zirn::api::kConfigurePlugin);
  auto target = Find<zirn::api::SetMessageTargetFn>(zirn::api::kSetMessageTarget);
  auto revision = Find<zirn::api::GetZirnApiRevisionFn>(zirn::api::kGetZirnApiRevision);
  ASSERT_TRUE(take && configure && target && revision);
  BLooper looper;
  zirn::test::StderrCapture log;
  log.Start();
  EXPECT_EQ(take(), -1);
  // The capture text ends in a space without a newline, so two calls run together on one line in
  // the expected log. The configuration and revision calls add nothing to it.
  EXPECT_EQ(take(), -1);
  EXPECT_EQ(configure(), 0);
  EXPECT_EQ(revision(), 2);
  EXPECT_EQ(target(&looper), 0);
  EXPECT_EQ(target(nullptr), 0);
  EXPECT_EQ(log.Stop(),
            "zirn_Canon - Take picture zirn_Canon - Take picture "
            "zirn_Canon - Set message target\n"
            "zirn_Canon - Set message target\n");
}

TEST_F(PluginModuleTest, FillsTheVersionRecordAndLeavesTheRestAlone) {
  auto version = Find<zirn::api::GetPluginVersionFn>(zirn::api::kGetPluginVersion);
  ASSERT_NE(version, nullptr);
  unsigned char record[sizeof(zirn::api::PluginVersion)];
  // The fill pattern makes each byte the plugin leaves alone recognizable afterwards.
  std::memset(record, 0xAA, sizeof record);
  zirn::test::StderrCapture log;
  log.Start();
  EXPECT_EQ(version(reinterpret_cast<zirn::api::PluginVersion*>(record)), 24);
  EXPECT_EQ(log.Stop(), "");
  // Five 32-bit fields take bytes 0 to 19, so the author text starts at byte 20.
  const int32_t expected[5] = {0, 8, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record, expected, sizeof expected), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(record + 20), "zirn developers");
  // The author text has 15 characters plus its NUL, filling bytes 20 to 35; byte 36 must still
  // hold the pattern.
  EXPECT_EQ(record[20 + 16], 0xAA) << "a byte after the author text was written";
  EXPECT_EQ(std::memcmp(record + 84, "ZIRN Plugin for Canon G2", 25), 0);  // with its NUL
  // The name text has 24 characters plus its NUL, filling bytes 84 to 108; byte 109 must be
  // untouched.
  EXPECT_EQ(record[84 + 25], 0xAA) << "a byte after the name text was written";
}

}  // namespace

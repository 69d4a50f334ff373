// zirn with no camera to open: none of the plug-in's models on the bus is said
// at once, without the plug-in's wait; a camera on the bus that does not
// attach still gets that wait; --wait waits for one to be plugged in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sim/sim_camera.h"
#include "tests/host/zirn_process.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The plug-in's line when its wait for an attach ran out.
constexpr char kWaitedOut[] = "Camera did not register in time";

class NoCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    card_ = home_.Root() + "/card";
    ASSERT_TRUE(sim::WriteDemoCard(card_));
    env_ = home_.Env();
  }
  ZirnResult Run(std::vector<std::string> args) { return RunZirn(MakeRun(std::move(args), env_)); }
  std::string Log() const { return ReadFile(home_.LogPath()); }

  ZirnHome home_;
  std::string card_;
  std::map<std::string, std::string> env_;
};

struct Absent {
  const char* what;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};

class NoneOnTheBus : public NoCamera, public ::testing::WithParamInterface<Absent> {};

// Nothing of the plug-in's models on the bus: "no camera found" without the
// plug-in ever waiting for one.
TEST_P(NoneOnTheBus, IsSaidWithoutThePluginsWait) {
  for (const auto& [name, value] : GetParam().env) env_[name] = value;
  std::vector<std::string> args = GetParam().args;
  for (std::string& arg : args)
    if (arg == "--simulate=CARD") arg = "--simulate=" + card_;
  const ZirnResult r = Run(args);
  EXPECT_EQ(r.status, 69) << r.err;
  EXPECT_NE(r.err.find("no camera found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("zirn --wait"), std::string::npos) << r.err;
  EXPECT_EQ(Log().find(kWaitedOut), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Buses, NoneOnTheBus,
                         ::testing::Values(Absent{"a USB bus without the camera's vendor",
                                                  {"list"},
                                                  {{"ZIRN_USB_VENDORS", "ffff"}}},
                                           Absent{"a simulated camera of another product",
                                                  {"--simulate=CARD", "get", "-o", "out"},
                                                  {{"ZIRN_SIM_PRODUCT", "0x1234"}}},
                                           Absent{"a simulated camera not plugged in",
                                                  {"--simulate=CARD", "list"},
                                                  {{"ZIRN_SIM_PLUG", "/nonexistent/plug"}}}),
                         NameByWhat());

// A camera of the plug-in's models that is on the bus but does not attach
// (its device does not open) gets the plug-in's whole wait.
TEST_F(NoCamera, ACameraOnTheBusThatDoesNotAttachGetsThePluginsWait) {
  env_["ZIRN_SIM_FAULTS"] = "init-check";
  const ZirnResult r = Run({"--simulate=" + card_, "list"});
  EXPECT_EQ(r.status, 69) << r.err;
  EXPECT_NE(r.err.find("no camera found"), std::string::npos) << r.err;
  EXPECT_NE(Log().find(kWaitedOut), std::string::npos) << Log();
}

// --wait: the camera plugged in while zirn waits is listed; with SECONDS and
// none plugged in, the run ends as one without a camera.
TEST_F(NoCamera, WaitTakesTheCameraPluggedInMeanwhile) {
  const std::string plug = home_.Root() + "/plugged";
  env_["ZIRN_SIM_PLUG"] = plug;
  ZirnProcess zirn(MakeRun({"--simulate=" + card_, "--wait", "list"}, env_));
  std::this_thread::sleep_for(300ms);
  std::ofstream(plug) << "in\n";
  const ZirnResult r = zirn.Wait();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("IMG_0013.JPG"), std::string::npos) << r.out;

  fs::remove(plug);
  const ZirnResult none = Run({"--simulate=" + card_, "--wait=1", "list"});
  EXPECT_EQ(none.status, 69) << none.err;
  EXPECT_NE(none.err.find("no camera found"), std::string::npos) << none.err;
  EXPECT_EQ(none.err.find("zirn --wait"), std::string::npos) << "it waited already";
}

// The plug file there from the start: the camera is on the bus at once.
TEST_F(NoCamera, ASimulatedCameraPluggedInFromTheStartIsListed) {
  const std::string plug = home_.Root() + "/plugged";
  std::ofstream(plug) << "in\n";
  env_["ZIRN_SIM_PLUG"] = plug;
  const ZirnResult r = Run({"--simulate=" + card_, "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("IMG_0013.JPG"), std::string::npos) << r.out;
}

TEST_F(NoCamera, WaitRefusesWhatIsNoNumberOfSeconds) {
  for (const char* bad : {"--wait=-1", "--wait=soon"}) {
    const ZirnResult r = Run({"--simulate=" + card_, bad, "list"});
    EXPECT_EQ(r.status, 64) << bad << ": " << r.err;
  }
}

}  // namespace
}  // namespace zirn::test

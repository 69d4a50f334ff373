// CameraOptions from the environment, as end-to-end runs of the host set them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "sim/sim_camera.h"
#include "tests/support/capture_stderr.h"

namespace zirn::sim::test {
namespace {

// Sets environment variables, builds CameraOptions from them, and checks both the resulting fields
// and the text the parse writes to standard error. The fixture unsets every variable in this list
// before and after a test, so neither the caller's shell nor an earlier test shows through. A test
// sets what it needs and then calls Read, which captures standard error around the parse. A
// variable used by a test has to be listed here, or its value would leak into the next one.
const char* const kVariables[] = {"ZIRN_SIM_CARD",   "ZIRN_SIM_PRODUCT", "ZIRN_SIM_VENDOR",
                                  "ZIRN_SIM_STATUS", "ZIRN_SIM_PACED",   "ZIRN_SIM_DELETE",
                                  "ZIRN_SIM_FAULTS"};

class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVariables) unsetenv(v);
  }
  // Values from setenv belong to the process and outlast the fixture, so the same clearing is the
  // cleanup.
  void TearDown() override { SetUp(); }
  // Options for the variables set, and what was said about them.
  CameraOptions Read(std::string* said = nullptr) {
    zirn::test::StderrCapture capture;
    capture.Start();
    CameraOptions o = CameraOptions::FromEnvironment();
    std::string text = capture.Stop();
    // A caller that passes no string loses the captured text, so a warning goes unnoticed there.
    if (said) *said = text;
    return o;
  }
};

TEST_F(EnvironmentTest, NothingSetGivesTheDefaults) {
  std::string said;
  CameraOptions o = Read(&said);
  EXPECT_EQ(o.vendor, 0x04A9);
  EXPECT_EQ(o.product, 0x3055);
  EXPECT_EQ(o.status, 'C');
  EXPECT_TRUE(o.card.empty());
  EXPECT_FALSE(o.paced);
  EXPECT_FALSE(o.deleteFiles);
  EXPECT_FALSE(o.keepTransfers);  // a run of hours would hold every transfer
  EXPECT_EQ(o.faults.failControlAt, 0);
  EXPECT_EQ(said, "");
}

TEST_F(EnvironmentTest, EveryVariableAndEveryFaultWord) {
  setenv("ZIRN_SIM_CARD", "/tmp/card", 1);
  setenv("ZIRN_SIM_PRODUCT", "0x3056", 1);
  setenv("ZIRN_SIM_PACED", "1", 1);
  setenv("ZIRN_SIM_DELETE", "1", 1);
  // The numbers all differ, so a value stored in the wrong field shows up below. One word can fill
  // two fields: wrong-length=7:1234 gives wrongLengthAt 7 and wrongLength 1234.
  setenv("ZIRN_SIM_FAULTS",
         "fail-control=3,fail-bulk=4,unplug-after=5,unplug-after-bytes=0x10000,"
         "unplug-at=10,short-reply=6,short-control=8,short-bulk=9,wrong-length=7:1234,init-check,"
         "set-configuration,no-configuration,file-length=-300",
         1);
  std::string said;
  CameraOptions o = Read(&said);
  EXPECT_EQ(said, "");
  EXPECT_EQ(o.card, "/tmp/card");
  EXPECT_EQ(o.product, 0x3056);
  EXPECT_TRUE(o.paced);
  EXPECT_TRUE(o.deleteFiles);
  EXPECT_EQ(o.faults.failControlAt, 3);
  EXPECT_EQ(o.faults.failBulkAt, 4);
  EXPECT_EQ(o.faults.unplugAfterTransfers, 5);
  EXPECT_EQ(o.faults.unplugAfterBytes, 0x10000u);
  EXPECT_EQ(o.faults.shortReplyAt, 6);
  EXPECT_EQ(o.faults.shortControlAt, 8);
  EXPECT_EQ(o.faults.unplugAtTransfer, 10);
  EXPECT_EQ(o.faults.shortBulkAt, 9);
  EXPECT_EQ(o.faults.wrongLengthAt, 7);
  EXPECT_EQ(o.faults.wrongLength, 1234u);
  EXPECT_EQ(o.faults.fileLength, -300);
  EXPECT_TRUE(o.faults.initCheckFails);
  EXPECT_TRUE(o.faults.setConfigurationFails);
  EXPECT_TRUE(o.faults.noConfiguration);
}

TEST_F(EnvironmentTest, StatusAsALetterOrANumber) {
  // A letter stands for its character code, while digits are read as a number: "0" is the byte 0,
  // not the character '0' (48), and "66" is decimal for 0x42.
  struct Case {
    const char* text;
    uint8_t status;
  } cases[] = {{"A", 'A'},     {"C", 'C'}, {"E", 'E'}, {"I", 'I'},
               {"0x42", 0x42}, {"0", 0},   {"66", 66}};
  for (const Case& c : cases) {
    setenv("ZIRN_SIM_STATUS", c.text, 1);
    EXPECT_EQ(Read().status, c.status) << c.text;
  }
}

TEST_F(EnvironmentTest, FileLengthIsASignedCount) {
  // The size without its sign must fit 32 bits: 0xFFFFFFFF is taken, 4294967296 is one more and
  // refused. The result needs 64 bits, because -0xFFFFFFFF does not fit a signed 32-bit integer.
  struct Case {
    const char* word;
    int64_t delta;  // 0: refused
  } cases[] = {{"file-length=5000", 5000},
               {"file-length=+5000", 5000},
               {"file-length=-1", -1},
               {"file-length=0x10", 16},
               {"file-length=-0xFFFFFFFF", -0xFFFFFFFFll},
               {"file-length=0", 0},
               {"file-length=", 0},
               {"file-length=--3", 0},
               {"file-length=+-3", 0},
               {"file-length=4294967296", 0},
               {"file-length=3x", 0},
               {"file-length", 0}};
  for (const Case& c : cases) {
    setenv("ZIRN_SIM_FAULTS", c.word, 1);
    std::string said;
    CameraOptions o = Read(&said);
    EXPECT_EQ(o.faults.fileLength, c.delta) << c.word;
    // Checks both directions at once: an accepted word must be silent, and a refused one must say
    // something.
    EXPECT_EQ(said.empty(), c.delta != 0) << c.word << ": " << said;
  }
}

TEST_F(EnvironmentTest, UnknownOrMalformedWordsAreReportedAndIgnored) {
  // Good words stand first and last, so the parse has to go on past each bad one to reach
  // init-check. Here wrong-length=3 lacks its second number.
  setenv("ZIRN_SIM_FAULTS",
         "fail-bulk=2,explode,fail-control=x,wrong-length=3,unplug-after=-1,,init-check", 1);
  // Cut to 16 bits this would be 0x3456, and the status 0x100 cut to a byte would be 0; the checks
  // below expect the defaults instead of such remains.
  setenv("ZIRN_SIM_PRODUCT", "0x123456", 1);
  setenv("ZIRN_SIM_STATUS", "0x100", 1);
  setenv("ZIRN_SIM_PACED", "yes", 1);
  std::string said;
  CameraOptions o = Read(&said);
  EXPECT_EQ(o.faults.failBulkAt, 2);
  EXPECT_TRUE(o.faults.initCheckFails);
  EXPECT_EQ(o.faults.failControlAt, 0);
  EXPECT_EQ(o.faults.wrongLengthAt, 0);
  EXPECT_EQ(o.faults.unplugAfterTransfers, 0);
  EXPECT_EQ(o.product, 0x3055) << "a product that does not fit 16 bits is ignored";
  EXPECT_EQ(o.status, 'C');
  EXPECT_FALSE(o.paced);
  // The quotes are part of the search, so each word must be reported whole and as it was written.
  for (const char* word : {"'explode'", "'fail-control=x'", "'wrong-length=3'", "'unplug-after=-1'",
                           "'0x123456'", "'0x100'"}) {
    EXPECT_NE(said.find(word), std::string::npos) << word << " in: " << said;
  }
}

struct PacedCase {
  const char* name;
  const char* value;
  bool paced;
  // Compared only when paced is true; the kWire in the unpaced rows is a filler.
  BusModel bus;
  bool warned;
};

class PacedVariable : public EnvironmentTest, public ::testing::WithParamInterface<PacedCase> {};

TEST_P(PacedVariable, ChoosesTheBusModel) {
  const PacedCase& c = GetParam();
  setenv("ZIRN_SIM_PACED", c.value, 1);
  std::string said;
  CameraOptions o = Read(&said);
  EXPECT_EQ(o.paced, c.paced);
  if (c.paced) {
    EXPECT_EQ(o.bus, c.bus);
  }
  // Looks for the variable's name, so a warning about something else would not count.
  EXPECT_EQ(said.find("ZIRN_SIM_PACED") != std::string::npos, c.warned) << said;
}

// "0" and an empty value turn pacing off silently. The last row swaps two letters of "uhci": it
// must not fall back to the wire model, and it must be reported.
INSTANTIATE_TEST_SUITE_P(
    Values, PacedVariable,
    ::testing::Values(PacedCase{"OneIsTheWireTimeline", "1", true, BusModel::kWire, false},
                      PacedCase{"Wire", "wire", true, BusModel::kWire, false},
                      PacedCase{"Uhci", "uhci", true, BusModel::kUhci, false},
                      PacedCase{"Ehci", "ehci", true, BusModel::kEhci, false},
                      PacedCase{"Xhci", "xhci", true, BusModel::kXhci, false},
                      PacedCase{"ZeroIsUnpacedWithoutAWord", "0", false, BusModel::kWire, false},
                      PacedCase{"EmptyIsUnpaced", "", false, BusModel::kWire, false},
                      PacedCase{"ATypoIsUnpacedAndSaid", "uchi", false, BusModel::kWire, true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zirn::sim::test

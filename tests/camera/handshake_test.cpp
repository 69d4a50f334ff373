// The start-up handshake on every path and at every failing step: the exact
// diagnostics, the result, and the transfers the camera saw.
#include <gtest/gtest.h>

#include <vector>

#include "camera/canon_roster.h"
#include "tests/camera/link_snapshot.h"
#include "tests/camera/recording_camera.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/sim_bus_fixture.h"
#include "tests/support/case_name.h"

namespace {

using zirn::sim::Step4Answer;
using zirn::sim::Transfer;

// One transfer as the test expects it: bulk ones on the bulk input endpoint.
struct Wire {
  // Compared field by field with the Transfer at the same position in the camera's record.
  Transfer::Kind kind;
  // This field, request and value stay 0 for bulk transfers, where the test does not look at them.
  uint8_t requestType;  // control only
  uint8_t request;
  uint16_t value;
  uint32_t length;
  // 0 for a transfer done in full, -1 for one that failed, as Transfer::result logs it.
  int result;
};

// The builders from here to Extra each give one handshake transfer, successful unless -1 is
// passed. This one is the one-byte status read that opens every handshake.
constexpr Wire Status(int result = 0) { return {Transfer::kControl, 0xC0, 0x0C, 0x55, 1, result}; }
// Reads the camera's 0x58-byte block, from which the sign-on block is later made.
constexpr Wire Block(int result = 0) {
  return {Transfer::kControl, 0xC0, 0x04, 0x01, 0x58, result};
}
// Follows Block when the status was 'A', in place of the sign-on. It differs from Block in value
// (0x04, not 0x01) and in length (0x50, not 0x58).
constexpr Wire ActiveRead(int result = 0) {
  return {Transfer::kControl, 0xC0, 0x04, 0x04, 0x50, result};
}
// The one control transfer here that goes from host to camera: bit 7 of the request type is clear
// in 0x40 and set in 0xC0.
constexpr Wire SignOn(int result = 0) {
  return {Transfer::kControl, 0x40, 0x04, 0x11, 0x50, result};
}
// The bulk read of step 4. What it brings decides the outcome: the mark ends the handshake, a
// leading 4 calls for Extra, another value without the mark fails it.
constexpr Wire Answer(int result = 0) { return {Transfer::kBulk, 0, 0, 0, 0x40, result}; }
constexpr Wire Extra(int result = 0) { return {Transfer::kBulk, 0, 0, 0, 4, result}; }

// These texts are compared whole with what the host prints, so the blank before the newline, the
// uneven spacing and the wording all count.
const char kStart[] = "zirn_Canon - CameraInit: Start \n";
const char kWoken[] =
    "zirn_Canon - CameraInit Step 1: Initial camera response: Camera was woken up\n";
const char kActive[] =
    "zirn_Canon - CameraInit Step 1: Initial camera response: Camera was already active\n";
// Not a failure: after this line the handshake goes on to the block read and the sign-on. kRefused
// below is the one that ends it at step 1.
const char kUnknown[] = "zirn_Canon - CameraInit Step 1: Initial camera response: NOT RECOGNIZED\n";
const char kRefused[] =
    "zirn_Canon - CameraInit Step 1: Initial camera response unrecognized (Unknown (some kind of "
    "error))\n";
const char kSigned[] =
    "zirn_Canon - PC sign on LCD should be lit now (if your camera has a PC sign) \n";
const char kNoResponse[] = "zirn_Canon - CameraInit Step1: No response from camera\n";
const char kStep2Failed[] =
    "zirn_Canon - CameraInit Step 2 : Initialization failed!\nCamera not operational\n";
const char kActiveFailed[] =
    "zirn_Canon - CameraInit Step 2:EOS D30 Step #3 of initialization failed! Camera not "
    "operational\n";
const char kStep3Failed[] =
    "zirn_Canon - CameraInit Step 3: Initialization failed!\nCamera not responding\n";
const char kStep4Failed[] =
    "zirn_Canon - CameraInit Step 4: Initialization failed! Camera not operational\n";
// Unlike the other failure texts, this one is followed by kCompleted and the camera is still
// attached.
const char kExtraFailed[] =
    "zirn_Canon - CameraInit Step 4.2: Initialization failed! Camera might still work though. "
    "Continuing.\n";
const char kCompleted[] = "zirn_Canon - CameraInit Step 4: Completed\n";

// The count is passed as text because the host prints the camera's u32 as a signed number, so a
// row can ask for "-16".
std::string MoreBytes(const char* count) {
  return std::string(
             "zirn_Canon - CamerInit Step4.2: Initialization failed! Camera wants to deliver ") +
         count + " more bytes\n";
}

// One run of the handshake: the first fields set up the camera, the last three say what must come
// of it.
struct HandshakeCase {
  const char* what;
  uint8_t status;
  Step4Answer step4;
  uint32_t step4Value;
  // Counts from 1 over control transfers alone; 0 means no fault. failBulkAt does the same for
  // bulk transfers.
  int failControlAt;
  int failBulkAt;
  bool attached;
  std::string log;  // CameraInit's own lines
  // Every transfer in order, the failing one included. The sizes must match, so anything sent
  // after a failure breaks the test.
  std::vector<Wire> wire;
};

class HandshakeTest : public zirn::test::SimBusTest,
                      public ::testing::WithParamInterface<HandshakeCase> {};

// Runs one attach against a camera set up from the row, then checks three views of it: the log,
// the link and the transfers on the wire.
TEST_P(HandshakeTest, FollowsItsSteps) {
  const HandshakeCase& c = GetParam();
  zirn::sim::CameraOptions options;
  options.status = c.status;
  options.step4 = c.step4;
  options.step4Value = c.step4Value;
  options.faults.failControlAt = c.failControlAt;
  options.faults.failBulkAt = c.failBulkAt;
  auto camera = std::make_shared<zirn::test::RecordingCamera>(options);
  // Taken from the camera's own description, so the endpoint check below does not depend on what
  // the host selected.
  const uint8_t bulkIn =
      camera->Describe().configurations.at(0).interfaces.at(0).endpoints.at(0).address;
  bus_->Plug(camera);

  zirn::test::StderrCapture log;
  CanonRoster roster;
  log.Start();
  roster.Start();
  const std::string model = "Canon PowerShot G2";
  // "Added" comes before the handshake's lines whatever the outcome; "Initialized" follows them
  // only when the camera was attached.
  EXPECT_EQ(log.Stop(), zirn::test::Added(model) + c.log +
                            (c.attached ? zirn::test::Initialized(model) : std::string()));

  auto link = zirn::test::ReadLink();
  EXPECT_EQ(link.attached, c.attached);
  if (c.attached) {
    // Both paths leave the bulk input endpoint selected, 'A' included.
    EXPECT_EQ(link.endpoint, zirn::test::BulkInputOf(link.device));
    EXPECT_NE(link.endpoint, nullptr);
  } else {
    EXPECT_EQ(link.device, nullptr);
    EXPECT_EQ(link.endpoint, nullptr);
  }

  // Copied before the roster stops, so nothing that releasing the camera might send can get into
  // the comparison.
  const std::vector<Transfer> seen = camera->Camera().Transfers();
  // Must end the test on a mismatch, since the loop indexes the row's list by the number of
  // transfers seen.
  ASSERT_EQ(seen.size(), c.wire.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    const Wire& want = c.wire[i];
    SCOPED_TRACE(testing::Message() << "transfer " << i);
    // Ends the test on a mismatch because the kind decides which of the fields below mean
    // anything.
    ASSERT_EQ(seen[i].kind, want.kind);
    EXPECT_EQ(seen[i].length, want.length);
    EXPECT_EQ(seen[i].result, want.result);
    if (want.kind == Transfer::kBulk) {
      EXPECT_EQ(seen[i].endpoint, bulkIn);
    } else {
      EXPECT_EQ(seen[i].setup.requestType, want.requestType);
      EXPECT_EQ(seen[i].setup.request, want.request);
      EXPECT_EQ(seen[i].setup.value, want.value);
      EXPECT_EQ(seen[i].setup.index, 0);
      // The length in the setup packet and the length the camera was asked for are recorded apart;
      // both must equal the expected one.
      EXPECT_EQ(seen[i].setup.length, want.length);
    }
  }
  log.Start();  // the roster's stop releases an attached camera: not this test's business
  roster.Stop();
  log.Stop();
}

// Short names that keep the rows readable. After the step 4 answer, each row gives step4Value,
// failControlAt, failBulkAt and attached, in that order.
const auto kTx = Step4Answer::kTxMark;
const auto kFour = Step4Answer::kFourMore;
const auto kValue = Step4Answer::kValue;

// Paths chosen by the camera's answers. The row where the extra read fails sets failBulkAt to 2,
// because Answer is bulk transfer 1 and Extra is 2. In the last row 0xFFFFFFF0 is 4294967280,
// which as a signed 32-bit number is 4294967280 - 4294967296 = -16. The ready mark alone logs no
// kCompleted; the path with four more bytes does.
INSTANTIATE_TEST_SUITE_P(
    Paths, HandshakeTest,
    ::testing::Values(
        HandshakeCase{"woken up, ready mark",
                      'C',
                      kTx,
                      0,
                      0,
                      0,
                      true,
                      std::string(kStart) + kWoken + kSigned,
                      {Status(), Block(), SignOn(), Answer()}},
        HandshakeCase{"already active",
                      'A',
                      kTx,
                      0,
                      0,
                      0,
                      true,
                      std::string(kStart) + kActive,
                      {Status(), Block(), ActiveRead()}},
        HandshakeCase{
            "refused with E", 'E', kTx, 0, 0, 0, false, std::string(kStart) + kRefused, {Status()}},
        HandshakeCase{
            "refused with I", 'I', kTx, 0, 0, 0, false, std::string(kStart) + kRefused, {Status()}},
        HandshakeCase{"status B signs on",
                      'B',
                      kTx,
                      0,
                      0,
                      0,
                      true,
                      std::string(kStart) + kUnknown + kSigned,
                      {Status(), Block(), SignOn(), Answer()}},
        HandshakeCase{"status 0 signs on",
                      0x00,
                      kTx,
                      0,
                      0,
                      0,
                      true,
                      std::string(kStart) + kUnknown + kSigned,
                      {Status(), Block(), SignOn(), Answer()}},
        HandshakeCase{"four more bytes",
                      'C',
                      kFour,
                      0,
                      0,
                      0,
                      true,
                      std::string(kStart) + kWoken + kSigned + kCompleted,
                      {Status(), Block(), SignOn(), Answer(), Extra()}},
        HandshakeCase{"four more bytes, that read fails: still ready",
                      'C',
                      kFour,
                      0,
                      0,
                      2,
                      true,
                      std::string(kStart) + kWoken + kSigned + kExtraFailed + kCompleted,
                      {Status(), Block(), SignOn(), Answer(), Extra(-1)}},
        HandshakeCase{"no mark, first u32 0",
                      'C',
                      kValue,
                      0,
                      0,
                      0,
                      false,
                      std::string(kStart) + kWoken + kSigned + MoreBytes("0"),
                      {Status(), Block(), SignOn(), Answer()}},
        HandshakeCase{"no mark, first u32 printed signed",
                      'C',
                      kValue,
                      0xFFFFFFF0u,
                      0,
                      0,
                      false,
                      std::string(kStart) + kWoken + kSigned + MoreBytes("-16"),
                      {Status(), Block(), SignOn(), Answer()}}),
    zirn::test::NameByWhat());

// One row for each required transfer, failed by its number: control 1 is the status read, 2 the
// block read, 3 the sign-on write, or the active read when the status is 'A', and bulk 1 is the
// answer. Each list ends with the failed transfer, since the host must send nothing after it.
INSTANTIATE_TEST_SUITE_P(
    FailingSteps, HandshakeTest,
    ::testing::Values(HandshakeCase{"status read",
                                    'C',
                                    kTx,
                                    0,
                                    1,
                                    0,
                                    false,
                                    std::string(kStart) + kNoResponse,
                                    {Status(-1)}},
                      HandshakeCase{"block read",
                                    'C',
                                    kTx,
                                    0,
                                    2,
                                    0,
                                    false,
                                    std::string(kStart) + kWoken + kStep2Failed,
                                    {Status(), Block(-1)}},
                      HandshakeCase{"sign-on write",
                                    'C',
                                    kTx,
                                    0,
                                    3,
                                    0,
                                    false,
                                    std::string(kStart) + kWoken + kStep3Failed,
                                    {Status(), Block(), SignOn(-1)}},
                      HandshakeCase{"already active, last read",
                                    'A',
                                    kTx,
                                    0,
                                    3,
                                    0,
                                    false,
                                    std::string(kStart) + kActive + kActiveFailed,
                                    {Status(), Block(), ActiveRead(-1)}},
                      HandshakeCase{"answer read",
                                    'C',
                                    kTx,
                                    0,
                                    0,
                                    1,
                                    false,
                                    std::string(kStart) + kWoken + kSigned + kStep4Failed,
                                    {Status(), Block(), SignOn(), Answer(-1)}}),
    zirn::test::NameByWhat());

// The sign-on block is the camera's own block with 0x10 in byte 0 and the
// camera's bytes 0x48..0x57 moved to 0x40..0x4F, 0x50 bytes long.
class SignOnTest : public zirn::test::SimBusTest {};

// Rebuilds the expected block from what the camera sent and compares it with the bytes the host
// wrote.
TEST_F(SignOnTest, BlockIsTheCamerasBlockMovedDown) {
  auto camera = std::make_shared<zirn::test::RecordingCamera>(zirn::sim::CameraOptions{});
  bus_->Plug(camera);
  zirn::test::StderrCapture quiet;
  quiet.Start();
  CanonRoster roster;
  roster.Start();
  quiet.Stop();
  ASSERT_TRUE(zirn::test::ReadLink().attached);

  const auto reads = camera->ControlReads();
  ASSERT_GE(reads.size(), 2u);
  // Read 0 is the status byte, read 1 the camera's 0x58-byte block.
  const std::vector<uint8_t>& block = reads[1];
  ASSERT_EQ(block.size(), 0x58u);
  std::vector<uint8_t> expected(block.begin(), block.begin() + 0x50);
  expected[0] = 0x10;
  // Source and target overlap at 0x48..0x4F, so the bytes are taken from the untouched block and
  // not from expected. For i = 8, expected[0x48] becomes block[0x50].
  for (int i = 0; i < 16; ++i) expected[0x40 + i] = block[0x48 + i];

  const auto seen = camera->Camera().Transfers();
  ASSERT_GE(seen.size(), 3u);
  // Transfer 2 is the sign-on, after the status read and the block read; out holds the data the
  // host sent with it.
  EXPECT_EQ(seen[2].out, expected);
  // The move is visible only if the camera's bytes there differ from what the
  // block held at 0x40 before; the simulated camera sends distinct bytes.
  EXPECT_NE(std::vector<uint8_t>(block.begin() + 0x40, block.begin() + 0x50),
            std::vector<uint8_t>(block.begin() + 0x48, block.begin() + 0x58));
  // Captured and dropped, so that the removal message does not end up in the test's output.
  quiet.Start();
  roster.Stop();
  quiet.Stop();
}

}  // namespace

namespace {

// A camera whose active configuration lacks the interface or the endpoint that
// the handshake selects: a failure with the step's message, never a crash.
struct MissingEndpointCase {
  // The camera answers every request normally here; the failure comes from its description, not
  // from a fault on the wire.
  const char* what;
  uint8_t status;
  bool dropInterface;  // else only the interface's endpoints are dropped
  std::string log;
  // How many transfers the camera must have seen by the time the host gives up.
  size_t transfers;
};

class MissingEndpointTest : public zirn::test::SimBusTest,
                            public ::testing::WithParamInterface<MissingEndpointCase> {};

// Attaches a camera with a cut-down description and checks that the link is left empty, as after
// any other failed handshake.
TEST_P(MissingEndpointTest, FailsWithTheStepsMessage) {
  const MissingEndpointCase& c = GetParam();
  zirn::sim::CameraOptions options;
  options.status = c.status;
  auto camera = std::make_shared<zirn::test::RecordingCamera>(options);
  const bool dropInterface = c.dropInterface;
  // The description is edited before plugging, so the roster meets the device already without its
  // interface or endpoints. Configuration 0 itself stays, which lets the attach get as far as the
  // handshake.
  camera->EditDescription([dropInterface](zirn::usb::DeviceInfo& info) {
    auto& interfaces = info.configurations.at(0).interfaces;
    if (dropInterface)
      interfaces.clear();
    else
      interfaces.at(0).endpoints.clear();
  });
  bus_->Plug(camera);
  zirn::test::StderrCapture log;
  log.Start();
  CanonRoster roster;
  roster.Start();
  const std::string text = log.Stop();
  EXPECT_EQ(text, zirn::test::Added("Canon PowerShot G2") + c.log) << c.what;
  auto link = zirn::test::ReadLink();
  EXPECT_EQ(link.device, nullptr);
  EXPECT_EQ(link.endpoint, nullptr);
  EXPECT_FALSE(link.attached);
  // Shows how far the handshake got: the three control transfers went out, and for status 'C' no
  // bulk read followed.
  EXPECT_EQ(camera->Camera().Transfers().size(), c.transfers) << c.what;
}

// Both statuses, each without the endpoints and without the whole interface. With 'A' all three
// control transfers succeed, yet the log ends with kActiveFailed: failing to select the endpoint
// is reported with the same text as a failed active read. With 'C' it shares the text of a failed
// answer read, and kSigned still appears because the sign-on went through.
INSTANTIATE_TEST_SUITE_P(
    Table, MissingEndpointTest,
    ::testing::Values(MissingEndpointCase{"sign-on, no endpoint", 'C', false,
                                          std::string(kStart) + kWoken + kSigned + kStep4Failed, 3},
                      MissingEndpointCase{"sign-on, no interface", 'C', true,
                                          std::string(kStart) + kWoken + kSigned + kStep4Failed, 3},
                      MissingEndpointCase{"already active, no endpoint", 'A', false,
                                          std::string(kStart) + kActive + kActiveFailed, 3},
                      MissingEndpointCase{"already active, no interface", 'A', true,
                                          std::string(kStart) + kActive + kActiveFailed, 3}),
    zirn::test::NameByWhat());

}  // namespace

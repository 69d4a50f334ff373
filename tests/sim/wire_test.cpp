// The camera's side of the start-up handshake, against exchanges written out
// by hand: each variant of the status byte and of the step-4 answer, and the
// requests that a strict camera refuses.
#include <gtest/gtest.h>

#include "tests/sim/wire.h"

namespace zirn::sim::test {
namespace {

// Drives a SimCamera through its start-up handshake with raw transfers and checks what it answers,
// queues and refuses. The usual order is a status read, a 0x58-byte block read, then a 0x50-byte
// sign-on made from that block, after which an answer waits on bulk IN. With status 'A' a
// 0x50-byte read takes the place of the sign-on. A refused transfer shows as -1 and as an entry in
// the camera's refusal list, and the tests look at both, since the text tells why it was refused.
CameraOptions WithStatus(uint8_t status) {
  CameraOptions o;
  o.status = status;
  return o;
}

struct Step4Case {
  const char* name;
  Step4Answer answer;
  uint32_t value;
  bool mark;       // 'T', 'x', 0, 0 at 0x3C
  uint32_t first;  // expected u32 at 0 (checked unless mark)
  size_t extra;    // bytes queued behind the 0x40-byte answer
};

class Step4Test : public ::testing::TestWithParam<Step4Case> {};

TEST_P(Step4Test, SignOnPathQueuesTheConfiguredAnswer) {
  const Step4Case& c = GetParam();
  CameraOptions o;
  o.step4 = c.answer;
  // Matters to the kValue rows: the kFourMore row passes 0 here and still expects 4 as the first
  // u32.
  o.step4Value = c.value;
  SimCamera camera(o);

  uint8_t status = 0;
  ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &status), 0);
  EXPECT_EQ(status, 'C');
  Bytes block(0x58, 0);
  ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()), 0);
  // The bytes the host moves must be recognisable: non-zero and distinct.
  for (int i = 0x48; i < 0x58; ++i) {
    // With a zero or repeated byte, a host that moved these bytes wrongly could still send a
    // matching block.
    EXPECT_NE(block[i], 0) << i;
    for (int j = 0x48; j < i; ++j) EXPECT_NE(block[i], block[j]);
  }
  EXPECT_EQ(camera.Pending(), 0u) << "nothing on bulk IN before the sign-on";

  // The sign-on keeps the first 0x50 bytes of the block, sets byte 0 to 0x10 and puts bytes 0x48
  // to 0x57 at 0x40 to 0x4F. The block's last 8 bytes therefore reach the camera only through this
  // move.
  Bytes signOn(block.begin(), block.begin() + 0x50);
  signOn[0] = 0x10;
  std::copy(block.begin() + 0x48, block.begin() + 0x58, signOn.begin() + 0x40);
  ASSERT_EQ(Ctrl(camera, Ctl(0x40, 0x04, 0x11, 0, 0x50), signOn.data()), 0);
  // The extra bytes are queued together with the answer, so FourMore has 0x44 bytes pending here.
  ASSERT_EQ(camera.Pending(), 0x40 + c.extra);

  int rc = -1;
  Bytes answer = Read(camera, 0x40, &rc);
  ASSERT_EQ(rc, 0);
  bool marked =
      answer[0x3C] == 'T' && answer[0x3D] == 'x' && answer[0x3E] == 0 && answer[0x3F] == 0;
  EXPECT_EQ(marked, c.mark);
  if (!c.mark) {
    EXPECT_EQ(Get32(answer, 0), c.first);
  }
  // Takes exactly the announced bytes, so that the check for an empty queue below also catches a
  // surplus.
  if (c.extra) {
    Read(camera, uint32_t(c.extra), &rc);
    EXPECT_EQ(rc, 0);
  }
  EXPECT_EQ(camera.Pending(), 0u);
  EXPECT_EQ(Exchange(camera, GetDir("D:")).sent, 0) << "commands are accepted now";
  // The message is built only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(camera.Refusals().empty()) << camera.Refusals().front();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Step4Test,
    ::testing::Values(Step4Case{"TxMark", Step4Answer::kTxMark, 0, true, 0, 0},
                      // The mark wins whatever the first u32 says; a host that looks at
                      // the u32 first reads 4 bytes that are not there.
                      Step4Case{"FourMore", Step4Answer::kFourMore, 0, false, 4, 4},
                      Step4Case{"ValueZero", Step4Answer::kValue, 0, false, 0, 0},
                      Step4Case{"ValueOdd", Step4Answer::kValue, 0x12345678, false, 0x12345678, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HandshakeTest, TxMarkAnswerDoesNotAnnounceFourMoreBytes) {
  SimCamera camera;
  ASSERT_TRUE(SignOn(camera));
  // SignOn reads 4 more bytes only when the mark is missing; none may be left.
  EXPECT_EQ(camera.Pending(), 0u);
  EXPECT_TRUE(camera.Refusals().empty());
}

TEST(HandshakeTest, OtherStatusBytesTakeTheSignOnPath) {
  for (uint8_t status : {uint8_t(0x00), uint8_t('B'), uint8_t(0x42), uint8_t(0xFF)}) {
    // A new camera for each status, because the handshake's progress is kept in the camera.
    SimCamera camera(WithStatus(status));
    uint8_t got = 0;
    ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &got), 0);
    EXPECT_EQ(got, status);
    Bytes block(0x58);
    ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()), 0);
    Bytes signOn(block.begin(), block.begin() + 0x50);
    signOn[0] = 0x10;
    std::copy(block.begin() + 0x48, block.begin() + 0x58, signOn.begin() + 0x40);
    EXPECT_EQ(Ctrl(camera, Ctl(0x40, 0x04, 0x11, 0, 0x50), signOn.data()), 0) << int(status);
    EXPECT_EQ(camera.Pending(), 0x40u);
  }
}

TEST(HandshakeTest, AlreadyActiveCameraAnswersTheFiftyByteReadAndNothingOnBulk) {
  SimCamera camera(WithStatus('A'));
  uint8_t status = 0;
  ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &status), 0);
  EXPECT_EQ(status, 'A');
  Bytes block(0x58);
  ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()), 0);
  Bytes active(0x50);
  ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x04, 0x04, 0, 0x50), active.data()), 0);
  EXPECT_EQ(camera.Pending(), 0u);
  // The 0x50-byte read alone completes the handshake here: a command is accepted although no
  // sign-on was sent.
  Answer a = Exchange(camera, GetDir("D:"));
  EXPECT_EQ(a.sent, 0);
  EXPECT_TRUE(a.dataOk);
  EXPECT_TRUE(camera.Refusals().empty());
}

TEST(HandshakeTest, AlreadyActiveCameraRefusesTheSignOn) {
  SimCamera camera(WithStatus('A'));
  uint8_t status = 0;
  Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &status);
  Bytes block(0x58);
  Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data());
  block[0] = 0x10;
  EXPECT_EQ(Ctrl(camera, Ctl(0x40, 0x04, 0x11, 0, 0x50), block.data()), -1);
  ASSERT_EQ(camera.Refusals().size(), 1u);
  // The block was not moved either, so the text is checked to make sure that the order, not the
  // contents, caused the refusal.
  EXPECT_NE(camera.Refusals()[0].find("sign-on out of order"), std::string::npos);
  EXPECT_EQ(Send(camera, GetDir("D:")), -1) << "no command before the handshake completed";
}

TEST(HandshakeTest, RefusingCameraRefusesEverythingAfterTheStatus) {
  for (uint8_t status : {uint8_t('E'), uint8_t('I')}) {
    SimCamera camera(WithStatus(status));
    uint8_t got = 0;
    ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &got), 0);
    EXPECT_EQ(got, status);
    Bytes block(0x58);
    EXPECT_EQ(Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()), -1);
    EXPECT_EQ(Send(camera, GetDir("D:")), -1);
    // Starts as success, so the check passes only if Read reports the failure.
    int rc = 0;
    Read(camera, 0x40, &rc);
    EXPECT_EQ(rc, -1);
    // The block read, the command and the bulk read count once each; the status read is not
    // refused.
    EXPECT_EQ(camera.Refusals().size(), 3u);
  }
}

TEST(HandshakeTest, StatusChangedLaterTakesEffectAtTheNextStatusRead) {
  SimCamera camera(WithStatus('E'));
  EXPECT_FALSE(SignOn(camera));
  // The same camera is used again: SignOn begins with a status read, which picks up the new byte
  // and starts the handshake afresh.
  camera.SetStatus('C');
  EXPECT_TRUE(SignOn(camera));
}

// Requests in the wrong order, or with a wrong field, are refused and stalled.
struct OrderCase {
  const char* name;
  int steps;  // handshake steps done first: 0 none, 1 status, 2 status and block
  usb::ControlSetup setup;
  const char* reason;
};

class OutOfOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(OutOfOrderTest, IsRefused) {
  const OrderCase& c = GetParam();
  SimCamera camera;
  uint8_t status = 0;
  Bytes block(0x58);
  if (c.steps >= 1) {
    ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &status), 0);
  }
  if (c.steps >= 2) {
    ASSERT_EQ(Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data()), 0);
  }
  // One byte more than the request needs, so data[0] exists even for a length of 0.
  Bytes data(c.setup.length + 1, 0);
  if (!c.setup.IsIn()) {
    // Copies no more than both buffers hold: a length of 0x50 makes data 0x51 bytes long, so 0x51
    // bytes are copied. Before the block has been read these are zeros.
    std::copy(block.begin(), block.begin() + std::min<size_t>(0x58, data.size()), data.begin());
    data[0] = 0x10;
    for (int i = 0; i < 16 && 0x48 + i < int(data.size()); ++i) data[0x40 + i] = block[0x48 + i];
  }
  EXPECT_EQ(Ctrl(camera, c.setup, data.data()), -1);
  // Exactly one entry also proves that the preparing steps were not refused.
  ASSERT_EQ(camera.Refusals().size(), 1u);
  EXPECT_NE(camera.Refusals()[0].find(c.reason), std::string::npos) << camera.Refusals()[0];
  EXPECT_EQ(camera.Pending(), 0u);
}

// Each reason is a part of the refusal text. The "unknown" rows differ from a good request in one
// field, such as a status read of 2 bytes instead of 1. The 0x50-byte read is out of order here
// because the default status is 'C', not 'A'.
INSTANTIATE_TEST_SUITE_P(
    Requests, OutOfOrderTest,
    ::testing::Values(
        OrderCase{"BlockBeforeStatus", 0, Ctl(0xC0, 0x04, 0x01, 0, 0x58), "out of order"},
        OrderCase{"SignOnBeforeBlock", 1, Ctl(0x40, 0x04, 0x11, 0, 0x50), "out of order"},
        OrderCase{"ActiveReadOnWokenCamera", 2, Ctl(0xC0, 0x04, 0x04, 0, 0x50), "out of order"},
        OrderCase{"StatusReadTooLong", 0, Ctl(0xC0, 0x0C, 0x55, 0, 2), "unknown"},
        OrderCase{"StatusReadWrongIndex", 0, Ctl(0xC0, 0x0C, 0x55, 1, 1), "unknown"},
        OrderCase{"BlockReadShort", 1, Ctl(0xC0, 0x04, 0x01, 0, 0x50), "unknown"},
        OrderCase{"SignOnTooLong", 2, Ctl(0x40, 0x04, 0x11, 0, 0x58), "sign-on request"},
        OrderCase{"SignOnWrongRequest", 2, Ctl(0x40, 0x0C, 0x11, 0, 0x50), "sign-on request"},
        OrderCase{"StandardRequestType", 0, Ctl(0x80, 0x06, 0x0100, 0, 18), "request type"}),
    [](const auto& p) { return std::string(p.param.name); });

// The sign-on block must be exactly the camera's block, changed as the host must.
struct SignOnCase {
  const char* name;
  int at;     // byte to spoil
  int value;  // -1: the byte the camera sent there (as if the host forgot to change it)
};

class SignOnTest : public ::testing::TestWithParam<SignOnCase> {};

TEST_P(SignOnTest, SpoiltByteIsRefused) {
  const SignOnCase& c = GetParam();
  SimCamera camera;
  uint8_t status = 0;
  Bytes block(0x58);
  Ctrl(camera, Ctl(0xC0, 0x0C, 0x55, 0, 1), &status);
  Ctrl(camera, Ctl(0xC0, 0x04, 0x01, 0, 0x58), block.data());
  Bytes signOn(block.begin(), block.begin() + 0x50);
  signOn[0] = 0x10;
  std::copy(block.begin() + 0x48, block.begin() + 0x58, signOn.begin() + 0x40);
  // With -1 the camera's own byte goes back in place: at 0x4F that is block[0x4F], where the right
  // sign-on has block[0x57].
  signOn[c.at] = c.value < 0 ? block[c.at] : uint8_t(c.value);
  EXPECT_EQ(Ctrl(camera, Ctl(0x40, 0x04, 0x11, 0, 0x50), signOn.data()), -1);
  ASSERT_EQ(camera.Refusals().size(), 1u);
  char where[16];
  // The refusal must name the very byte that was spoilt, for example "byte 0x4F".
  snprintf(where, sizeof where, "byte 0x%02X", c.at);
  EXPECT_NE(camera.Refusals()[0].find(where), std::string::npos) << camera.Refusals()[0];
  EXPECT_EQ(camera.Pending(), 0u) << "no answer for a refused sign-on";
  EXPECT_EQ(Send(camera, GetDir("D:")), -1);
}

// The zeroed rows rely on the camera sending non-zero bytes at 0x20 and 0x01; otherwise nothing
// would be spoilt and the sign-on would pass.
INSTANTIATE_TEST_SUITE_P(Bytes, SignOnTest,
                         ::testing::Values(SignOnCase{"FirstByteUnchanged", 0x00, -1},
                                           SignOnCase{"BlockNotMoved", 0x40, -1},
                                           SignOnCase{"LastMovedByteUnchanged", 0x4F, -1},
                                           SignOnCase{"MiddleByteZeroed", 0x20, 0x00},
                                           SignOnCase{"SecondByteZeroed", 0x01, 0x00}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zirn::sim::test

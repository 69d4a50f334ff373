// The frame-accurate bus on a clock the test sets by hand: where each
// transfer's packets go, and when the host sees it complete, on each model.
#include "sim/frame_bus.h"

#include <gtest/gtest.h>

#include <string>

namespace zirn::sim::test {
namespace {

using Clock = FrameBus::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

const Clock::time_point kOrigin{std::chrono::seconds(500)};

// Slot k of a frame begins k/19 ms into it.
nanoseconds Slot(int64_t k) { return nanoseconds(k * 1000000 / 19); }

TEST(FrameBusUhci, ALone4096ByteReadTakesFourFrames) {
  FrameBus bus(BusModel::kUhci, kOrigin);
  // 64 packets: 19 + 19 + 19 + 7, seen at the end of the fourth frame.
  EXPECT_EQ(bus.Complete(kOrigin, 4096), kOrigin + milliseconds(4));
}

TEST(FrameBusUhci, TwoQueuedReadsTakeSevenFramesTwoInTurnEight) {
  FrameBus queued(BusModel::kUhci, kOrigin);
  EXPECT_EQ(queued.Complete(kOrigin, 4096), kOrigin + milliseconds(4));
  // Asked for together with the first: it fills the first's last frame.
  EXPECT_EQ(queued.Complete(kOrigin, 4096), kOrigin + milliseconds(7));

  FrameBus inTurn(BusModel::kUhci, kOrigin);
  const Clock::time_point seen = inTurn.Complete(kOrigin, 4096);
  // Asked for when the first was seen complete: it starts in the next frame.
  EXPECT_EQ(inTurn.Complete(seen, 4096), kOrigin + milliseconds(8));
}

TEST(FrameBusUhci, ARequestAfterThePreviousPacketsWaitsForTheNextFrame) {
  FrameBus bus(BusModel::kUhci, kOrigin);
  // 7 packets, the last in slot 6 of frame 0.
  EXPECT_EQ(bus.Complete(kOrigin, 7 * 64), kOrigin + milliseconds(1));
  // Asked for in frame 0 after those packets went, though before the host
  // could have seen them: not queued in time, so frame 1 (one packet).
  EXPECT_EQ(bus.Complete(kOrigin + microseconds(600), 64), kOrigin + milliseconds(2));
}

TEST(FrameBusUhci, ARequestMidFrameTakesTheSlotsLeftInIt) {
  FrameBus bus(BusModel::kUhci, kOrigin);
  // Asked for 0.5 ms into frame 0: slots 10 to 18 remain, 9 packets of 64.
  EXPECT_EQ(bus.Complete(kOrigin + microseconds(500), 9 * 64), kOrigin + milliseconds(1));
  FrameBus late(BusModel::kUhci, kOrigin);
  // Ten packets no longer fit: the tenth goes in frame 1.
  EXPECT_EQ(late.Complete(kOrigin + microseconds(500), 10 * 64), kOrigin + milliseconds(2));
}

TEST(FrameBusUhci, AnIdleBusStartsAtTheRequestNotAtThePreviousEnd) {
  FrameBus bus(BusModel::kUhci, kOrigin);
  bus.Complete(kOrigin, 64);
  // The host worked 10.2 ms: the read starts in frame 10, after slot 3.
  const Clock::time_point asked = kOrigin + microseconds(10200);
  EXPECT_EQ(bus.Complete(asked, 64), kOrigin + milliseconds(11));
}

TEST(FrameBusUhci, AZeroLengthTransferStillTakesAPacket) {
  FrameBus bus(BusModel::kUhci, kOrigin);
  EXPECT_EQ(bus.Complete(kOrigin, 19 * 64), kOrigin + milliseconds(1));
  EXPECT_EQ(bus.Complete(kOrigin, 0), kOrigin + milliseconds(2)) << "frame 0 is full";
}

TEST(FrameBusUhci, ResetCountsFramesFromTheNewOrigin) {
  FrameBus bus(BusModel::kUhci, kOrigin);
  bus.Complete(kOrigin, 4096);
  const Clock::time_point again = kOrigin + microseconds(2300);  // mid-frame of the old count
  bus.Reset(again);
  EXPECT_EQ(bus.Complete(again, 4096), again + milliseconds(4));
}

// The full-speed frames are the same behind an EHCI or xHCI controller; only
// the host sees completions at the end of each 125 us microframe.
class FrameBusMicroframes : public ::testing::TestWithParam<BusModel> {};

TEST_P(FrameBusMicroframes, SeeACompletionAtItsMicroframeEnd) {
  FrameBus bus(GetParam(), kOrigin);
  // The last of 64 packets ends 3 ms + 7 slots = 3.368 ms in: seen at 3.375 ms.
  EXPECT_EQ(bus.Complete(kOrigin, 4096), kOrigin + microseconds(3375));
}

TEST_P(FrameBusMicroframes, LetAReadAskedForInTurnStartInTheSameFrame) {
  FrameBus bus(GetParam(), kOrigin);
  const Clock::time_point seen = bus.Complete(kOrigin, 4096);
  // Asked for at 3.375 ms: slot 8 of frame 3 (3.421 ms) is the first free one
  // that begins after it, so packets 65..128; the last ends at 6 ms + 15 slots.
  const Clock::time_point end = kOrigin + milliseconds(6) + Slot(15);
  const Clock::time_point next = bus.Complete(seen, 4096);
  EXPECT_GE(next, end);
  EXPECT_LT(next, end + microseconds(125));
  EXPECT_EQ(next, kOrigin + microseconds(6875));
}

TEST_P(FrameBusMicroframes, LetAQueuedReadFollowWithoutALostSlot) {
  FrameBus bus(GetParam(), kOrigin);
  bus.Complete(kOrigin, 4096);
  // Packets 64..127: the last ends at 6 ms + 14 slots = 6.737 ms; seen at 6.75 ms.
  EXPECT_EQ(bus.Complete(kOrigin, 4096), kOrigin + microseconds(6750));
}

INSTANTIATE_TEST_SUITE_P(Models, FrameBusMicroframes,
                         ::testing::Values(BusModel::kEhci, BusModel::kXhci),
                         [](const auto& p) { return std::string(BusModelName(p.param)); });

// Back to back for a whole second, queued reads fill every slot: the bus
// carries exactly 1,216,000 bytes, as many 4096-byte reads as fit.
TEST(FrameBusRate, QueuedReadsFillEverySlot) {
  for (BusModel model : {BusModel::kUhci, BusModel::kEhci, BusModel::kXhci}) {
    FrameBus bus(model, kOrigin);
    Clock::time_point seen{};
    for (int i = 0; i < 19000 / 64; ++i) seen = bus.Complete(kOrigin, 4096);
    // 296 reads are 18944 packets: the last goes in frame 997.
    EXPECT_LE(seen, kOrigin + milliseconds(998)) << BusModelName(model);
    EXPECT_GT(seen, kOrigin + milliseconds(996)) << BusModelName(model);
  }
}

struct ModelText {
  const char* name;
  const char* text;
  std::optional<BusModel> model;
};

class BusModelText : public ::testing::TestWithParam<ModelText> {};

TEST_P(BusModelText, NamesItsModelOrNone) {
  EXPECT_EQ(BusModelFromText(GetParam().text), GetParam().model);
}

INSTANTIATE_TEST_SUITE_P(Texts, BusModelText,
                         ::testing::Values(ModelText{"OneIsTheWire", "1", BusModel::kWire},
                                           ModelText{"Wire", "wire", BusModel::kWire},
                                           ModelText{"Uhci", "uhci", BusModel::kUhci},
                                           ModelText{"Ehci", "ehci", BusModel::kEhci},
                                           ModelText{"Xhci", "xhci", BusModel::kXhci},
                                           ModelText{"ZeroIsUnpaced", "0", std::nullopt},
                                           ModelText{"CapitalsAreNotAModel", "UHCI", std::nullopt},
                                           ModelText{"EmptyIsUnpaced", "", std::nullopt},
                                           ModelText{"AnyOtherWordIsUnpaced", "yes", std::nullopt}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zirn::sim::test

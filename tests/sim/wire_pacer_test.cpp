// The paced camera's timeline on a clock the test moves by hand: lateness of a
// wake-up is not charged to the next transfer, the host's own time is, and no
// transfer ends sooner than its wire time after the one before.
#include "sim/wire_pacer.h"

#include <gtest/gtest.h>

namespace zirn::sim::test {
namespace {

using Clock = WirePacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

const Clock::time_point kStart{std::chrono::seconds(1000)};

TEST(WirePacerTest, WireTimeIsTheBytesAtFullSpeed) {
  EXPECT_EQ(WirePacer::WireTime(1216), milliseconds(1));
  EXPECT_EQ(WirePacer::WireTime(0), Clock::duration::zero());
  // 4096 bytes: 3368.42 us, kept to the nanosecond.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(WirePacer::WireTime(4096)).count(),
            3368421);
}

TEST(WirePacerTest, FirstTransferEndsItsWireTimeAfterTheRequest) {
  WirePacer pacer;
  EXPECT_EQ(pacer.Deadline(kStart, 2432), kStart + milliseconds(2));
}

TEST(WirePacerTest, OversleepIsNotChargedToTheNextTransfer) {
  WirePacer pacer;
  Clock::time_point end = pacer.Deadline(kStart, 1216);
  // The wait ends 300 us late; the host asks for more 50 us after it woke.
  pacer.Woke(end + microseconds(300));
  Clock::time_point next = pacer.Deadline(end + microseconds(350), 1216);
  // On the wire: the previous end, the host's 50 us, then 1 ms of bytes.
  EXPECT_EQ(next, end + microseconds(50) + milliseconds(1));
}

TEST(WirePacerTest, ManyLateWakeUpsDoNotAddUp) {
  WirePacer pacer;
  Clock::time_point now = kStart;
  Clock::time_point end{};
  for (int i = 0; i < 1000; ++i) {
    end = pacer.Deadline(now, 1216);
    now = (end > now ? end : now) + microseconds(200);  // each wait 200 us late
    pacer.Woke(now);
  }
  // 1000 transfers of 1 ms: the last ends 1 s after the first request, not 1.2 s.
  EXPECT_EQ(end, kStart + std::chrono::seconds(1));
}

TEST(WirePacerTest, NeverFasterThanTheWire) {
  WirePacer pacer;
  Clock::time_point end = pacer.Deadline(kStart, 1216);
  // A very late wake-up (a stalled thread), then an immediate request: the
  // transfer may end at once, but not before its wire time after the last end.
  pacer.Woke(end + milliseconds(5));
  Clock::time_point next = pacer.Deadline(end + milliseconds(5), 1216);
  EXPECT_EQ(next, end + milliseconds(1));
  // A wake-up noted before the deadline counts as at the deadline.
  pacer.Woke(next - microseconds(100));
  EXPECT_EQ(pacer.Deadline(next, 2432), next + milliseconds(2));
}

TEST(WirePacerTest, HostTimeBetweenTransfersIsCharged) {
  WirePacer pacer;
  Clock::time_point end = pacer.Deadline(kStart, 1216);
  pacer.Woke(end);
  // The host works 3 ms before the next request: the bus was idle meanwhile.
  EXPECT_EQ(pacer.Deadline(end + milliseconds(3), 1216), end + milliseconds(4));
}

TEST(WirePacerTest, ResetStartsFromTheRequest) {
  WirePacer pacer;
  Clock::time_point end = pacer.Deadline(kStart, 1216);
  pacer.Woke(end + milliseconds(2));
  pacer.Reset();
  Clock::time_point later = end + milliseconds(10);
  EXPECT_EQ(pacer.Deadline(later, 1216), later + milliseconds(1));
}

}  // namespace
}  // namespace zirn::sim::test

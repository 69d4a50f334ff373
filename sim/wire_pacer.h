// The paced camera's clock: when the bytes of each bulk transfer would have
// finished on a USB 1.1 full-speed wire (1216 bytes a ms).
//
// Sleeping for each transfer's duration from the moment it is asked for
// adds every oversleep of the wait to the run: thousands of transfers, each
// woken a little late, make the camera slower than the wire. The pacer keeps
// the wire's own timeline instead. Each transfer ends at
//   (the previous transfer's end on the wire) + (the host's time between the
//   previous wake-up and this request) + (this transfer's wire time),
// so the lateness of a wake-up is not charged to the next transfer, while
// the host's own time between transfers is. A transfer thus never ends
// sooner than its wire time after the one before: the camera is never faster
// than the wire, only no slower than it.
//
// This is the timeline of ZIRN_SIM_PACED=1 (or =wire): bytes, no frames. The
// frames of real host controllers, and reads the host keeps queued, are
// FrameBus's (frame_bus.h), which the camera uses for =uhci, =ehci and =xhci.
#pragma once

#include <chrono>
#include <cstdint>

namespace zirn::sim {

class WirePacer {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint64_t kBytesPerMs = 1216;  // USB 1.1 full speed, bulk

  static Clock::duration WireTime(uint64_t bytes) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(bytes * 1000000 / kBytesPerMs));
  }

  // A transfer of bytes asked for at now: when its last byte is through.
  Clock::time_point Deadline(Clock::time_point now, uint64_t bytes) {
    Clock::duration hostTime = busy_ ? now - woke_ : Clock::duration::zero();
    Clock::time_point start = busy_ ? end_ + hostTime : now;
    // A clock that went back (it cannot for steady_clock) or a request made
    // before the previous wake-up was noted never starts before the previous end.
    if (busy_ && start < end_) start = end_;
    end_ = start + WireTime(bytes);
    return end_;
  }
  // The wait for the transfer ended at now (at or after its deadline).
  void Woke(Clock::time_point now) {
    woke_ = now < end_ ? end_ : now;
    busy_ = true;
  }
  // The bus went quiet (plugged in afresh, pulled out): the next transfer
  // starts from its own request.
  void Reset() { busy_ = false; }

 private:
  bool busy_ = false;
  Clock::time_point end_{};   // the previous transfer's end on the wire
  Clock::time_point woke_{};  // when its wait actually ended
};

}  // namespace zirn::sim

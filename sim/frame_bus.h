// The paced camera's clock on a frame-accurate USB 1.1 full-speed bus: when
// the host sees each bulk IN transfer complete, for three kinds of host
// controller. (The plain byte-counting timeline is WirePacer, beside it.)
//
// The full-speed side of every model runs in frames of 1 ms, each with room
// for 19 bulk packets of 64 bytes (1,216,000 bytes a second). Packet slots are
// numbered from the bus's origin: slot s lies in frame s / 19 and begins
// (s % 19) / 19 ms into it. A transfer of n bytes takes ceil(n / 64) slots (at
// least one), back to back, from its first slot on.
//
// Where a transfer starts:
// - A transfer asked for before the previous one's last packet went (it was
//   queued behind it) follows in the very next slot, in the same frame.
// - Any other transfer starts at the first free slot that begins at or after
//   its request. On uhci (UHCI and OHCI controllers) it does not start in the
//   frame in which the previous transfer ended: the controller has left that
//   frame's schedule, so it waits for the next frame.
// When the host sees it complete:
// - uhci: at the end of the frame in which its last packet went;
// - ehci, xhci (the full-speed side behind a transaction translator or an
//   xHCI root port): at the end of the 125 us microframe in which its last
//   packet ended.
//
// So a lone 4096-byte read (64 packets) asked for at a frame's start takes 4
// frames on uhci; two queued together take 7 (the second fills the first's
// last frame), two asked one after the other 8.
//
// Times are whatever clock the caller keeps; the camera passes the host's
// request times with the lateness of its own waits taken out (see WirePacer).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zirn::sim {

enum class BusModel {
  kWire,  // the byte-counting timeline of WirePacer, no frames
  kUhci,
  kEhci,
  kXhci,
};

// "1" and "wire" name the byte timeline, "uhci", "ehci", "xhci" the frame
// models; anything else (the variable unset, "0", a typo) is nullopt: unpaced.
std::optional<BusModel> BusModelFromText(std::string_view text);
const char* BusModelName(BusModel model);

class FrameBus {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr uint32_t kPacketBytes = 64;
  static constexpr int64_t kSlotsPerFrame = 19;
  static constexpr std::chrono::nanoseconds kFrame{1000000};
  static constexpr std::chrono::nanoseconds kMicroframe{125000};

  // model is kUhci, kEhci or kXhci (kWire is taken as kUhci). Frame 0 begins
  // at origin.
  FrameBus(BusModel model, Clock::time_point origin);

  // A bulk transfer of bytes asked for at requested (not before the previous
  // request): when the host sees it complete.
  Clock::time_point Complete(Clock::time_point requested, uint32_t bytes);
  // The bus went quiet (plugged in afresh): frames count from origin again and
  // the next transfer follows nothing.
  void Reset(Clock::time_point origin);

  BusModel Model() const { return model_; }

 private:
  Clock::time_point slotStart(int64_t slot) const;
  int64_t firstSlotAtOrAfter(Clock::time_point time) const;
  Clock::time_point seenAt(int64_t lastSlot) const;

  BusModel model_;
  Clock::time_point origin_;
  bool busy_ = false;                  // a transfer went since the origin
  int64_t nextSlot_ = 0;               // the slot after the previous transfer's last
  Clock::time_point lastPacketEnd_{};  // when that last packet ended
};

}  // namespace zirn::sim

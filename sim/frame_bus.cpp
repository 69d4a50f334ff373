/*
 * Works out when a host would see each USB transfer finish, by placing its packets in numbered
 * slots of 1 ms frames counted from an origin. Complete does the booking and remembers where the
 * last transfer ended, so calls must come in the order the transfers go on the bus. The bus model
 * decides how soon the end is noticed and whether a new transfer may share a frame with the one
 * before.
 */
#include "sim/frame_bus.h"

#include <algorithm>

namespace zirn::sim {
namespace {

using std::chrono::nanoseconds;

// Rounds a non-negative duration up to a whole number of steps.
int64_t StepsUp(nanoseconds duration, nanoseconds step) {
  if (duration <= nanoseconds::zero()) return 0;
  return (duration.count() + step.count() - 1) / step.count();
}

}  // namespace

std::optional<BusModel> BusModelFromText(std::string_view text) {
  if (text == "1" || text == "wire") return BusModel::kWire;
  if (text == "uhci") return BusModel::kUhci;
  if (text == "ehci") return BusModel::kEhci;
  if (text == "xhci") return BusModel::kXhci;
  return std::nullopt;
}

const char* BusModelName(BusModel model) {
  switch (model) {
    case BusModel::kWire:
      return "wire";
    case BusModel::kUhci:
      return "uhci";
    case BusModel::kEhci:
      return "ehci";
    case BusModel::kXhci:
      return "xhci";
  }
  return "wire";
}

// Plain wire has no frame timing of its own, so here it behaves as uhci.
FrameBus::FrameBus(BusModel model, Clock::time_point origin)
    : model_(model == BusModel::kWire ? BusModel::kUhci : model), origin_(origin) {}

void FrameBus::Reset(Clock::time_point origin) {
  origin_ = origin;
  // With busy_ false the old lastPacketEnd_ is not looked at, so it needs no reset.
  busy_ = false;
  nextSlot_ = 0;
}

// Slot s begins (s % 19) / 19 ms into frame s / 19, to the nanosecond.
FrameBus::Clock::time_point FrameBus::slotStart(int64_t slot) const {
  const int64_t frame = slot / kSlotsPerFrame;
  const int64_t within = slot % kSlotsPerFrame;
  return origin_ + frame * kFrame + nanoseconds(within * kFrame.count() / kSlotsPerFrame);
}

int64_t FrameBus::firstSlotAtOrAfter(Clock::time_point time) const {
  const nanoseconds since = std::chrono::duration_cast<nanoseconds>(time - origin_);
  if (since <= nanoseconds::zero()) return 0;
  // A first guess from the slot length, then the exact boundary.
  int64_t slot = since.count() * kSlotsPerFrame / kFrame.count();
  while (slotStart(slot) < time) ++slot;
  while (slot > 0 && slotStart(slot - 1) >= time) --slot;
  return slot;
}

FrameBus::Clock::time_point FrameBus::seenAt(int64_t lastSlot) const {
  // UHCI reports at the end of the frame: last slots 0 to 18 are all seen at 1 ms, slot 19 at 2
  // ms. The other models report at the next microframe boundary.
  if (model_ == BusModel::kUhci) return origin_ + (lastSlot / kSlotsPerFrame + 1) * kFrame;
  const Clock::time_point packetEnd = slotStart(lastSlot + 1);
  return origin_ + StepsUp(packetEnd - origin_, kMicroframe) * kMicroframe;
}

FrameBus::Clock::time_point FrameBus::Complete(Clock::time_point requested, uint32_t bytes) {
  // A transfer of no bytes still takes one packet.
  const int64_t packets = std::max<int64_t>(1, (int64_t{bytes} + kPacketBytes - 1) / kPacketBytes);
  int64_t first;
  if (busy_ && requested < lastPacketEnd_) {
    first = nextSlot_;  // queued behind the previous transfer: it follows at once
  } else {
    first = std::max(nextSlot_, firstSlotAtOrAfter(requested));
    // After a pause, UHCI starts no new transfer in the frame the last one ended in: if that ended
    // in slot 2, the next begins at slot 19.
    if (busy_ && model_ == BusModel::kUhci) {
      const int64_t previousFrame = (nextSlot_ - 1) / kSlotsPerFrame;
      if (first / kSlotsPerFrame == previousFrame) first = (previousFrame + 1) * kSlotsPerFrame;
    }
  }
  const int64_t last = first + packets - 1;
  busy_ = true;
  nextSlot_ = last + 1;
  lastPacketEnd_ = slotStart(last + 1);
  return seenAt(last);
}

}  // namespace zirn::sim

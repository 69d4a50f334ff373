/*
 * Keeps process-wide atomic tallies: a writer stores an event's detail before raising its counter
 * with release, and the snapshot loads that counter with acquire before the detail.
 */
#include "camera/camera_events.h"

#include <atomic>

namespace {

std::atomic<uint32_t> attaches{0};
std::atomic<uint32_t> removals{0};
std::atomic<uint32_t> listings{0};
std::atomic<uint32_t> listingSkipped{0};
std::atomic<int32_t> model{-1};

}  // namespace

void CountAttach(int32_t row) {
  // The model first: a reader that sees the new attach sees its model too.
  model.store(row, std::memory_order_relaxed);
  attaches.fetch_add(1, std::memory_order_release);
}

void CountRemoval() { removals.fetch_add(1, std::memory_order_release); }

void CountListing(uint32_t skipped) {
  // Replaced, not summed: listings that skip 3 and then 0 entries leave 0.
  listingSkipped.store(skipped, std::memory_order_relaxed);
  listings.fetch_add(1, std::memory_order_release);
}

CameraEventCounts ReadCameraEventCounts() {
  CameraEventCounts counts;
  // Acquire keeps the attach load after this one; in the other order, an attach and removal
  // landing between them could show 1 removal and 0 attaches.
  counts.removals = removals.load(std::memory_order_acquire);
  counts.attaches = attaches.load(std::memory_order_acquire);
  counts.model = model.load(std::memory_order_relaxed);
  counts.listings = listings.load(std::memory_order_acquire);
  // May belong to a listing newer than the count just read, but not to an older one.
  counts.listingSkipped = listingSkipped.load(std::memory_order_relaxed);
  return counts;
}

/*
 * Gives the same counts from either of two sources, chosen once: Use stores the plug-in's events
 * function or has the log count four line patterns. The other methods branch on getEvents_, so Use
 * must run before them, and models_ is filled only on the extension path. WaitForRemoval polls
 * through Read and so works with both sources.
 */
#include "host/session/camera_events.h"

#include <thread>

namespace zirn::host {
namespace {

// The plug-in's lines that the counts come from when it offers no extension.
constexpr char kAttachedLine[] = "USB Roster: Camera initialized (";
constexpr char kRemovedLine[] = "USB Roster: Camera Removed";
constexpr char kListingLine[] = "getNumberofPics: ";
constexpr char kSkippedLine[] = "zirn_Canon - getdir: skipping ";

constexpr auto kRemovalPoll = std::chrono::milliseconds(5);

// "... Camera initialized (Canon PowerShot G2)" gives "Canon PowerShot G2".
std::string ModelOfLine(const std::string& line) {
  const size_t mark = line.find(kAttachedLine);
  if (mark == std::string::npos) return "";
  // sizeof counts the terminating zero, hence the - 1: from is the first character after the
  // opening bracket. The search for the closing one runs from the end, so a model name with
  // brackets of its own stays whole.
  const size_t from = mark + sizeof kAttachedLine - 1;
  const size_t to = line.rfind(')');
  return to != std::string::npos && to >= from ? line.substr(from, to - from) : "";
}

}  // namespace

void CameraEvents::Use(const Plugin& plugin) {
  if (plugin.extensionRevision >= 2 && plugin.getCameraEvents != nullptr) {
    getEvents_ = plugin.getCameraEvents;
    plugin.getSupportedCameras(&models_);
    return;
  }
  for (const char* line : {kAttachedLine, kRemovedLine, kListingLine, kSkippedLine})
    log_.Count(line);
}

bool CameraEvents::Read(Counts* counts) {
  if (getEvents_ != nullptr) {
    api::ZirnCameraEvents e{};
    e.size = sizeof e;
    if (getEvents_(&e) != 0) return false;
    counts->attaches = static_cast<int>(e.attaches);
    counts->removals = static_cast<int>(e.removals);
    counts->listings = static_cast<int>(e.listings);
    counts->skipped = static_cast<int>(e.listingSkipped);
    return true;
  }
  const bool synced = log_.Sync();
  counts->attaches = log_.CountOf(kAttachedLine);
  counts->removals = log_.CountOf(kRemovedLine);
  counts->listings = log_.CountOf(kListingLine);
  counts->skipped = log_.CountOf(kSkippedLine);
  return synced;
}

// Log counts of 3 before and 5 after give 2; with the extension, after's value is the answer as it
// stands.
int CameraEvents::SkippedBetween(const Counts& before, const Counts& after) const {
  // The extension tells the last whole listing's; the log counts every line.
  return getEvents_ != nullptr ? after.skipped : after.skipped - before.skipped;
}

std::string CameraEvents::Model() {
  if (getEvents_ != nullptr) {
    api::ZirnCameraEvents e{};
    e.size = sizeof e;
    // The index comes from the plug-in, so both ends are checked before it is used on models_.
    if (getEvents_(&e) != 0 || e.model < 0 || static_cast<size_t>(e.model) >= models_.size())
      return "";
    return models_[static_cast<size_t>(e.model)];
  }
  log_.Sync();
  return ModelOfLine(log_.LastLineWith(kAttachedLine));
}

bool CameraEvents::WaitForRemoval(int removals, std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    Counts now;
    // A Read that returns false is simply tried again. Reading comes before the time check, so
    // even a bound of zero looks once.
    if (Read(&now) && now.removals > removals) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(kRemovalPoll);
  }
}

}  // namespace zirn::host

// Counts of what the plug-in tells in its diagnostics about the camera and its
// listing, kept beside the messages for zirn's camera-events extension: each
// is counted at the place that writes its message, and nothing else reads or
// changes them.
//
// Threads: the attach and removal counts are written by the roster's
// callbacks (the host thread inside Start and Stop, else the roster's own
// thread), the listing counts by getNumberofPics on a host thread, all of them
// under the camera lock. Every count is an atomic, so that any thread may read
// them at any time without the lock.
#pragma once

#include <cstdint>

struct CameraEventCounts {
  uint32_t attaches = 0;        // "Camera initialized": attaches that ended well
  uint32_t removals = 0;        // "Camera Removed": attached cameras that went
  uint32_t listings = 0;        // "getNumberofPics: ": listings read whole
  uint32_t listingSkipped = 0;  // "getdir: skipping" lines of the last whole listing
  int32_t model = -1;           // model table row of the last attach, -1 before any
};

// A camera was attached (model: its model table row).
void CountAttach(int32_t model);
void CountRemoval();
// A listing was read whole and left out `skipped` entries.
void CountListing(uint32_t skipped);

// The counts now. Removals are read before attaches, so removals <= attaches
// holds in every snapshot although the two are not read at one instant.
CameraEventCounts ReadCameraEventCounts();

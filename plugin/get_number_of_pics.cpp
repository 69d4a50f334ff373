// getNumberofPics: how many pictures the camera holds. Every call reads the
// listing again and rebuilds the picture table; there is no cache.
#include <cstdio>
#include <mutex>

#include "camera/camera_events.h"
#include "camera/link_state.h"
#include "include/zirn/entry_points.h"
#include "camera/picture_table.h"
#include "protocol/dir_listing.h"

extern "C" int32_t getNumberofPics(int32_t* count) {
  if (count == nullptr) return -1;  // nowhere to put the answer: nothing done
  *count = 0;
  // Held for the whole listing: the roster cannot release the camera mid-transfer,
  // and an attach cannot interleave with it (a removal waits for the end).
  std::lock_guard<std::mutex> lock(CameraLock());
  if (CameraDevice == nullptr) return 0;
  if (CanonGetDir(nullptr) != 0) return -1;
  *count = PictureCount;
  std::fprintf(stderr, "zirn_Canon - getNumberofPics: %i Pictures on Camera\n", PictureCount);
  CountListing(TableSkipped());
  return 0;
}

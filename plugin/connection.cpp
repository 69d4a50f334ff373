// openCamera and closeCamera. Neither holds the camera lock while it starts or
// stops the roster: Start and Stop run the roster callbacks, which take it.
#include "plugin/connection.h"

#include <cstdio>
#include <mutex>
#include <new>

#include "camera/canon_roster.h"
#include "camera/link_state.h"
#include "include/zirn/entry_points.h"
#include "camera/picture_table.h"

USBRoster* Roster = nullptr;
ConnectionSleepFunction ConnectionSleep = snooze;

namespace {

bool cameraDeviceSet() {
  std::lock_guard<std::mutex> guard(CameraLock());
  return CameraDevice != nullptr;
}

void destroyRoster() {
  delete Roster;
  Roster = nullptr;
}

}  // namespace

int32_t openCamera() {
  // A second open while a connection is open closes the earlier one first,
  // exactly as closeCamera does, and then opens anew: a host that lost track
  // of its state still gets one working connection, never two rosters.
  if (Roster != nullptr) closeCamera();

  // Records left from an earlier connection are freed rather than dropped;
  // normally closeCamera has freed them already.
  PictureTableClear();
  Roster = new (std::nothrow) CanonRoster();
  if (Roster == nullptr) return -1;
  Roster->Start();
  // A camera present at the start has finished its attach inside Start.
  if (CameraAttached()) return 0;
  for (int sleep = 0; sleep < kOpenPollCount; ++sleep) {
    ConnectionSleep(kOpenPollInterval);
    if (CameraAttached()) return 0;
  }
  fprintf(stderr, "zirn_Canon - Camera did not register in time...\n");
  Roster->Stop();
  destroyRoster();
  return -1;
}

int32_t closeCamera() {
  fprintf(stderr, "zirn_Canon - Closing Camera\n");
  if (Roster != nullptr) Roster->Stop();
  for (int sleep = 0; sleep < kClosePollCount && cameraDeviceSet(); ++sleep) {
    ConnectionSleep(kClosePollInterval);
  }
  destroyRoster();
  PictureTableClear();
  CurrentPicture = -1;
  return 0;
}

// What the plug-in has said of the camera and its listing since it was loaded:
// cameras attached and removed, listings read whole and the entries they left
// out, the model attached. A plug-in that offers the camera-events extension
// gives the counts itself: reading them never waits and depends neither on the
// log file nor on the log's reader. For any other plug-in they are counted from
// its diagnostics as the log's reader handles them; this class is the one
// place that knows the words of those lines.
//
// Threads: Read and Model may be called from any thread once Use has run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/session/plugin_loader.h"
#include "host/session/plugin_log.h"

namespace zirn::host {

class CameraEvents {
 public:
  struct Counts {
    int attaches = 0;  // cameras attached since the plug-in was loaded
    int removals = 0;  // attached cameras gone since then (an unplug, or closing)
    int listings = 0;  // listings the plug-in read whole
   private:
    friend class CameraEvents;
    int skipped = 0;  // read through SkippedBetween: its meaning is the source's
  };

  explicit CameraEvents(PluginLog& log) : log_(log) {}
  CameraEvents(const CameraEvents&) = delete;
  CameraEvents& operator=(const CameraEvents&) = delete;

  // Chooses the source for the loaded plug-in, before the camera is opened:
  // the extension when it offers one, else the log (whose counting starts now).
  void Use(const Plugin& plugin);
  bool FromPlugin() const { return getEvents_ != nullptr; }

  // The counts now: true; false when they come from the log and its reader did
  // not catch up within its bound (the log's own message said so), with the
  // counts as far as they came.
  bool Read(Counts* counts);
  // The entries that the listing read whole between the two readings left out.
  int SkippedBetween(const Counts& before, const Counts& after) const;
  // The model the plug-in attached last, or "" before any.
  std::string Model();
  // Waits until a removal beyond `removals` is told, for at most `bound`:
  // true once one is. (The plug-in tells of a removal when its roster has
  // handled it, which may come just after a transfer failed for it.)
  bool WaitForRemoval(int removals, std::chrono::milliseconds bound);

 private:
  PluginLog& log_;
  api::ZirnGetCameraEventsFn* getEvents_ = nullptr;
  std::vector<std::string> models_;  // getSupportedCameras' names, for the extension's index
};

}  // namespace zirn::host

// One run of zirn: the plug-in loaded, its diagnostics diverted to the log,
// the camera opened (on the simulated bus with --simulate), and the picture
// listing read through the entry points. Commands work through a Session.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/term/output.h"
#include "host/session/camera_events.h"
#include "host/session/picture_info.h"
#include "host/session/plugin_log.h"
#include "host/session/plugin_loader.h"
#include "host/session/selection.h"
#include "platform/be/bitmap.h"

namespace zirn::usb {
class SimBus;
}

namespace zirn::host {

class SimPlug;

struct GlobalOptions {
  std::optional<std::string> simulate;  // set: the simulated camera; a folder: its card
  std::string capture;                  // USB capture file, or ""
  std::string plugin;                   // plug-in path, or "" (ZIRN_PLUGIN_PATH, beside zirn)
  bool verbose = false;
  bool quiet = false;
  bool json = false;
  // --wait[=SECONDS]: with no camera on the bus, wait for one to be plugged
  // in, for SECONDS (0: until one comes); unset: say at once that none is.
  std::optional<int> waitSeconds;
  std::string commandLine;  // for the log's heading
  std::string version;      // zirn's, for the log's heading
};

class Session {
 public:
  explicit Session(const GlobalOptions& options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Output& Out() { return *output_; }
  const GlobalOptions& Options() const { return options_; }
  // The plug-in's diagnostics: for showing, never for learning the camera's
  // state (Events tells that).
  PluginLog& Log() { return log_; }
  // What the plug-in has said of the camera and its listing.
  CameraEvents& Events() { return events_; }

  // Loads the plug-in (once): 0, or the exit status after the error was shown.
  // A plug-in that offers zirn's extensions is set to list every file of the card.
  int Load();
  const Plugin& Entry() const { return plugin_; }
  // The extension revision the plug-in offers, 0 for none.
  int32_t ExtensionRevision() const { return plugin_.extensionRevision; }

  // Fills the picture's kind, camera folder and what its thumbnail scan found
  // from the plug-in's picture details (of the table entry at its index):
  // false, and the picture as it was, without the extensions or when the
  // plug-in gives none. Read again after a thumbnail for its orientation.
  bool ReadDetails(PictureInfo* picture);

  // Loads the plug-in and opens the camera: 0, or kExitNoCamera after a
  // message that says what to check; kExitCantCreate (a USB capture file that
  // cannot be written) or kExitNoInput (a simulated card that is no folder)
  // after the error, before the camera is touched. On a terminal it says at
  // once that it is waiting for the camera. With no camera of the plug-in's
  // models on the bus it says so at once (or waits for one with --wait); a
  // camera on the bus gets the plug-in's wait for it to attach.
  // reportMissing false: no message when no camera came, nor the waiting one,
  // and always the plug-in's wait (watch asks again, and says it waits).
  int Open(bool reportMissing = true);
  bool IsOpen() const { return open_; }
  // The model the plug-in attached, or "".
  std::string Model() { return events_.Model(); }

  // How many times the plug-in has said a camera went away in this run (its
  // roster notices a camera pulled out; a download cut short then fails).
  int CameraRemovals();
  // After a transfer failed: whether the camera went away since CameraRemovals
  // gave `removals`. The roster tells of a removal once it has handled it,
  // which may be just after the transfer that failed for it: the word is
  // waited for, briefly.
  bool CameraWentAway(int removals);

  // Reads the camera's listing and every picture's name, size and date: 0, or
  // the exit status after the error was shown. A failed listing is read once
  // more before it counts; a listing is never shown as the card's content
  // unless the plug-in read it whole.
  // Entries that the plug-in left out of the listing it read (a name or path
  // too long for it; it names each in its diagnostics) count in
  // ListingSkipped.
  int ReadListing(std::vector<PictureInfo>* pictures);
  int ListingSkipped() const { return listingSkipped_; }
  // The words for the summary ("2 entries of the card left out of the
  // listing: name or path too long (the log names them)"), or "" for none.
  std::string ListingSkippedNote() const;
  // ReadListing, then the pictures that the words select (index ranges, names,
  // patterns; all of them for no words): 0, or the exit status after the
  // error was shown (a selection that names nothing is a usage error).
  int ReadSelection(const std::vector<std::string>& words, std::vector<PictureInfo>* chosen,
                    const SelectRules& rules = {});
  // The picture operations. The plug-in's table is the card as listed, and a
  // picture deleted since may have moved the others: a picture is selected
  // only once its index is seen to still name it.

  // Selects the picture of the listing: false when its index names another
  // picture now, or the plug-in refused it. The name is asked again unless
  // the picture comes from the table's current listing.
  bool SelectListed(const PictureInfo& picture);
  // The selected picture's thumbnail, the caller's to keep; null when the
  // plug-in gives none (no JPEG, a header without one, a transfer that failed).
  std::unique_ptr<BBitmap> FetchThumbnail();
  // Downloads the selected picture into `folder`/`subfolder` (subfolder a
  // plain relative name, as a staging folder's): the plug-in's status, or -1
  // when the folder cannot be entered.
  int32_t DownloadInto(const std::string& folder, const std::string& subfolder);
  // Deletes a picture of the listing on the camera, once its index is seen to
  // still name it. False when it does not, or the delete failed.
  bool DeleteListed(const PictureInfo& picture);

  void Close();

  // After a failure: the plug-in's last lines and where the whole log is.
  void ShowLogTail();

 private:
  int readOnce(std::vector<PictureInfo>* pictures, std::string* why);
  // Whether a camera is on the bus to open, after waiting for one with --wait.
  bool cameraToOpen();
  // The files the run is told to use, checked before the camera is touched.
  int checkFiles();

  GlobalOptions options_;
  PluginLog log_;
  CameraEvents events_{log_};
  std::unique_ptr<Output> output_;
  Plugin plugin_;
  bool loaded_ = false;
  bool open_ = false;
  int listingSkipped_ = 0;
  uint64_t listings_ = 0;  // listings asked of the plug-in; the last made its table
  bool filesChecked_ = false;
  std::shared_ptr<usb::SimBus> bus_;
  std::unique_ptr<SimPlug> simPlug_;  // ZIRN_SIM_PLUG: the camera follows a file
};

}  // namespace zirn::host

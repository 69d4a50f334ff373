// The one thread that talks to the camera in `zirn serve`, and what the HTTP
// threads read and ask of it. Run() owns the Session: it opens the camera (and
// waits for one), reads the listing, notices the camera come and go (the
// plug-in says so in its diagnostics, as `watch` reads them), and works
// through the queue of jobs that the HTTP threads put in: thumbnails, one at a
// time; an import through the get pipeline; deletions. The HTTP threads never
// call the plug-in; they read the state under its lock, and wait on it for
// news (the page's long poll).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/transfer/get_pipeline.h"
#include "host/web/serve_model.h"
#include "host/web/view_cache.h"

namespace zirn::host {
class Session;
class History;
}  // namespace zirn::host

namespace zirn::host::web {

struct DeskOptions {
  std::string destination;  // absolute; fixed for the whole run
  // The get pipeline's options for every import (the settings file's and
  // the command line's: folders, name template, backup, verify); its
  // selection and destination are set for each import.
  GetOptions get;
};

// An answer for an HTTP handler: status, body and its type.
struct Reply {
  int status = 200;
  std::string body;
  std::string type = "application/json; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;  // besides the type
};

class CameraDesk {
 public:
  CameraDesk(Session& session, DeskOptions options);
  ~CameraDesk();

  // The camera thread: runs until Stop() (or a Ctrl-C during an import).
  void Run();
  // Asks Run to end once the job under way is done (an import: after the
  // file under way). Safe from any thread; not from a signal handler.
  void Stop();
  bool Stopping() const { return stop_.load(); }

  // For the HTTP threads.
  // The state once its version is past since (or after wait): camera,
  // listing generation and revision, the import's progress, messages.
  Reply Status(uint64_t since, std::chrono::milliseconds wait);
  // The tiles of the current listing.
  Reply Pictures();
  // The state and the tiles together, for the page to carry from the start
  // ({"status": ..., "pictures": ...}).
  nlohmann::json FirstScreen();
  // Whether the first look for a camera is over (its listing read, or none
  // found): a page made before comes without the listing.
  bool FirstLookDone();
  // The picture's thumbnail (1-based index of that generation): the JPEG the
  // camera keeps (a RAW picture's or a movie's: its THM) as it came, with its
  // EXIF orientation in the header X-Orientation for the page to turn it.
  Reply Thumbnail(int64_t index, uint64_t generation);
  // The thumbnail (0-based index at of that generation) as Thumbnail gives
  // it, without waiting and without asking the camera: a reply (200 with it,
  // else why there is none) once its fetch is over, nullopt while it is still
  // to come from the thumbnails fetched ahead.
  std::optional<Reply> ReadyThumbnail(int32_t at, uint64_t generation);
  // The tiles of the current listing and its generation.
  std::vector<Tile> Tiles(uint64_t* generation);
  // Called on the camera thread after each thumbnail fetched (under the
  // desk's lock: it must not call the desk); {} for none.
  void OnThumbnail(std::function<void()> fetched);
  // The picture's copy in the destination, else the whole file fetched from
  // the camera into the view cache (a later import takes it from there).
  Reply View(int64_t index, uint64_t generation);
  // The names an import of the chosen files would give (the get pipeline's
  // dry run): {"names": [{index, path, renamed, there, failed, note}]}.
  Reply Names(const std::string& body);
  Reply StartImport(const std::string& body);
  Reply CancelImport();
  Reply Delete(const std::string& body);

 private:
  using Job = std::function<void()>;
  void bump();  // under mutex_: the state changed
  // level: "done", "info", "warning" or "error".
  void message(const std::string& text, const std::string& level);
  void watchCamera();
  void readListing();
  void runImport(std::vector<int32_t> indexes, uint64_t generation);
  // An import's steps: the get pipeline's hooks that keep the tiles and the
  // progress up to date (expected and counts outlive the run), the tiles
  // marked with each file's outcome, and the desk free again.
  struct ImportCounts {
    int started = 0;
    uint64_t startedBytes = 0;
  };
  GetHooks importHooks(GetHooks hooks, const std::vector<Tile>& expected, ImportCounts& counts);
  void followProgress(GetHooks& hooks, ImportCounts& counts);
  void markOutcomes(const Summary& summary);
  void endImport();  // takes mutex_
  void runDelete(std::vector<int32_t> indexes, uint64_t generation);
  // Under mutex_: the pictures a request that changes the card chose; false
  // with the refusal in *refused when the camera cannot take it now.
  bool chosen(const std::string& body, std::vector<int32_t>* indexes, Reply* refused) const;
  struct Thumb {
    std::string bytes;
    std::string type;
    int32_t orientation = 0;
  };
  Thumb fetchThumbnail(int32_t at, const PictureInfo& picture, int32_t preview,
                       const PictureInfo& previewPicture);
  // Downloads the picture into folder (its file named as the camera names
  // it, made safe); the path, or "" with why.
  std::string downloadInto(const PictureInfo& picture, const std::string& folder, std::string* why);
  // The whole file for the larger view, from the cache or the camera.
  std::string fetchWhole(const PictureInfo& picture, std::string* why);
  void keep(int32_t at, uint64_t generation, const Thumb& thumb);  // under mutex_
  Reply thumbReply(const Thumb& thumb) const;
  nlohmann::json statusLocked() const;
  nlohmann::json picturesLocked() const;
  bool prefetchLocked();  // queues the next thumbnail to fetch ahead, if any
  void lookedOnce();      // the first look for a camera found none

  Session& session_;
  const DeskOptions options_;
  std::unique_ptr<History> history_;  // for marking what was downloaded before
  ViewCache viewCache_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // the state's version moved
  std::condition_variable queued_;   // a job came
  std::deque<Job> jobs_;
  size_t asked_ = 0;  // the thumbnails the page asked for, at the front of jobs_
  std::atomic<bool> stop_{false};
  std::atomic<bool> cancel_{false};

  // Under mutex_.
  uint64_t version_ = 1;
  bool attached_ = false;
  std::string model_;
  uint64_t generation_ = 0;  // the listing's: a new reading of the card
  uint64_t revision_ = 0;    // the tiles' marks changed
  std::vector<Tile> tiles_;
  std::map<int32_t, Thumb> thumbnails_;  // of this generation
  std::set<int32_t> tried_;              // whose fetch is over, with or without a thumbnail
  size_t thumbnailBytes_ = 0;
  std::vector<int32_t> prefetchOrder_;  // the tiles in the grid's first order
  size_t prefetchNext_ = 0;  // the next of prefetchOrder_ whose thumbnail may be fetched ahead
  bool looked_ = false;      // the first look for a camera (and its listing) is over
  bool busy_ = false;        // an import or deletion is under way
  // The import under way, as the page shows its progress.
  struct ImportState {
    bool running = false, cancelling = false;
    int files = 0, doneFiles = 0;
    uint64_t bytes = 0, doneBytes = 0, fileBytes = 0;
    uint32_t fileSize = 0;
    double started = 0;    // seconds on the steady clock when the first file began
    int32_t current = -1;  // 1-based index of the file under way, or -1
    std::string name;
  } import_;
  struct Message {
    uint64_t id;
    std::string text;
    std::string level;
  };
  std::deque<Message> messages_;
  uint64_t nextMessage_ = 1;
  std::chrono::steady_clock::time_point lastProgress_{};

  std::function<void()> onThumbnail_;  // under mutex_

  // Camera thread only.
  int attachSeen_ = 0, removalSeen_ = 0;
};

}  // namespace zirn::host::web

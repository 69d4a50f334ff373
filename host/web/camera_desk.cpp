/*
 * Puts one camera behind a web page: HTTP threads ask for pictures, imports and deletions, and the
 * thread in Run does the camera work. Requests become jobs in a queue, and an HTTP thread that
 * needs the outcome waits on a future. The state both sides use (tiles, thumbnails, import
 * progress, messages) is guarded by mutex_, which is not held during camera transfers. A new
 * listing raises generation_, so that an index the page took from an older one is refused. Changes
 * raise version_, which wakes the page's status poll.
 */
#include "host/web/camera_desk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include "host/files/files.h"
#include "host/history/history.h"
#include "host/history/history_hooks.h"
#include "host/image/image.h"
#include "host/image/png_stream.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"
#include "host/transfer/get_pipeline.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/placement.h"
#include "host/web/stop_signal.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"

namespace zirn::host::web {
namespace {

// Bounds the sleep of an idle camera thread, and so how late a camera pulled out or attached is
// noticed.
constexpr auto kIdle = std::chrono::milliseconds(100);
// How long an HTTP thread waits for its thumbnail behind the others.
constexpr auto kThumbnailWait = std::chrono::seconds(30);
// Thumbnails kept for the page (a few KiB each; a card of thousands stays bounded).
constexpr size_t kThumbnailCache = 64u << 20;
// A copy in the destination larger than this is not sent; its thumbnail is.
constexpr long long kLargestView = 256ll << 20;
constexpr size_t kMessagesKept = 20;
// A THM is a small preview: anything larger is not fetched as one.
constexpr uint32_t kLargestPreview = 256u << 10;
// What the view cache in the state folder may hold.
constexpr uint64_t kViewCacheBudget = 512ull << 20;

// ZIRN_SERVE_TRACE=FILE: the camera thread's and the thumbnails' moments,
// appended to FILE as wall-clock milliseconds (to set beside a browser's).
void Trace(const std::string& what) {
  // Opened once, on the first call, and kept for the life of the process; without the variable
  // each later call ends at the null test.
  static FILE* file = [] {
    const char* path = std::getenv("ZIRN_SERVE_TRACE");
    return path != nullptr && *path ? std::fopen(path, "ae") : nullptr;
  }();
  if (file == nullptr) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::fprintf(file, "%lld.%03ld %s\n", static_cast<long long>(now.tv_sec), now.tv_nsec / 1000000,
               what.c_str());
  std::fflush(file);
}

Reply Json(int status, const nlohmann::json& body) {
  return {status, body.dump(), "application/json; charset=utf-8", {}};
}
Reply Refuse(int status, const std::string& why) { return Json(status, {{"error", why}}); }

std::string Plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// A file of at most limit bytes, whole; false otherwise.
bool ReadWhole(const std::string& path, uint64_t limit, std::string* bytes) {
  // The size is compared again after reading, so a file that shrank or grew in between is refused.
  const long long size = FileSize(path);
  if (size < 0 || static_cast<uint64_t>(size) > limit) return false;
  std::ifstream in(path, std::ios::binary);
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return bytes->size() == static_cast<size_t>(size);
}

// Taken from the steady clock, so elapsed times do not jump when the wall clock is set; only
// differences mean anything.
double Seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

CameraDesk::CameraDesk(Session& session, DeskOptions options)
    : session_(session),
      options_(std::move(options)),
      viewCache_(ViewCache::DefaultFolder(), kViewCacheBudget) {
  Trace("desk");
  // Only a history that is there is opened: one is made by the first import.
  if (const std::string path = DefaultHistoryPath();
      !path.empty() && std::filesystem::exists(path)) {
    // A history that does not open is not fatal: history_ stays empty, and readListing tries again
    // at the next listing.
    std::string error;
    history_ = History::Open(path, &error);
    if (!history_) message(error + "; pictures downloaded before are not marked", "warning");
  }
}

CameraDesk::~CameraDesk() = default;

// The caller holds mutex_. The number has to rise along with the wake-up, because Status goes back
// to sleep unless version_ is above the one the page already has.
void CameraDesk::bump() {
  ++version_;
  changed_.notify_all();
}

// Takes mutex_ itself, so it must be called with the lock released; callers that change state do
// so in a block that ends first.
void CameraDesk::message(const std::string& text, const std::string& level) {
  if (level == "error")
    session_.Out().Error(Printable(text));
  else
    session_.Out().Note(Printable(text));
  std::lock_guard<std::mutex> hold(mutex_);
  // Ids keep rising while old messages fall off the front, so the page can tell a new message from
  // one it has shown.
  messages_.push_back({nextMessage_++, text, level});
  while (messages_.size() > kMessagesKept) messages_.pop_front();
  bump();
}

void CameraDesk::Stop() {
  // A waiter tests stop_ while it holds mutex_. Taking the lock before notifying means the wake-up
  // cannot fall between that test and its going to sleep.
  stop_ = true;
  std::lock_guard<std::mutex> hold(mutex_);
  queued_.notify_all();
  bump();
}

// The camera thread's loop. Each pass makes sure the session is open, looks for attach and removal
// events, then runs at most one job, so events are seen between two jobs but not during one.
void CameraDesk::Run() {
  while (!stop_ && !StopRequested()) {
    if (!session_.IsOpen()) {
      // Waits a few seconds for a camera to come.
      if (session_.Open(false) != kExitOk) {
        // The first look counts as done even without a camera, so whoever asks FirstLookDone is
        // not kept waiting for one.
        lookedOnce();
        continue;
      }
      Trace("camera open");
    }
    watchCamera();
    Job job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      // Fetching ahead is considered only when the queue is empty, and adds a single job, so a
      // request from the page has at most one such job to wait for.
      if (jobs_.empty() && !prefetchLocked()) {
        queued_.wait_for(hold, kIdle, [this] { return !jobs_.empty() || stop_; });
      }
      if (jobs_.empty()) continue;
      job = TakeJob(&jobs_, &asked_);
    }
    // Run with mutex_ released: jobs lock it themselves, and the HTTP threads must get their
    // answers while the camera works.
    job();
  }
  // The loop may have ended on StopRequested alone; this sets stop_ and wakes the waiting polls in
  // that case too.
  Stop();
  // Jobs never run: their HTTP threads get a broken promise and answer 503.
  std::lock_guard<std::mutex> hold(mutex_);
  jobs_.clear();
  asked_ = 0;
}

// Queues one thumbnail to fetch ahead and returns whether it did. The caller holds mutex_.
bool CameraDesk::prefetchLocked() {
  // With nothing asked, the next thumbnail of the card is fetched ahead, in
  // the order of the grid, while the cache has room: the page finds the first
  // screen (and what it scrolls to next) ready.
  if (!attached_ || busy_) return false;
  // A picture is worth fetching when the camera has a thumbnail for it or a THM stands in for one,
  // and the cache does not hold it yet.
  auto wanted = [this](int32_t at) {
    return (HasThumbnail(tiles_[at].picture) || PreviewFile(tiles_, at) >= 0) &&
           thumbnails_.count(at) == 0;
  };
  // The cursor only moves forward within a listing; readListing sets it back to the start.
  while (prefetchNext_ < prefetchOrder_.size() && !wanted(prefetchOrder_[prefetchNext_]))
    ++prefetchNext_;
  if (prefetchNext_ >= prefetchOrder_.size() || thumbnailBytes_ >= kThumbnailCache) return false;
  // Moved on before the fetch, so a picture that gives no thumbnail is tried ahead once and cannot
  // hold up those after it.
  const int32_t at = prefetchOrder_[prefetchNext_++];
  // The job gets copies, because it fetches without mutex_ and could not read tiles_ there.
  const PictureInfo picture = tiles_[at].picture;
  const int32_t preview = PreviewFile(tiles_, at);
  const PictureInfo previewPicture = preview >= 0 ? tiles_[preview].picture : PictureInfo{};
  const uint64_t generation = generation_;
  jobs_.push_back([this, at, picture, preview, previewPicture, generation] {
    {
      // The page may have asked for it first, and had it fetched.
      std::lock_guard<std::mutex> again(mutex_);
      if (generation != generation_ || thumbnails_.count(at) != 0) return;
    }
    // fetchThumbnail locks mutex_ to store the picture's details, so the lock has to be free here
    // and is taken again for keep.
    Thumb thumb = fetchThumbnail(at, picture, preview, previewPicture);
    std::lock_guard<std::mutex> again(mutex_);
    keep(at, generation, thumb);
  });
  return true;
}

void CameraDesk::OnThumbnail(std::function<void()> fetched) {
  // The callback is later run by keep with mutex_ held, so it must not call back into a desk
  // method that takes the lock.
  std::lock_guard<std::mutex> hold(mutex_);
  onThumbnail_ = std::move(fetched);
}

// Stores a fetched thumbnail if it belongs to the present listing and fits the cache. The caller
// holds mutex_.
void CameraDesk::keep(int32_t at, uint64_t generation, const Thumb& thumb) {
  // Marked even when nothing came, which is how ReadyThumbnail tells a picture without a thumbnail
  // from one not fetched yet.
  if (generation == generation_) tried_.insert(at);
  // Called before the thumbnail is stored, but a thread it wakes cannot read the cache until the
  // caller releases mutex_, and by then the entry is in.
  if (onThumbnail_) onThumbnail_();
  if (thumb.bytes.empty() || generation != generation_ || thumbnails_.count(at) != 0 ||
      thumbnailBytes_ + thumb.bytes.size() > kThumbnailCache)
    return;
  thumbnailBytes_ += thumb.bytes.size();
  thumbnails_[at] = thumb;
}

void CameraDesk::watchCamera() {
  // Counted from the plug-in's load: the first attach is seen as any later one.
  CameraEvents::Counts now;
  session_.Events().Read(&now);
  // The event counts are compared with the last ones acted on, so several events between two looks
  // are handled as one.
  const int removals = now.removals;
  const int attaches = now.attaches;
  // Removal comes before attach: if the camera was pulled out and put back between two looks,
  // attached_ ends true and the card is listed anew.
  if (removals > removalSeen_) {
    removalSeen_ = removals;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      attached_ = false;
      bump();
    }
    message("The camera was pulled out.", "warning");
  }
  if (attaches > attachSeen_) {
    attachSeen_ = attaches;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      attached_ = true;
      model_ = session_.Model();
      bump();
    }
    message("Camera attached: " + Printable(session_.Model()) + ".", "info");
    readListing();
  }
}

// Reads the card and replaces the whole tile list. The slow part, camera and history, works on a
// local vector without mutex_; the page sees the old list until the new one is complete.
void CameraDesk::readListing() {
  std::vector<PictureInfo> pictures;
  const int status = session_.ReadListing(&pictures);
  Trace("listing read: " + std::to_string(pictures.size()));
  std::vector<Tile> tiles;
  // Tried again here because the history may have been made by an import since the desk started.
  if (const std::string path = DefaultHistoryPath();
      !history_ && !path.empty() && std::filesystem::exists(path)) {
    std::string error;
    history_ = History::Open(path, &error);
  }
  for (PictureInfo& p : pictures) {
    Tile tile;
    tile.picture = std::move(p);
    if (history_) {
      std::string error;
      tile.known = history_->Contains(PictureIdentity{session_.Model(), tile.picture.name,
                                                      tile.picture.size, tile.picture.dateText},
                                      &error);
    }
    // A copy under the camera's name (without a name template, the pipeline's
    // first choice) of the listed size counts as imported.
    if (options_.get.nameTemplate.empty())
      tile.importedPath =
          CopyInDestination(options_.destination, options_.get.folders, tile.picture);
    tiles.push_back(std::move(tile));
  }
  // Done before the tiles are published, so that no request sees them ungrouped.
  GroupItems(&tiles);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    tiles_ = std::move(tiles);
    // Raised in the same locked step as the new tiles. Thumbnails are cached by position, and a
    // position may now mean another picture, so the caches are emptied with it.
    ++generation_;
    thumbnails_.clear();
    tried_.clear();
    thumbnailBytes_ = 0;
    prefetchOrder_ = GridOrder(tiles_);
    prefetchNext_ = 0;
    looked_ = true;
    bump();
  }
  Trace("tiles ready");
  // A failed read still publishes whatever tiles came, perhaps none, and then says so.
  if (status != kExitOk) message("The camera's list of files could not be read.", "error");
}

// The caller holds mutex_, so the figures all belong to one moment. The elapsed time stays 0 until
// the first file of an import has started.
nlohmann::json CameraDesk::statusLocked() const {
  nlohmann::json messages = nlohmann::json::array();
  for (const Message& m : messages_)
    messages.push_back(
        {{"id", m.id}, {"text", m.text}, {"level", m.level}, {"error", m.level == "error"}});
  return {{"version", version_},
          {"camera", {{"attached", attached_}, {"model", Printable(model_)}}},
          {"generation", generation_},
          {"revision", revision_},
          {"busy", busy_},
          {"destination", options_.destination},
          {"settings",
           {{"folders", options_.get.folders},
            {"name", options_.get.nameTemplate},
            {"backup", options_.get.backupDir},
            {"verify", options_.get.verify}}},
          {"import",
           {{"running", import_.running},
            {"cancelling", import_.cancelling},
            {"files", import_.files},
            {"doneFiles", import_.doneFiles},
            {"bytes", import_.bytes},
            {"doneBytes", import_.doneBytes},
            {"fileBytes", import_.fileBytes},
            {"fileSize", import_.fileSize},
            {"current", import_.current},
            {"elapsed", import_.running && import_.started > 0 ? Seconds() - import_.started : 0.0},
            {"name", Printable(import_.name)}}},
          {"messages", messages}};
}

// A long poll: with version_ at 7, a page that sends since=6 is answered at once, and one that
// sends 7 waits for the next bump, for Stop or for the end of `wait`. The full status is sent in
// each case.
Reply CameraDesk::Status(uint64_t since, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, wait, [&] { return version_ > since || stop_; });
  return Json(200, statusLocked());
}

// The caller holds mutex_. The generation changes with a new listing, the revision when an import
// changes the marks on the same tiles.
nlohmann::json CameraDesk::picturesLocked() const {
  nlohmann::json tiles = nlohmann::json::array();
  for (size_t i = 0; i < tiles_.size(); ++i) tiles.push_back(TileJson(tiles_, i));
  return {{"generation", generation_}, {"revision", revision_}, {"pictures", std::move(tiles)}};
}

Reply CameraDesk::Pictures() {
  std::lock_guard<std::mutex> hold(mutex_);
  return Json(200, picturesLocked());
}

void CameraDesk::lookedOnce() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Without this test each failed attempt to open a camera would raise version_ and wake every
  // poll for nothing.
  if (looked_) return;
  looked_ = true;
  bump();
}

bool CameraDesk::FirstLookDone() {
  std::lock_guard<std::mutex> hold(mutex_);
  return looked_;
}

nlohmann::json CameraDesk::FirstScreen() {
  Trace("page made");
  // One lock covers both parts, so the status and the pictures carry the same generation.
  std::lock_guard<std::mutex> hold(mutex_);
  return {{"status", statusLocked()}, {"pictures", picturesLocked()}};
}

// Does the camera work for one thumbnail and is called from jobs with mutex_ released. Empty bytes
// mean that none could be had; the callers test for that rather than for an error.
CameraDesk::Thumb CameraDesk::fetchThumbnail(int32_t at, const PictureInfo& picture,
                                             int32_t preview, const PictureInfo& previewPicture) {
  Thumb thumb;
  if (preview >= 0) {
    // A RAW picture's or a movie's preview is its THM, a small JPEG file.
    std::string why;
    // A file over kLargestPreview leaves the path empty and so gives no thumbnail; it is not
    // downloaded at all.
    const std::string path =
        previewPicture.size <= kLargestPreview ? fetchWhole(previewPicture, &why) : "";
    if (!path.empty() && ReadWhole(path, kLargestPreview, &thumb.bytes)) thumb.type = "image/jpeg";
    Trace("fetched " + std::to_string(at + 1));
    return thumb;
  }
  // The session must have the picture selected before FetchThumbnail, which takes no picture of
  // its own.
  if (!session_.SelectListed(picture)) return thumb;
  if (std::unique_ptr<BBitmap> bitmap = session_.FetchThumbnail()) {
    // The thumbnail's scan has told the plug-in the picture's orientation:
    // the page turns the picture upright.
    PictureInfo details = picture;
    session_.ReadDetails(&details);
    thumb.orientation = details.orientation;
    if (bitmap->SourceData() != nullptr && bitmap->SourceLength() > 0) {
      // The camera's JPEG as it came.
      thumb.bytes.assign(reinterpret_cast<const char*>(bitmap->SourceData()),
                         bitmap->SourceLength());
      thumb.type = "image/jpeg";
    } else {
      std::vector<uint8_t> png;
      // Without the camera's own JPEG bytes, the decoded bitmap is encoded as PNG, a format the
      // browser can show.
      if (EncodePng(Image::FromBitmap(*bitmap), &png)) {
        thumb.bytes.assign(png.begin(), png.end());
        thumb.type = "image/png";
      }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // No generation is passed in here, so the bounds and the name are checked before details are
    // written to the tile at this position.
    if (static_cast<size_t>(at) < tiles_.size() && tiles_[at].picture.name == picture.name) {
      tiles_[at].picture.orientation = details.orientation;
      tiles_[at].picture.width = details.width;
      tiles_[at].picture.height = details.height;
      tiles_[at].picture.scanned = details.scanned;
    }
  }
  Trace("fetched " + std::to_string(picture.index + 1));
  return thumb;
}

Reply CameraDesk::thumbReply(const Thumb& thumb) const {
  Reply reply{200, thumb.bytes, thumb.type, {}};
  reply.headers.push_back({"X-Orientation", std::to_string(thumb.orientation)});
  return reply;
}

// Downloads one file and leaves it in `folder` under a ".part-" name, returning that path, or ""
// with the reason in *why. The caller then owns the part file and has to rename or remove it.
std::string CameraDesk::downloadInto(const PictureInfo& picture, const std::string& folder,
                                     std::string* why) {
  // The name comes from the camera and is joined to a path below; a slash or ".." would lead out
  // of the staging folder.
  if (picture.name.empty() || picture.name == "." || picture.name == ".." ||
      picture.name.find('/') != std::string::npos) {
    *why = "the camera gave a name that cannot be a file name";
    return "";
  }
  if (int e = MakeFolders(folder); e != 0) {
    *why = "cannot make " + Printable(folder) + ": " + std::strerror(e);
    return "";
  }
  // Staged inside the target folder, because rename works only within one file system.
  StagingFolder staging;
  if (int e = staging.Make(folder); e != 0) {
    *why = "cannot write in " + Printable(folder) + ": " + std::strerror(e);
    return "";
  }
  if (!session_.SelectListed(picture)) {
    *why = "the card has changed";
    return "";
  }
  // As the get pipeline does: the thumbnail's scan first gives the file's
  // attributes their width, height and flash (an import may take this copy).
  if (picture.kind == PictureKind::kJpeg) session_.FetchThumbnail();
  const int32_t status = session_.DownloadInto(folder, staging.Name());
  const std::string staged = staging.Path() + "/" + picture.name;
  const std::string target = folder + "/.part-" + ViewCache::KeyOf(session_.Model(), picture);
  // The order matters: the file is renamed only after the camera reported success and the size
  // matches the listing, so a cut-off download never gets the part name.
  if (status != 0 || FileSize(staged) != static_cast<long long>(picture.size) ||
      rename(staged.c_str(), target.c_str()) != 0) {
    *why = status != 0 ? "the camera did not send it" : "the camera sent less than it listed";
    return "";
  }
  return target;
}

// Gives the path of a complete copy in the view cache, downloading it on a miss. It uses the
// session, so it belongs in a job on the camera thread.
std::string CameraDesk::fetchWhole(const PictureInfo& picture, std::string* why) {
  const std::string model = session_.Model();
  if (!viewCache_.Usable()) {
    *why = "there is no state folder to keep it in (HOME is not set)";
    return "";
  }
  if (std::string hit = viewCache_.Find(model, picture); !hit.empty()) return hit;
  const std::string part = downloadInto(picture, viewCache_.Folder(), why);
  if (part.empty()) return "";
  const std::string path = viewCache_.PathOf(model, picture);
  // The cache's final name appears only through this rename, so a file found under that name was
  // downloaded whole.
  if (rename(part.c_str(), path.c_str()) != 0) {
    *why = std::string("cannot keep it: ") + std::strerror(errno);
    unlink(part.c_str());
    return "";
  }
  viewCache_.Trim(path);
  return path;
}

Reply CameraDesk::Thumbnail(int64_t index, uint64_t generation) {
  std::shared_ptr<std::promise<Thumb>> promise;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // The page counts from 1 and tiles_ from 0: index 1 is tile 0, and with 20 tiles index 20 is
    // the last one allowed.
    if (generation != generation_ || index < 1 || index > static_cast<int64_t>(tiles_.size()))
      return Refuse(404, "no such picture");
    const size_t at = static_cast<size_t>(index - 1);
    const Tile& tile = tiles_[at];
    const int32_t preview = PreviewFile(tiles_, at);
    if (!HasThumbnail(tile.picture) && preview < 0)
      return Refuse(404, "the camera keeps no thumbnail for it");
    Trace("asked " + std::to_string(index));
    // Looked up before the camera's state, so a thumbnail already fetched is served even while an
    // import runs.
    if (auto it = thumbnails_.find(static_cast<int32_t>(at)); it != thumbnails_.end())
      return thumbReply(it->second);
    if (!attached_) return Refuse(503, "no camera");
    if (busy_) return Refuse(503, "the camera is busy");
    promise = std::make_shared<std::promise<Thumb>>();
    const PictureInfo picture = tile.picture;
    const PictureInfo previewPicture = preview >= 0 ? tiles_[preview].picture : PictureInfo{};
    Job job = [this, promise, at, picture, preview, previewPicture, generation] {
      const int32_t i = static_cast<int32_t>(at);
      {
        std::lock_guard<std::mutex> again(mutex_);
        // Another job may have fetched the same thumbnail while this one stood in the queue; the
        // camera is then not asked twice.
        if (auto it = thumbnails_.find(i); it != thumbnails_.end() && generation == generation_)
          return promise->set_value(it->second);
      }
      Thumb thumb = fetchThumbnail(i, picture, preview, previewPicture);
      {
        std::lock_guard<std::mutex> again(mutex_);
        // Stored before the promise is set, so the next request for it finds it in the cache. One
        // that does not fit the cache still reaches this caller through the promise.
        keep(i, generation, thumb);
      }
      promise->set_value(std::move(thumb));
    };
    // Asked for by the page: before anything fetched ahead or started since,
    // and after what the page asked before.
    QueueAsked(&jobs_, &asked_, std::move(job));
    queued_.notify_one();
  }
  std::future<Thumb> future = promise->get_future();
  promise.reset();  // the job holds the only one: dropped unrun, the future breaks
  // mutex_ was released with the block above; holding it here would keep the camera thread from
  // taking the job. After a timeout the job still runs, and its thumbnail may be in the cache for
  // the next request.
  if (future.wait_for(kThumbnailWait) != std::future_status::ready)
    return Refuse(503, "the camera is busy");
  try {
    Thumb thumb = future.get();
    if (thumb.bytes.empty()) return Refuse(404, "the camera gave no thumbnail");
    return thumbReply(thumb);
  } catch (const std::future_error&) {
    return Refuse(503, "the server is stopping");
  }
}

// Answers without waiting: a reply when the matter is settled, nullopt when the thumbnail may
// still come. Here `at` counts from 0, unlike the index given to Thumbnail.
std::optional<Reply> CameraDesk::ReadyThumbnail(int32_t at, uint64_t generation) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (generation != generation_ || at < 0 || static_cast<size_t>(at) >= tiles_.size())
    return Refuse(404, "no such picture");
  if (auto it = thumbnails_.find(at); it != thumbnails_.end()) return thumbReply(it->second);
  if (!HasThumbnail(tiles_[at].picture) && PreviewFile(tiles_, at) < 0)
    return Refuse(404, "the camera keeps no thumbnail for it");
  if (tried_.count(at) != 0) return Refuse(404, "the camera gave no thumbnail");
  // Nothing is fetched ahead without a camera or while it is busy.
  if (!attached_ || busy_) return Refuse(503, "the camera is busy");
  return std::nullopt;
}

// The list is copied together with its generation under one lock, so the caller can use both
// without it.
std::vector<Tile> CameraDesk::Tiles(uint64_t* generation) {
  std::lock_guard<std::mutex> hold(mutex_);
  *generation = generation_;
  return tiles_;
}

// Shows the whole picture, from the imported copy if there is one and otherwise through the view
// cache. The file is read without mutex_, so a large one does not stall the other threads.
Reply CameraDesk::View(int64_t index, uint64_t generation) {
  std::string path, type;
  PictureInfo picture;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (generation != generation_ || index < 1 || index > static_cast<int64_t>(tiles_.size()))
      return Refuse(404, "no such picture");
    const Tile& tile = tiles_[index - 1];
    path = tile.importedPath;
    type = ViewType(tile.picture);
    picture = tile.picture;
  }
  if (type.empty()) return Refuse(404, "the browser cannot show a file of this kind");
  if (picture.size > kLargestView) return Refuse(413, "the file is too large to show");
  std::string bytes;
  // The size must equal the listed one: a copy since edited, cut short or removed is passed over
  // and the camera is asked instead.
  if (!path.empty() && ReadWhole(path, picture.size, &bytes) && bytes.size() == picture.size)
    return {200, std::move(bytes), type, {{"X-Source", "imported"}}};
  auto promise = std::make_shared<std::promise<std::string>>();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!attached_) return Refuse(503, "no camera");
    if (busy_) return Refuse(503, "the camera is busy");
    Job job = [this, promise, picture] {
      std::string why;
      std::string got = fetchWhole(picture, &why);
      // One string carries both outcomes: a leading "!" marks a reason, anything else is the path
      // of the copy.
      promise->set_value(got.empty() ? "!" + why : got);
    };
    QueueAsked(&jobs_, &asked_, std::move(job));
    queued_.notify_one();
  }
  std::future<std::string> future = promise->get_future();
  promise.reset();
  // A whole picture at the camera's pace: a few seconds for a large one.
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
    return Refuse(503, "the camera is busy");
  try {
    const std::string got = future.get();
    if (!got.empty() && got[0] == '!') return Refuse(502, got.substr(1));
    if (!ReadWhole(got, picture.size, &bytes)) return Refuse(502, "the copy could not be read");
    return {200, std::move(bytes), type, {{"X-Source", "camera"}}};
  } catch (const std::future_error&) {
    return Refuse(503, "the server is stopping");
  }
}

// Tells which names an import of the chosen pictures would give, by running the get pipeline as a
// dry run with the same options.
Reply CameraDesk::Names(const std::string& body) {
  std::vector<int32_t> indexes;
  auto promise = std::make_shared<std::promise<Reply>>();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Reply refused; !chosen(body, &indexes, &refused)) return refused;
    // Followers are added just as StartImport adds them; otherwise the names shown would not cover
    // the same files.
    indexes = WholeItems(tiles_, indexes);
    const uint64_t generation = generation_;
    Job job = [this, promise, indexes, generation] {
      GetOptions get = options_.get;
      get.selection = SelectionWords(indexes);
      get.outputDir = options_.destination;
      get.dryRun = true;
      Summary summary;
      GetHooks hooks;
      RunGet(session_, get, hooks, &summary);
      nlohmann::json names = nlohmann::json::array();
      for (const PictureOutcome& o : summary.outcomes)
        names.push_back(NameJson(o, options_.destination));
      promise->set_value(Json(200, {{"generation", generation}, {"names", names}}));
    };
    QueueAsked(&jobs_, &asked_, std::move(job));
    queued_.notify_one();
  }
  std::future<Reply> future = promise->get_future();
  promise.reset();
  if (future.wait_for(kThumbnailWait) != std::future_status::ready)
    return Refuse(503, "the camera is busy");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return Refuse(503, "the server is stopping");
  }
}

// The common gate for requests that name pictures. The caller holds mutex_; *refused is written
// only when the result is false.
bool CameraDesk::chosen(const std::string& body, std::vector<int32_t>* indexes,
                        Reply* refused) const {
  std::string why;
  if (busy_)
    why = "an import or deletion is under way";
  else if (!attached_)
    why = "no camera is attached";
  else if (ParseChoice(body, generation_, tiles_.size(), indexes, &why))
    return true;
  *refused = Refuse(409, why);
  return false;
}

Reply CameraDesk::StartImport(const std::string& body) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<int32_t> indexes;
  if (Reply refused; !chosen(body, &indexes, &refused)) return refused;
  indexes = WholeItems(tiles_, indexes);
  // Set under the same lock as the test in chosen, so two requests cannot both start. From here
  // until endImport, further thumbnails, views and deletions are refused.
  busy_ = true;
  // Cleared so that the cancelling of an earlier import does not stop this one.
  cancel_ = false;
  import_ = {};
  import_.running = true;
  import_.files = static_cast<int>(indexes.size());
  // Summed after WholeItems, so the total includes the sidecars and memos that come along.
  for (int32_t i : indexes) import_.bytes += tiles_[i].picture.size;
  const uint64_t generation = generation_;
  jobs_.push_back([this, indexes, generation] { runImport(indexes, generation); });
  queued_.notify_one();
  bump();
  return Json(202, {{"files", indexes.size()}});
}

Reply CameraDesk::CancelImport() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!import_.running) return Refuse(409, "no import is under way");
  // Only asks: the pipeline sees it through hooks.stop, and the desk stays busy until runImport
  // reaches endImport.
  cancel_ = true;
  import_.cancelling = true;
  bump();
  return Json(202, {{"cancelling", true}});
}

void CameraDesk::runImport(std::vector<int32_t> indexes, uint64_t generation) {
  std::vector<Tile> expected;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // If the card was listed again while the job waited, `expected` stays empty and nothing is
    // imported, since the indexes no longer stand for what the user chose.
    if (generation == generation_) expected = tiles_;
  }
  if (expected.empty()) {
    endImport();
    return message("The card has changed since the page showed it; nothing was imported.", "error");
  }
  GetOptions get = options_.get;
  get.selection = SelectionWords(indexes);
  get.outputDir = options_.destination;
  GetHistory history;
  history.Open(session_, false);
  ImportCounts counts;
  // The hooks refer to `expected` and `counts` by reference, so both must live until RunGet
  // returns.
  const GetHooks hooks = importHooks(history.Hooks(session_), expected, counts);
  Summary summary;
  const int status = RunGet(session_, get, hooks, &summary);
  // Placed before endImport, whose bump tells the page to look again; the marks are then there to
  // be read.
  markOutcomes(summary);
  const ImportReport report =
      DescribeImport(summary, status, static_cast<int>(indexes.size()), options_.destination,
                     options_.get.verify, !options_.get.backupDir.empty());
  endImport();
  message(report.text, report.level);
  // An interrupt that stopped the pipeline also ends Run's loop, rather than just this import.
  if (InterruptGuard::Requested()) stop_ = true;
}

GetHooks CameraDesk::importHooks(GetHooks hooks, const std::vector<Tile>& expected,
                                 ImportCounts& counts) {
  // The pipeline reads the listing again: a picture that is not the one the
  // page showed at its index (another card went in meanwhile) is not fetched.
  hooks.skip = [&expected](const PictureInfo& p) {
    // An index outside the list the page showed is skipped as well, since there is nothing to
    // compare it with.
    if (p.index < 0 || static_cast<size_t>(p.index) >= expected.size()) return true;
    const PictureInfo& shown = expected[p.index].picture;
    return shown.name != p.name || shown.size != p.size || shown.dateText != p.dateText;
  };
  hooks.skipWhy = "the card changed";
  // Kept because the next line replaces the history's own hook; the new one calls it first, before
  // taking mutex_, so writing the record does not hold up the page.
  auto recordPlaced = hooks.placed;
  hooks.placed = [this, recordPlaced](const PictureInfo& p, const std::string& path) {
    if (recordPlaced) recordPlaced(p, path);
    std::lock_guard<std::mutex> hold(mutex_);
    // The cast turns a negative index into a very large number, so this one test covers both ends.
    if (static_cast<size_t>(p.index) < tiles_.size()) {
      tiles_[p.index].importedPath = path;
      tiles_[p.index].known = true;
      tiles_[p.index].note.clear();
    }
    ++revision_;
    bump();
  };
  followProgress(hooks, counts);
  // Three ways to stop: the page's cancel, the desk's Stop, and a stop signal to the process.
  hooks.stop = [this] { return cancel_ || stop_ || StopRequested(); };
  // What the larger view fetched is not read from the camera again.
  const std::string model = session_.Model();
  hooks.fromCopy = [this, model](const PictureInfo& p, const std::string& staged) {
    // The rename moves the copy out of the view cache instead of duplicating it. If it fails, as
    // it does across file systems, the result is false and the cached copy stays.
    const std::string kept = viewCache_.Find(model, p);
    return !kept.empty() && rename(kept.c_str(), staged.c_str()) == 0;
  };
  return hooks;
}

void CameraDesk::followProgress(GetHooks& hooks, ImportCounts& counts) {
  // The files in the order the pipeline takes them (a sidecar after its
  // main file): the whole import's progress counts what has started.
  hooks.starting = [this, &counts](const PictureInfo& p) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (import_.started == 0) import_.started = Seconds();
    // "Done" is what started before this file: with files of 3 MB and 4 MB and counts from zero,
    // the second start sets doneFiles to 1 and doneBytes to 3 MB. The current file's share is in
    // fileBytes.
    import_.doneFiles = counts.started++;
    import_.doneBytes = counts.startedBytes;
    counts.startedBytes += p.size;
    import_.current = p.index + 1;
    import_.name = p.name;
    import_.fileBytes = 0;
    import_.fileSize = p.size;
    bump();
  };
  hooks.fileBytes = [this](uint64_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Stored on each call, even when the wake-up below is held back, so any status sent meanwhile
    // has the latest figure.
    import_.fileBytes = bytes;
    // The page's poll is woken ten times a second at most.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress_ >= std::chrono::milliseconds(100)) {
      lastProgress_ = now;
      bump();
    }
  };
}

// Puts the result of the run on the tiles. It does not bump; the caller's endImport does.
void CameraDesk::markOutcomes(const Summary& summary) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const PictureOutcome& o : summary.outcomes) {
    if (static_cast<size_t>(o.picture.index) >= tiles_.size()) continue;
    Tile& tile = tiles_[o.picture.index];
    switch (o.result) {
      // The placed hook marked these when the file arrived.
      case PictureOutcome::kPlaced:
        break;
      case PictureOutcome::kSkippedSame:
        tile.importedPath = o.path;
        tile.known = true;
        tile.note.clear();
        break;
      case PictureOutcome::kSkippedByCaller:
        tile.note = "not imported: the card changed";
        break;
      default:
        tile.note = "not imported: " + o.detail;
    }
  }
}

// Each way out of runImport passes here, or busy_ would stay set and the page would be refused
// from then on. The file and byte totals are left for the page to show until the next import
// clears them.
void CameraDesk::endImport() {
  std::lock_guard<std::mutex> hold(mutex_);
  busy_ = false;
  import_.running = false;
  import_.cancelling = false;
  import_.current = -1;
  ++revision_;
  bump();
}

Reply CameraDesk::Delete(const std::string& body) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<int32_t> indexes;
  if (Reply refused; !chosen(body, &indexes, &refused)) return refused;
  // A picture goes with its THM and sound memo; the page counted them too.
  indexes = WholeItems(tiles_, indexes);
  // The page asked the user, and says how many were agreed to.
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  // Compared with the count after WholeItems: one RAW picture with its THM needs a confirmed count
  // of 2. A page that counted differently deletes nothing.
  if (!request.contains("confirmed") || !request["confirmed"].is_number_integer() ||
      request["confirmed"].get<int64_t>() != static_cast<int64_t>(indexes.size()))
    return Refuse(400, "a deletion needs the user's confirmation of its count");
  busy_ = true;
  const uint64_t generation = generation_;
  jobs_.push_back([this, indexes, generation] { runDelete(indexes, generation); });
  queued_.notify_one();
  bump();
  return Json(202, {{"files", indexes.size()}});
}

void CameraDesk::runDelete(std::vector<int32_t> indexes, uint64_t generation) {
  std::vector<PictureInfo> chosen;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // With an outdated generation nothing is collected, so the loop below deletes nothing and the
    // page is told that the card has changed.
    if (generation == generation_)
      for (int32_t i : indexes) chosen.push_back(tiles_[i].picture);
  }
  int deleted = 0, failed = 0;
  // From the last: a deletion never moves the pictures still to go.
  for (auto p = chosen.rbegin(); p != chosen.rend(); ++p) {
    // A failure is counted and the rest still go on.
    if (session_.DeleteListed(*p))
      ++deleted;
    else
      ++failed;
  }
  // The list is read again while busy_ is still set, so the next request accepted already meets
  // the new tiles and the new generation.
  readListing();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    busy_ = false;
    bump();
  }
  if (chosen.empty())
    return message("The card has changed since the page showed it; nothing was deleted.", "error");
  std::string text = Plural(deleted, "picture") + " deleted from the camera";
  if (failed > 0) text += "; " + std::to_string(failed) + " could not be deleted";
  // Even a complete deletion is reported as a warning; "error" is kept for when some pictures are
  // still on the card.
  message(text + ".", failed > 0 ? "error" : "warning");
}

}  // namespace zirn::host::web

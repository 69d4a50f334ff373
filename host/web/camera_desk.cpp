#include "host/web/camera_desk.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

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

namespace zirn::host::web {
namespace {

constexpr char kAttached[] = "USB Roster: Camera initialized";
constexpr auto kIdle = std::chrono::milliseconds(100);
// How long an HTTP thread waits for its thumbnail behind the others.
constexpr auto kThumbnailWait = std::chrono::seconds(30);
// Thumbnails kept for the page (a few KiB each; a card of thousands stays bounded).
constexpr size_t kThumbnailCache = 64u << 20;
// A copy in the destination larger than this is not sent; its thumbnail is.
constexpr long long kLargestView = 256ll << 20;
constexpr size_t kMessagesKept = 20;

// ZIRN_SERVE_TRACE=FILE: the camera thread's and the thumbnails' moments,
// appended to FILE as wall-clock milliseconds (to set beside a browser's).
void Trace(const std::string& what) {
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

Reply Json(int status, const nlohmann::json& body) { return {status, body.dump(), "application/json; charset=utf-8"}; }
Reply Refuse(int status, const std::string& why) { return Json(status, {{"error", why}}); }

std::string Plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

CameraDesk::CameraDesk(Session& session, DeskOptions options)
    : session_(session), options_(std::move(options)) {
  // Counted from the start: the first attach is seen as any later one.
  session_.Log().Count(kAttached);
  Trace("desk");
  // Only a history that is there is opened: one is made by the first import.
  if (const std::string path = DefaultHistoryPath(); !path.empty() && std::filesystem::exists(path)) {
    std::string error;
    history_ = History::Open(path, &error);
    if (!history_) message(error + "; pictures downloaded before are not marked", true);
  }
}

CameraDesk::~CameraDesk() = default;

void CameraDesk::bump() {
  ++version_;
  changed_.notify_all();
}

void CameraDesk::message(const std::string& text, bool error) {
  if (error) session_.Out().Error(Printable(text));
  else session_.Out().Note(Printable(text));
  std::lock_guard<std::mutex> hold(mutex_);
  messages_.push_back({nextMessage_++, text, error});
  while (messages_.size() > kMessagesKept) messages_.pop_front();
  bump();
}

void CameraDesk::Stop() {
  stop_ = true;
  std::lock_guard<std::mutex> hold(mutex_);
  queued_.notify_all();
  bump();
}

void CameraDesk::Run() {
  while (!stop_ && !StopRequested()) {
    if (!session_.IsOpen()) {
      // Waits a few seconds for a camera to come.
      if (session_.Open(false) != kExitOk) continue;
      Trace("camera open");
    }
    watchCamera();
    Job job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (jobs_.empty() && !prefetchLocked()) {
        queued_.wait_for(hold, kIdle, [this] { return !jobs_.empty() || stop_; });
      }
      if (jobs_.empty()) continue;
      job = TakeJob(&jobs_, &asked_);
    }
    job();
  }
  Stop();
  // Jobs never run: their HTTP threads get a broken promise and answer 503.
  std::lock_guard<std::mutex> hold(mutex_);
  jobs_.clear();
  asked_ = 0;
}

bool CameraDesk::prefetchLocked() {
  // With nothing asked, the next thumbnail of the card is fetched ahead, in
  // the order of the grid, while the cache has room: the page finds the first
  // screen (and what it scrolls to next) ready.
  if (!attached_ || busy_) return false;
  while (prefetchNext_ < tiles_.size() &&
         (!HasThumbnail(tiles_[prefetchNext_].picture) || thumbnails_.count(prefetchNext_) != 0))
    ++prefetchNext_;
  if (prefetchNext_ >= tiles_.size() || thumbnailBytes_ >= kThumbnailCache) return false;
  const int32_t at = static_cast<int32_t>(prefetchNext_++);
  const PictureInfo picture = tiles_[at].picture;
  const uint64_t generation = generation_;
  jobs_.push_back([this, at, picture, generation] {
    {
      // The page may have asked for it first, and had it fetched.
      std::lock_guard<std::mutex> again(mutex_);
      if (generation != generation_ || thumbnails_.count(at) != 0) return;
    }
    std::vector<uint8_t> png = fetchThumbnail(picture);
    std::lock_guard<std::mutex> again(mutex_);
    if (!png.empty() && generation == generation_ && thumbnails_.count(at) == 0 &&
        thumbnailBytes_ + png.size() <= kThumbnailCache) {
      thumbnailBytes_ += png.size();
      thumbnails_[at] = std::move(png);
    }
  });
  return true;
}

void CameraDesk::watchCamera() {
  session_.Log().Sync();
  const int removals = session_.Log().CountOf(Session::kCameraRemoved);
  const int attaches = session_.Log().CountOf(kAttached);
  if (removals > removalSeen_) {
    removalSeen_ = removals;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      attached_ = false;
      bump();
    }
    message("The camera was pulled out.", false);
  }
  if (attaches > attachSeen_) {
    attachSeen_ = attaches;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      attached_ = true;
      model_ = session_.Model();
      bump();
    }
    message("Camera attached: " + Printable(session_.Model()) + ".", false);
    readListing();
  }
}

void CameraDesk::readListing() {
  std::vector<PictureInfo> pictures;
  const int status = session_.ReadListing(&pictures);
  Trace("listing read: " + std::to_string(pictures.size()));
  std::vector<Tile> tiles;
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
      tile.known = history_->Contains(
          PictureIdentity{session_.Model(), tile.picture.name, tile.picture.size,
                          tile.picture.dateText},
          &error);
    }
    // A copy under the camera's name (without a name template, the pipeline's
    // first choice) of the listed size counts as imported.
    if (options_.get.nameTemplate.empty())
      tile.importedPath = CopyInDestination(options_.destination, options_.get.folders, tile.picture);
    tiles.push_back(std::move(tile));
  }
  {
    std::lock_guard<std::mutex> hold(mutex_);
    tiles_ = std::move(tiles);
    ++generation_;
    thumbnails_.clear();
    thumbnailBytes_ = 0;
    prefetchNext_ = 0;
    bump();
  }
  Trace("tiles ready");
  if (status != kExitOk) message("The camera's listing could not be read.", true);
}

nlohmann::json CameraDesk::statusLocked() const {
  nlohmann::json messages = nlohmann::json::array();
  for (const Message& m : messages_)
    messages.push_back({{"id", m.id}, {"text", m.text}, {"error", m.error}});
  return {{"version", version_},
          {"camera", {{"attached", attached_}, {"model", Printable(model_)}}},
          {"generation", generation_},
          {"revision", revision_},
          {"busy", busy_},
          {"destination", options_.destination},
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
            {"name", Printable(import_.name)}}},
          {"messages", messages}};
}

Reply CameraDesk::Status(uint64_t since, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait_for(hold, wait, [&] { return version_ > since || stop_; });
  return Json(200, statusLocked());
}

Reply CameraDesk::Pictures() {
  std::lock_guard<std::mutex> hold(mutex_);
  nlohmann::json tiles = nlohmann::json::array();
  for (const Tile& tile : tiles_) tiles.push_back(TileJson(tile));
  return Json(200, {{"generation", generation_}, {"revision", revision_}, {"pictures", tiles}});
}

std::vector<uint8_t> CameraDesk::fetchThumbnail(const PictureInfo& picture) {
  if (!session_.SelectListed(picture)) return {};
  std::vector<uint8_t> png;
  if (std::unique_ptr<BBitmap> bitmap = session_.FetchThumbnail()) {
    // The thumbnail's scan has told the plug-in the picture's orientation:
    // the page shows it upright.
    PictureInfo details = picture;
    session_.ReadDetails(&details);
    if (!EncodePng(Oriented(Image::FromBitmap(*bitmap), details.orientation), &png)) png.clear();
  }
  Trace("fetched " + std::to_string(picture.index + 1));
  return png;
}

Reply CameraDesk::Thumbnail(int64_t index, uint64_t generation) {
  std::shared_ptr<std::promise<std::vector<uint8_t>>> promise;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (generation != generation_ || index < 1 || index > static_cast<int64_t>(tiles_.size()))
      return Refuse(404, "no such picture");
    const Tile& tile = tiles_[index - 1];
    if (!HasThumbnail(tile.picture)) return Refuse(404, "the camera keeps no thumbnail for it");
    Trace("asked " + std::to_string(index));
    if (auto it = thumbnails_.find(static_cast<int32_t>(index - 1)); it != thumbnails_.end())
      return {200, std::string(it->second.begin(), it->second.end()), "image/png"};
    if (!attached_) return Refuse(503, "no camera");
    if (busy_) return Refuse(503, "the camera is busy");
    promise = std::make_shared<std::promise<std::vector<uint8_t>>>();
    const int32_t at = static_cast<int32_t>(index - 1);
    const PictureInfo picture = tile.picture;
    Job job = [this, promise, at, picture, generation] {
      {
        std::lock_guard<std::mutex> again(mutex_);
        if (auto it = thumbnails_.find(at); it != thumbnails_.end() && generation == generation_)
          return promise->set_value(it->second);
      }
      std::vector<uint8_t> png = fetchThumbnail(picture);
      std::lock_guard<std::mutex> again(mutex_);
      if (!png.empty() && generation == generation_ &&
          thumbnailBytes_ + png.size() <= kThumbnailCache) {
        thumbnailBytes_ += png.size();
        thumbnails_[at] = png;
      }
      promise->set_value(std::move(png));
    };
    // Asked for by the page: before anything fetched ahead or started since,
    // and after what the page asked before.
    QueueAsked(&jobs_, &asked_, std::move(job));
    queued_.notify_one();
  }
  std::future<std::vector<uint8_t>> future = promise->get_future();
  promise.reset();  // the job holds the only one: dropped unrun, the future breaks
  if (future.wait_for(kThumbnailWait) != std::future_status::ready)
    return Refuse(503, "the camera is busy");
  try {
    std::vector<uint8_t> png = future.get();
    if (png.empty()) return Refuse(404, "the camera gave no thumbnail");
    return {200, std::string(png.begin(), png.end()), "image/png"};
  } catch (const std::future_error&) {
    return Refuse(503, "the server is stopping");
  }
}

Reply CameraDesk::View(int64_t index, uint64_t generation) {
  std::string path, type;
  uint32_t size = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (generation != generation_ || index < 1 || index > static_cast<int64_t>(tiles_.size()))
      return Refuse(404, "no such picture");
    const Tile& tile = tiles_[index - 1];
    path = tile.importedPath;
    type = ViewType(tile.picture);
    size = tile.picture.size;
  }
  if (!path.empty() && !type.empty() && FileSize(path) == static_cast<long long>(size) &&
      size <= kLargestView) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (bytes.size() == size) return {200, std::move(bytes), type};
  }
  return Thumbnail(index, generation);
}

bool CameraDesk::chosen(const std::string& body, std::vector<int32_t>* indexes,
                        Reply* refused) const {
  std::string why;
  if (busy_) why = "an import or deletion is under way";
  else if (!attached_) why = "no camera is attached";
  else if (ParseChoice(body, generation_, tiles_.size(), indexes, &why)) return true;
  *refused = Refuse(409, why);
  return false;
}

Reply CameraDesk::StartImport(const std::string& body) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<int32_t> indexes;
  if (Reply refused; !chosen(body, &indexes, &refused)) return refused;
  busy_ = true;
  cancel_ = false;
  import_ = {};
  import_.running = true;
  import_.files = static_cast<int>(indexes.size());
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
  cancel_ = true;
  import_.cancelling = true;
  bump();
  return Json(202, {{"cancelling", true}});
}

void CameraDesk::runImport(std::vector<int32_t> indexes, uint64_t generation) {
  std::vector<Tile> expected;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (generation == generation_) expected = tiles_;
  }
  auto done = [this] {
    std::lock_guard<std::mutex> hold(mutex_);
    busy_ = false;
    import_.running = false;
    import_.cancelling = false;
    import_.current = -1;
    ++revision_;
    bump();
  };
  if (expected.empty()) {
    done();
    return message("The card has changed since the page showed it; nothing was imported.", true);
  }
  GetOptions get = options_.get;
  get.selection = SelectionWords(indexes);
  get.outputDir = options_.destination;
  GetHistory history;
  history.Open(session_, false);
  GetHooks hooks = history.Hooks(session_);
  auto recordPlaced = hooks.placed;
  // The pipeline reads the listing again: a picture that is not the one the
  // page showed at its index (another card went in meanwhile) is not fetched.
  hooks.skip = [&expected](const PictureInfo& p) {
    if (p.index < 0 || static_cast<size_t>(p.index) >= expected.size()) return true;
    const PictureInfo& shown = expected[p.index].picture;
    return shown.name != p.name || shown.size != p.size || shown.dateText != p.dateText;
  };
  hooks.placed = [this, recordPlaced](const PictureInfo& p, const std::string& path) {
    if (recordPlaced) recordPlaced(p, path);
    std::lock_guard<std::mutex> hold(mutex_);
    if (static_cast<size_t>(p.index) < tiles_.size()) {
      tiles_[p.index].importedPath = path;
      tiles_[p.index].known = true;
      tiles_[p.index].note.clear();
    }
    ++revision_;
    bump();
  };
  // The files in the order the pipeline takes them (a sidecar after its
  // main file): the whole import's progress counts what has started.
  int started = 0;
  uint64_t startedBytes = 0;
  hooks.starting = [this, &started, &startedBytes](const PictureInfo& p) {
    std::lock_guard<std::mutex> hold(mutex_);
    import_.doneFiles = started++;
    import_.doneBytes = startedBytes;
    startedBytes += p.size;
    import_.current = p.index + 1;
    import_.name = p.name;
    import_.fileBytes = 0;
    import_.fileSize = p.size;
    bump();
  };
  hooks.fileBytes = [this](uint64_t bytes) {
    std::lock_guard<std::mutex> hold(mutex_);
    import_.fileBytes = bytes;
    // The page's poll is woken ten times a second at most.
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress_ >= std::chrono::milliseconds(100)) {
      lastProgress_ = now;
      bump();
    }
  };
  hooks.stop = [this] { return cancel_ || stop_ || StopRequested(); };
  Summary summary;
  const int status = RunGet(session_, get, hooks, &summary);
  int imported = 0, failed = 0;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    for (const PictureOutcome& o : summary.outcomes) {
      if (static_cast<size_t>(o.picture.index) >= tiles_.size()) continue;
      Tile& tile = tiles_[o.picture.index];
      switch (o.result) {
        case PictureOutcome::kPlaced:
          ++imported;
          break;
        case PictureOutcome::kSkippedSame:
          ++imported;
          tile.importedPath = o.path;
          tile.note.clear();
          break;
        case PictureOutcome::kSkippedHook:
          ++failed;
          tile.note = "not imported: the card changed";
          break;
        default:
          ++failed;
          tile.note = "not imported: " + o.detail;
      }
    }
  }
  const int total = static_cast<int>(indexes.size());
  std::string text = Plural(imported, "picture") + " of " + std::to_string(total) +
                     " imported into " + options_.destination;
  if (failed > 0) text += "; " + std::to_string(failed) + " failed (see the tiles)";
  if (summary.interrupted) text += "; the import was stopped";
  if (status == kExitNoCamera)
    text += ". The camera went away: the pictures not imported are still on it";
  done();
  message(text + ".", failed > 0 || status != kExitOk);
  if (InterruptGuard::Requested()) stop_ = true;
}

Reply CameraDesk::Delete(const std::string& body) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<int32_t> indexes;
  if (Reply refused; !chosen(body, &indexes, &refused)) return refused;
  // The page asked the user, and says how many were agreed to.
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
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
    if (generation == generation_)
      for (int32_t i : indexes) chosen.push_back(tiles_[i].picture);
  }
  int deleted = 0, failed = 0;
  // From the last: a deletion never moves the pictures still to go.
  for (auto p = chosen.rbegin(); p != chosen.rend(); ++p) {
    if (session_.DeleteListed(*p)) ++deleted;
    else ++failed;
  }
  readListing();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    busy_ = false;
    bump();
  }
  if (chosen.empty()) return message("The card has changed since the page showed it; nothing was deleted.", true);
  std::string text = Plural(deleted, "picture") + " deleted from the camera";
  if (failed > 0) text += "; " + std::to_string(failed) + " could not be deleted";
  message(text + ".", failed > 0);
}

}  // namespace zirn::host::web

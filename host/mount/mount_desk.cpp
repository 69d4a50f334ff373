#include "host/mount/mount_desk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/files/files.h"
#include "host/history/history.h"
#include "host/image/image.h"
#include "host/image/png_stream.h"
#include "host/image/small_jpeg.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"
#include "host/transfer/camera_clock.h"
#include "platform/be/bitmap.h"
#include "platform/be/looper.h"

namespace zirn::host::mount {
namespace {

constexpr auto kIdle = std::chrono::milliseconds(100);
// How often a waiting reader looks at the file under way between chunks.
constexpr auto kLook = std::chrono::milliseconds(20);
// Thumbnails kept in memory (a few KiB each).
constexpr size_t kThumbnailCache = 64u << 20;
// A THM larger than this is no thumbnail; a picture in one is decoded up to this side.
constexpr uint32_t kMaxSidecarBytes = 256 * 1024;
constexpr int kMaxSidecarSide = 1024;
// A streamed file keeps a quarter of the cache behind its reader, within
// these bounds, before giving it back.
constexpr uint64_t kStreamWindow = 8u << 20;
constexpr uint64_t kLeastWindow = 256u << 10;

template <typename T>
struct Answer {
  bool done = false;
  T value{};
};

bool ReadWhole(const std::string& path, uint32_t limit, std::vector<uint8_t>* bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes->assign(limit + 1, 0);
  size_t got = 0;
  for (ssize_t n;
       got < bytes->size() && (n = read(fd, bytes->data() + got, bytes->size() - got)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(got);
  return got <= limit;
}

}  // namespace

std::string PictureKey(const PictureInfo& picture) {
  return picture.folder + '\n' + picture.name + '\n' + std::to_string(picture.size) + '\n' +
         picture.dateText;
}

// Wakes the readers at every chunk the camera sends (the plug-in posts a
// progress message for each).
class MountDesk::Ticker : public BLooper {
 public:
  explicit Ticker(MountDesk& desk) : BLooper("mount progress"), desk_(desk) {}
  ~Ticker() override { Quit(); }
  void MessageReceived(BMessage*) override { desk_.progressed(); }

 private:
  MountDesk& desk_;
};

MountDesk::MountDesk(Session& session, DeskOptions options)
    : session_(session), options_(std::move(options)), ticker_(std::make_unique<Ticker>(*this)) {}

MountDesk::~MountDesk() { ticker_.reset(); }

int MountDesk::Prepare(std::string* why) {
  if (options_.cacheRoot.empty()) {
    *why = "no state folder for the cache: set HOME or XDG_STATE_HOME";
    return ENOENT;
  }
  if (int e = cache_.Open(options_.cacheRoot, options_.cacheSize); e != 0) {
    *why = "cannot make the cache folder in " + Printable(options_.cacheRoot) + ": " +
           std::strerror(e);
    return e;
  }
  if (options_.deletes == DeleteRule::kDownloaded) {
    std::string error;
    history_ = History::Open(DefaultHistoryPath(), &error);
    if (!history_) {
      *why = error + " (--allow-delete needs it; --allow-delete=any does not)";
      return EIO;
    }
  }
  ticker_->Run();
  return 0;
}

void MountDesk::progressed() {
  std::lock_guard<std::mutex> hold(mutex_);
  ++progress_;
  changed_.notify_all();
}

void MountDesk::Stop() {
  std::lock_guard<std::mutex> hold(mutex_);
  stop_ = true;
  queued_.notify_all();
  changed_.notify_all();
}

void MountDesk::queue(Job job) {
  jobs_.push_back(std::move(job));
  queued_.notify_one();
}

void MountDesk::Run() {
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      if (stop_) break;
    }
    if (!session_.IsOpen()) {
      // Waits a few seconds for a camera to come.
      if (session_.Open(false) != kExitOk) {
        if (!waitingSaid_)
          event("waiting", "no camera yet: its card shows in " + Printable(options_.mountPoint) +
                               " once it is plugged in");
        waitingSaid_ = true;
        continue;
      }
    }
    watchCamera();
    Job job;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      if (jobs_.empty()) queued_.wait_for(hold, kIdle, [this] { return !jobs_.empty() || stop_; });
      if (jobs_.empty() || stop_) continue;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
  std::lock_guard<std::mutex> hold(mutex_);
  jobs_.clear();
  cache_.FailUnfinished(EIO);
  changed_.notify_all();
}

void MountDesk::event(const std::string& name, const std::string& words) {
  Output& out = session_.Out();
  if (out.Json())
    out.Event({{"event", name},
               {"mount_point", options_.mountPoint},
               {"model", Printable(session_.Model())}});
  else
    out.Error(words);
}

void MountDesk::watchCamera() {
  // Counted from the plug-in's load: the first attach is seen as any later one.
  CameraEvents::Counts now;
  session_.Events().Read(&now);
  const int removals = now.removals;
  const int attaches = now.attaches;
  if (removals > removalSeen_) {
    removalSeen_ = removals;
    std::shared_ptr<const CardTree> gone;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      gone = std::move(card_);
      card_.reset();
      // What was asked of the camera that went is never coming.
      cache_.FailUnfinished(EIO);
      jobs_.clear();
      changed_.notify_all();
    }
    if (gone && cardChanged_) cardChanged_(*gone);
    event("removed", "the camera was pulled out; " + Printable(options_.mountPoint) +
                         " answers ENODEV until it is plugged in again");
  }
  if (attaches > attachSeen_) {
    attachSeen_ = attaches;
    readListing();
    event("attached", "camera attached: " + Printable(session_.Model()) + "; its card is in " +
                          Printable(options_.mountPoint));
  }
}

void MountDesk::readListing() {
  std::vector<PictureInfo> pictures;
  if (session_.ReadListing(&pictures) != kExitOk) {
    session_.Out().Error("the camera's listing could not be read");
    pictures.clear();
  }
  auto tree =
      std::make_shared<const CardTree>(std::move(pictures), options_.timeShift, time(nullptr));
  // The paths of a card read anew after a deletion are those it had (less
  // the one unlinked, which the kernel forgot itself); after an attach the
  // kernel was told to forget the card that went.
  std::lock_guard<std::mutex> hold(mutex_);
  card_ = std::move(tree);
  changed_.notify_all();
}

std::shared_ptr<const CardTree> MountDesk::Card() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return card_;
}

uint64_t MountDesk::CacheHeld() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return cache_.Held();
}

void MountDesk::DropCache() {
  std::lock_guard<std::mutex> hold(mutex_);
  cache_.FailUnfinished(EIO);
  cache_.Drop();
}

std::string MountDesk::CacheFolder() const { return cache_.Folder(); }

// Under mutex_: the cached file of the tree's picture, a download queued for
// it when the cache has none.
std::shared_ptr<CachedFile> MountDesk::fileFor(const CardTree& tree, int32_t picture) {
  const PictureInfo& info = tree.Pictures()[picture];
  if (std::shared_ptr<CachedFile> there = cache_.Find(PictureKey(info))) return there;
  return fetchAnew(tree, picture);
}

// Under mutex_: a new download of the tree's picture, queued.
std::shared_ptr<CachedFile> MountDesk::fetchAnew(const CardTree& tree, int32_t picture) {
  const PictureInfo& info = tree.Pictures()[picture];
  std::shared_ptr<CachedFile> file = cache_.Add(PictureKey(info), info.size);
  queue([this, file, info] { fetchNow(file, info); });
  return file;
}

// On the camera thread: downloads the file unless it is no longer wanted.
// True when it is whole in the cache.
bool MountDesk::fetchNow(const std::shared_ptr<CachedFile>& file, const PictureInfo& picture) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (file->state != CachedFile::kQueued) return file->state == CachedFile::kDone;
    if (file->readers == 0) {
      // Opened and closed again before its turn (a file manager looking at
      // many files): nobody waits for it.
      cache_.Evict(*file);
      file->state = CachedFile::kEvicted;
      return false;
    }
    cache_.MakeRoom(file->size);
    file->state = CachedFile::kFetching;
    file->path = cache_.Folder() + "/" + picture.name;
  }
  bool whole = false;
  // A name that is no file name is not fetched (as get refuses it).
  const bool nameOk = !picture.name.empty() && picture.name != "." && picture.name != ".." &&
                      picture.name.find('/') == std::string::npos;
  if (nameOk && session_.SelectListed(picture)) {
    session_.Entry().setMessageTarget(ticker_.get());
    const int32_t status = session_.DownloadInto(cache_.Root(), cache_.FolderName());
    session_.Entry().setMessageTarget(nullptr);
    // Verified against the listed size: a short file is never served whole.
    whole = status == 0 && FileSize(file->path) == static_cast<long long>(picture.size);
  }
  std::lock_guard<std::mutex> hold(mutex_);
  if (file->state == CachedFile::kFetching) {
    cache_.Finished(*file, whole, EIO);
  } else {
    unlink(file->path.c_str());  // failed meanwhile: the camera went away
  }
  changed_.notify_all();
  return file->state == CachedFile::kDone;
}

int MountDesk::Open(const std::shared_ptr<const CardTree>& tree, int32_t node,
                    std::unique_ptr<Reader>* reader) {
  const Node& n = tree->At(node);
  if (n.kind != Node::kFile) return -EISDIR;
  std::lock_guard<std::mutex> hold(mutex_);
  if (!card_) return -ENODEV;
  auto opened = std::make_unique<Reader>();
  opened->tree = tree;
  opened->node = node;
  opened->file = fileFor(*tree, n.picture);
  ++opened->file->readers;
  cache_.Touch(*opened->file);
  *reader = std::move(opened);
  return 0;
}

// Under mutex_: whether the reader can read from offset up to want now.
// False with *error set when it never will.
bool MountDesk::readerReady(Reader& reader, uint64_t offset, uint64_t want, int* error) {
  CachedFile* file = reader.file.get();
  if (file->state == CachedFile::kFailed) {
    *error = file->error;
    return false;
  }
  const bool behind = offset < file->punched;
  if ((file->state == CachedFile::kEvicted && reader.fd < 0) || behind) {
    // Gone from the cache (or given back behind a streamed reader): fetched again.
    if (!card_) {
      *error = ENODEV;
      return false;
    }
    --file->readers;
    if (reader.fd >= 0) close(reader.fd);
    reader.fd = -1;
    const int32_t picture = reader.tree->At(reader.node).picture;
    reader.file = fileFor(*reader.tree, picture);
    // The cache's own copy is the one given back: this reader fetches its own.
    if (reader.file.get() == file) reader.file = fetchAnew(*reader.tree, picture);
    ++reader.file->readers;
    return false;
  }
  if (file->state == CachedFile::kQueued) return false;
  if (reader.fd < 0 && file->state != CachedFile::kEvicted) {
    reader.fd = open(file->path.c_str(), (cache_.Streamed(*file) ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (reader.fd < 0) return false;  // the plug-in has not made it yet
  }
  if (file->state != CachedFile::kFetching) return true;
  struct stat st {};
  return fstat(reader.fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= want;
}

ssize_t MountDesk::Read(Reader& reader, char* buffer, size_t size, off_t offset) {
  if (offset < 0) return -EINVAL;
  const uint64_t listed = reader.tree->At(reader.node).size;
  if (static_cast<uint64_t>(offset) >= listed || size == 0) return 0;
  const uint64_t want = std::min<uint64_t>(static_cast<uint64_t>(offset) + size, listed);
  int fd = -1;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    uint64_t seen = progress_;
    auto moved = std::chrono::steady_clock::now();
    for (int error = 0; !readerReady(reader, static_cast<uint64_t>(offset), want, &error);) {
      if (error != 0) return -error;
      if (stop_) return -EIO;
      const auto now = std::chrono::steady_clock::now();
      if (progress_ != seen) {
        seen = progress_;
        moved = now;
      } else if (now - moved > options_.patience) {
        return -EIO;  // the camera sends nothing any more
      }
      changed_.wait_for(hold, kLook);
    }
    cache_.Touch(*reader.file);
    fd = reader.fd;
  }
  size_t got = 0;
  const size_t count = static_cast<size_t>(want - static_cast<uint64_t>(offset));
  while (got < count) {
    const ssize_t n = pread(fd, buffer + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -EIO;  // never a short read that looks like the end
    got += static_cast<size_t>(n);
  }
  giveBack(reader, static_cast<uint64_t>(offset));
  return static_cast<ssize_t>(got);
}

// A file larger than the cache gives the bytes well behind its one reader
// back to the disk as the reader moves on; a read behind them fetches anew.
void MountDesk::giveBack(Reader& reader, uint64_t offset) {
  std::lock_guard<std::mutex> hold(mutex_);
  CachedFile& file = *reader.file;
  if (!cache_.Streamed(file) || file.readers != 1 || reader.fd < 0) return;
  // Never less than what the kernel may ask ahead of the reader, out of
  // order, on the FUSE threads.
  const uint64_t window = std::clamp<uint64_t>(cache_.Capacity() / 4, kLeastWindow, kStreamWindow);
  if (offset < file.punched + 2 * window) return;
  const uint64_t until = (offset - window) & ~uint64_t{4095};
  if (until <= file.punched) return;
  if (fallocate(reader.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                static_cast<off_t>(file.punched), static_cast<off_t>(until - file.punched)) == 0)
    file.punched = until;
}

void MountDesk::Release(std::unique_ptr<Reader> reader) {
  if (!reader) return;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    CachedFile& file = *reader->file;
    --file.readers;
    if (cache_.Streamed(file) && file.readers == 0 &&
        (file.state == CachedFile::kDone || file.punched > 0))
      cache_.Evict(file);
  }
  if (reader->fd >= 0) close(reader->fd);
}

bool MountDesk::await(std::unique_lock<std::mutex>& hold, const std::function<bool()>& done) {
  uint64_t seen = progress_;
  auto moved = std::chrono::steady_clock::now();
  while (!done()) {
    if (stop_ || !card_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (progress_ != seen) {
      seen = progress_;
      moved = now;
    } else if (now - moved > options_.patience) {
      return false;
    }
    changed_.wait_for(hold, kIdle);
  }
  return true;
}

// On the camera thread: a JPEG's thumbnail from its header, upright; a RAW
// file's or a movie's from its THM, fetched through the cache.
Image MountDesk::thumbnailImage(const CardTree& tree, const Node& node) {
  const PictureInfo& source = tree.Pictures()[node.source];
  if (node.source == node.picture) {
    if (!session_.SelectListed(source)) return {};
    std::unique_ptr<BBitmap> bitmap = session_.FetchThumbnail();
    if (!bitmap) return {};
    // The thumbnail's scan has told the plug-in the picture's orientation.
    PictureInfo details = source;
    session_.ReadDetails(&details);
    return Oriented(Image::FromBitmap(*bitmap), details.orientation);
  }
  if (source.size == 0 || source.size > kMaxSidecarBytes) return {};
  std::shared_ptr<CachedFile> file;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    file = fileFor(tree, node.source);
    ++file->readers;  // kept while it is read here
  }
  std::vector<uint8_t> bytes;
  const bool fetched = fetchNow(file, source);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (fetched) ReadWhole(file->path, kMaxSidecarBytes, &bytes);
    --file->readers;
  }
  return bytes.empty() ? Image{} : DecodeSmallJpeg(bytes, kMaxSidecarSide);
}

int MountDesk::Thumbnail(const std::shared_ptr<const CardTree>& tree, int32_t node,
                         std::shared_ptr<const std::vector<uint8_t>>* png) {
  const Node& n = tree->At(node);
  if (n.kind != Node::kThumbnail) return -EISDIR;
  const std::string key = PictureKey(tree->Pictures()[n.picture]);
  auto answer = std::make_shared<Answer<Image>>();
  {
    std::unique_lock<std::mutex> hold(mutex_);
    if (auto made = thumbnails_.find(key); made != thumbnails_.end()) {
      *png = made->second;
      return 0;
    }
    if (noThumbnail_.count(key) != 0) return -ENOENT;
    if (!card_) return -ENODEV;
    queue([this, tree, node, answer] {
      Image image = thumbnailImage(*tree, tree->At(node));
      std::lock_guard<std::mutex> again(mutex_);
      answer->value = std::move(image);
      answer->done = true;
      changed_.notify_all();
    });
    if (!await(hold, [&] { return answer->done; })) return card_ ? -EIO : -ENODEV;
  }
  // Encoded here, beside the camera thread rather than in its way.
  auto encoded = std::make_shared<std::vector<uint8_t>>();
  const bool made = !answer->value.Empty() && EncodePng(answer->value, encoded.get());
  std::lock_guard<std::mutex> hold(mutex_);
  if (!made) {
    // A camera that went away meanwhile may give one once it is back.
    if (!card_) return -ENODEV;
    noThumbnail_.insert(key);
    return -ENOENT;
  }
  if (thumbnailBytes_ + encoded->size() <= kThumbnailCache) {
    thumbnailBytes_ += encoded->size();
    thumbnails_[key] = encoded;
  }
  *png = std::move(encoded);
  return 0;
}

int MountDesk::Delete(const std::shared_ptr<const CardTree>& tree, int32_t node) {
  if (options_.deletes == DeleteRule::kNever) return -EROFS;
  const Node& n = tree->At(node);
  if (n.kind != Node::kFile) return n.kind == Node::kFolder ? -EISDIR : -EROFS;
  const PictureInfo picture = tree->Pictures()[n.picture];
  auto answer = std::make_shared<Answer<int>>();
  std::unique_lock<std::mutex> hold(mutex_);
  if (!card_) return -ENODEV;
  queue([this, picture, answer] {
    int result = 0;
    if (history_) {
      // Only what the download history knows was downloaded.
      std::string error;
      const bool known = history_->Contains(
          PictureIdentity{session_.Model(), picture.name, picture.size, picture.dateText}, &error);
      if (!known) result = -EPERM;
    }
    if (result == 0 && !session_.DeleteListed(picture)) result = -EIO;
    // A deletion moves the pictures after it in the camera's table.
    if (result == 0) readListing();
    std::lock_guard<std::mutex> again(mutex_);
    answer->value = result;
    answer->done = true;
    changed_.notify_all();
  });
  if (!await(hold, [&] { return answer->done; })) return card_ ? -EIO : -ENODEV;
  return answer->value;
}

}  // namespace zirn::host::mount

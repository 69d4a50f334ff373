// The one thread that talks to the camera in `zirn mount`, and what the FUSE
// threads ask of it. Run() owns the Session: it opens the camera (and waits
// for one), reads the listing into a CardTree, notices the camera come and go
// (as serve's camera desk does), and works through the jobs the FUSE threads
// queue: downloads into the file cache, thumbnails, deletions. The FUSE
// threads never call the plug-in: they answer look-ups from the tree, and
// read the cached files themselves, waiting for the bytes of a file under way.
// Every wait is bounded; a camera pulled out ends the reads under way with EIO.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/mount/card_tree.h"
#include "host/image/image.h"
#include "host/mount/file_cache.h"

namespace zirn::host {
class Session;
class History;
}  // namespace zirn::host

namespace zirn::host::mount {

enum class DeleteRule { kNever, kDownloaded, kAny };

struct DeskOptions {
  std::string cacheRoot;
  uint64_t cacheSize = 1ull << 30;
  int timeShift = 0;  // seconds added to the camera's clock
  DeleteRule deletes = DeleteRule::kNever;
  std::string mountPoint;  // for the messages
  // How long a read waits for the camera without a byte coming before it
  // fails with EIO (and a thumbnail or deletion for its answer).
  std::chrono::milliseconds patience{60000};
};

// One open file of the mount.
struct Reader {
  std::shared_ptr<const CardTree> tree;
  int32_t node = -1;
  std::shared_ptr<CachedFile> file;
  int fd = -1;
};

class MountDesk {
 public:
  MountDesk(Session& session, DeskOptions options);
  ~MountDesk();

  // Makes the cache: 0, or the errno after *why says what failed.
  int Prepare(std::string* why);
  // The camera thread: runs until Stop().
  void Run();
  // Safe from any thread, not from a signal handler.
  void Stop();
  // Called on the camera thread with the card of a camera that went away
  // (the readers waiting for it told already), before that is said.
  void OnCardChange(std::function<void(const CardTree&)> changed) {
    cardChanged_ = std::move(changed);
  }

  // For the FUSE threads.
  // The card as last read; null while no camera is attached.
  std::shared_ptr<const CardTree> Card() const;
  // Opens a file node for reading: 0, or -errno.
  int Open(const std::shared_ptr<const CardTree>& tree, int32_t node,
           std::unique_ptr<Reader>* reader);
  // Reads as pread does, waiting for the bytes of a file under way: the
  // count (short only at the end of the file), or -errno (EIO: the download
  // failed or the camera went away).
  ssize_t Read(Reader& reader, char* buffer, size_t size, off_t offset);
  void Release(std::unique_ptr<Reader> reader);
  // A thumbnail node's PNG, made once and kept: 0, or -errno (ENOENT: the
  // camera gives none for the picture, which is remembered; ENODEV: no
  // camera; EIO: it did not come).
  int Thumbnail(const std::shared_ptr<const CardTree>& tree, int32_t node,
                std::shared_ptr<const std::vector<uint8_t>>* png);
  // Deletes a file node's picture on the camera, as the rule allows: 0, or
  // -errno (EROFS: deletion not allowed; EPERM: never downloaded).
  int Delete(const std::shared_ptr<const CardTree>& tree, int32_t node);

  // Removes the cache's files and folder now (the process is about to end
  // with FUSE threads still about).
  void DropCache();
  // Bytes the cache holds now.
  uint64_t CacheHeld() const;
  std::string CacheFolder() const;

 private:
  using Job = std::function<void()>;
  void queue(Job job);
  void watchCamera();
  void readListing();
  void fetch(std::shared_ptr<CachedFile> file, PictureInfo picture);
  bool fetchNow(const std::shared_ptr<CachedFile>& file, const PictureInfo& picture);
  std::shared_ptr<CachedFile> fileFor(const CardTree& tree, int32_t picture);
  std::shared_ptr<CachedFile> fetchAnew(const CardTree& tree, int32_t picture);
  bool readerReady(Reader& reader, uint64_t offset, uint64_t want, int* error);
  void giveBack(Reader& reader, uint64_t offset);
  // Under the lock: waits until done() or the desk stops; false when the
  // camera sent nothing for the desk's patience, or the desk stopped first.
  bool await(std::unique_lock<std::mutex>& hold, const std::function<bool()>& done);
  Image thumbnailImage(const CardTree& tree, const Node& node);
  void event(const std::string& name, const std::string& words);
  void progressed();

  class Ticker;
  Session& session_;
  const DeskOptions options_;
  std::unique_ptr<Ticker> ticker_;
  std::unique_ptr<History> history_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a file's bytes came, a job ended, the camera moved
  std::condition_variable queued_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  uint64_t progress_ = 0;                 // moves with every chunk the camera sends
  std::shared_ptr<const CardTree> card_;  // null while no camera is attached
  FileCache cache_;
  std::map<std::string, std::shared_ptr<const std::vector<uint8_t>>> thumbnails_;
  size_t thumbnailBytes_ = 0;
  std::set<std::string> noThumbnail_;  // pictures the camera gave none for

  // Camera thread only.
  std::function<void(const CardTree&)> cardChanged_;
  int attachSeen_ = 0, removalSeen_ = 0;
  bool waitingSaid_ = false;
};

// A picture's identity on the card: its camera folder, name, size and clock reading.
std::string PictureKey(const PictureInfo& picture);

}  // namespace zirn::host::mount

/*
 * Tracks downloads by picture identity, from queued through fetching to done, failed or evicted.
 * The desk calls Add to queue a download, MakeRoom just before it starts and Finished once it
 * ends; only then do its bytes count towards the held total. Entries are shared with open readers,
 * so a file that leaves the map lives on until its last holder lets go.
 */
#include "host/mount/file_cache.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/files/files.h"

namespace zirn::host::mount {

std::string DefaultCacheRoot() {
  // Beside the download history, in zirn's state folder.
  const std::string state = StateFolder();
  // Empty makes MountDesk::Prepare stop with ENOENT.
  return state.empty() ? "" : state + "/mount-cache";
}

int FileCache::Open(const std::string& root, uint64_t capacity) {
  capacity_ = capacity;
  root_ = root;
  if (int e = MakeFolders(root); e != 0) return e;
  // What a zirn that was killed left goes first.
  SweepStaging(root);
  return staging_.Make(root);
}

std::shared_ptr<CachedFile> FileCache::Find(const std::string& key) const {
  const auto found = files_.find(key);
  if (found == files_.end()) return nullptr;
  const CachedFile::State state = found->second->state;
  // A failed entry stays in the map but is hidden here, so the next request reaches Add and
  // downloads again.
  return state == CachedFile::kFailed || state == CachedFile::kEvicted ? nullptr : found->second;
}

std::shared_ptr<CachedFile> FileCache::Add(const std::string& key, uint32_t size) {
  if (auto earlier = files_.find(key); earlier != files_.end()) Evict(*earlier->second);
  auto file = std::make_shared<CachedFile>();
  file->key = key;
  file->size = size;
  files_[key] = file;
  return file;
}

void FileCache::MakeRoom(uint64_t size) {
  // Collected first, because Evict erases from the map being walked.
  std::vector<CachedFile*> idle;
  for (auto& [key, file] : files_)
    if (file->state == CachedFile::kDone && file->readers == 0) idle.push_back(file.get());
  std::sort(idle.begin(), idle.end(),
            [](const CachedFile* a, const CachedFile* b) { return a->lastRead < b->lastRead; });
  for (CachedFile* file : idle) {
    // With capacity 100, 90 held and size 30, files go until at most 70 is held.
    if (held_ + size <= capacity_) break;
    Evict(*file);
  }
}

void FileCache::Finished(CachedFile& file, bool whole, int error) {
  if (!whole) {
    if (!file.path.empty()) unlink(file.path.c_str());
    file.state = CachedFile::kFailed;
    file.error = error;
    return;
  }
  // Same folder, so the rename moves no bytes and descriptors opened during the download stay
  // valid.
  const std::string kept = Folder() + "/file-" + std::to_string(++next_);
  if (std::rename(file.path.c_str(), kept.c_str()) != 0) {
    unlink(file.path.c_str());
    file.state = CachedFile::kFailed;
    file.error = EIO;
    return;
  }
  file.path = kept;
  file.state = CachedFile::kDone;
  held_ += file.size;
  // A streamed file is dropped as its last reader closes it; one nobody
  // reads any more goes now.
  if (Streamed(file) && file.readers == 0) Evict(file);
}

void FileCache::Evict(CachedFile& file) {
  if (file.state == CachedFile::kDone) {
    unlink(file.path.c_str());
    // Clamped so the unsigned total cannot wrap below zero.
    held_ -= std::min<uint64_t>(held_, file.size);
    file.state = CachedFile::kEvicted;
  }
  // The key may already belong to a newer download, which must stay.
  if (auto found = files_.find(file.key); found != files_.end() && found->second.get() == &file)
    files_.erase(found);
}

void FileCache::FailUnfinished(int error) {
  for (auto& [key, file] : files_) {
    // A fetch under way is only marked; MountDesk::fetchNow sees the changed state and unlinks its
    // bytes.
    if (file->state == CachedFile::kQueued || file->state == CachedFile::kFetching) {
      file->state = CachedFile::kFailed;
      file->error = error;
    }
  }
}

void FileCache::Drop() {
  staging_.Clear();
  // rmdir takes only an empty folder, hence after Clear.
  rmdir(staging_.Path().c_str());
  files_.clear();
  held_ = 0;
}

}  // namespace zirn::host::mount

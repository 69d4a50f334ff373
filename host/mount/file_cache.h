// The files `zirn mount` has downloaded, kept in a folder of the state folder
// within a bound of bytes, the least recently read evicted first. The folder
// is a staging folder (see placement.h): it holds a lock while the mount
// runs, is removed with what it holds when the cache goes, and one left by a
// zirn that was killed is swept at the next start.
//
// The cache does no locking of its own: its owner (the mount's desk) holds
// its lock around every call, and the camera thread alone writes files.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/transfer/placement.h"

namespace zirn::host::mount {

struct CachedFile {
  enum State {
    kQueued,    // asked for; the camera thread has not begun it
    kFetching,  // the plug-in is writing it at path
    kDone,      // whole at path, of the listed size
    kFailed,    // the download ended short; error for its readers
    kEvicted,   // removed from the cache; a reader that has it open still reads it
  } state = kQueued;
  std::string key;        // the picture's identity on the card
  uint32_t size = 0;      // the listed size
  std::string path;       // where its bytes are (while fetching: the plug-in's file)
  int error = 0;          // kFailed: the errno its readers get
  int readers = 0;        // open handles
  uint64_t lastRead = 0;  // the cache's tick at its last read
  uint64_t punched = 0;   // a streamed file: bytes before this were given back to the disk
};

class FileCache {
 public:
  // 0, or the errno of the folder that could not be made under root.
  int Open(const std::string& root, uint64_t capacity);
  // The folder the plug-in downloads into, and its parent and name.
  const std::string& Folder() const { return staging_.Path(); }
  const std::string& Root() const { return root_; }
  std::string FolderName() const { return staging_.Name(); }
  uint64_t Capacity() const { return capacity_; }

  // The file of this identity that is queued, under way or whole; else null.
  std::shared_ptr<CachedFile> Find(const std::string& key) const;
  // A new file to fetch, replacing any earlier one of the identity.
  std::shared_ptr<CachedFile> Add(const std::string& key, uint32_t size);
  // A file larger than the whole cache: read while it comes, never kept.
  bool Streamed(const CachedFile& file) const { return file.size > capacity_; }

  // Before fetching a file of this size: the least recently read whole files
  // nobody reads are evicted until it fits (or none is left).
  void MakeRoom(uint64_t size);
  // The download ended: whole files move to a name of their own (the next
  // download may have the same camera name); a short one is removed.
  void Finished(CachedFile& file, bool whole, int error);
  // Removes the file from the cache (its open readers keep what they have).
  void Evict(CachedFile& file);
  void Touch(CachedFile& file) { file.lastRead = ++tick_; }
  // Every file is gone: the card went away, or the mount ends.
  void FailUnfinished(int error);

  uint64_t Held() const { return held_; }
  // Removes every file and the folder itself.
  void Drop();

 private:
  std::string root_;
  StagingFolder staging_;
  uint64_t capacity_ = 0;
  uint64_t held_ = 0;  // bytes of the whole files kept
  uint64_t tick_ = 0;
  uint64_t next_ = 0;  // for the names of whole files
  std::map<std::string, std::shared_ptr<CachedFile>> files_;
};

// A file cache's root in the state folder ($XDG_STATE_HOME/zirn/mount-cache),
// or "" when there is no state folder to be had.
std::string DefaultCacheRoot();

}  // namespace zirn::host::mount

// The card as a FUSE file system, on libfuse3's high-level (path) API: the
// kernel names every file by its path, and each answer comes from the
// mount's desk (the tree of the card as last read, the cached files, the
// thumbnails). Read-only, mounted "ro", unless deletion is allowed; then
// unlink deletes on the camera and everything else that would change the card
// answers EROFS. Files are 0444, folders 0555, all owned by the mounting user.
// While no camera is attached every path but the top answers ENODEV.
//
// The FUSE loop runs on threads of its own (libfuse's multi-threaded loop);
// the caller's thread stays free for the camera.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

struct fuse;

namespace zirn::host::mount {

class MountDesk;
class CardTree;

class FuseMount {
 public:
  FuseMount(MountDesk& desk, bool allowDelete);
  ~FuseMount();
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  // Mounts at dir (absolute): "" or why it could not.
  std::string Mount(const std::string& dir);
  // Serves until the file system is unmounted (fusermount3 -u, or Detach);
  // then ended() is called on the loop's thread.
  void Start(std::function<void()> ended);
  // Unmounts lazily (files still open keep reading until they close, or
  // the process ends), and ends the loop: true when it ended within a few
  // seconds, false when readers held it on.
  bool Detach();
  // Tells the kernel to forget what it was told of the tree's paths (their
  // attributes are asked again): the card went away. Not to be called
  // while a reader of the tree waits for the caller (the kernel holds the
  // pages of a read under way).
  void Forget(const CardTree& tree);

 private:
  MountDesk& desk_;
  const bool allowDelete_;
  std::string dir_;
  struct fuse* fuse_ = nullptr;
  bool mounted_ = false;
  std::thread loop_;
  std::atomic<bool> loopEnded_{false};
};

// What is at dir already: "" when nothing mounted there; else the words for
// the user ("DIR is a stale zirn mount: fusermount3 -u DIR").
std::string MountedAt(const std::string& dir);

}  // namespace zirn::host::mount

// Putting a downloaded file in its place without ever leaving a partial file
// under a picture's name: a staging folder inside the destination, a rename
// that never replaces, and the syncs that make a file safe to delete at its source.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "host/session/picture_info.h"

namespace zirn::host {

// Makes the folder and the folders above it (mode 0777 less umask): 0 or errno.
int MakeFolders(const std::string& path);

// A staging folder ".zirn-staging-XXXXXX" inside a destination folder, removed
// with whatever it still holds when the object goes. While the object lives it
// holds a lock on the folder (flock of the folder itself), which tells a
// folder in use from one left by a run that is gone (see SweepStaging).
class StagingFolder {
 public:
  StagingFolder() = default;
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // 0 or the errno of the failure.
  int Make(const std::string& destination);
  const std::string& Path() const { return path_; }
  // The folder's name alone, for a path relative to the destination.
  std::string Name() const { return path_.substr(path_.rfind('/') + 1); }
  // Removes every file left in it (failed downloads).
  void Clear();

 private:
  std::string path_;
  int lockFd_ = -1;
};

// Removes the staging folders in folder whose run is gone (killed, or its
// machine cut off): those nobody holds the lock of, with the partial files
// in them. A folder whose lock cannot be tried (a file system without locks)
// is left alone. The number removed.
int SweepStaging(const std::string& folder);

// Moves from to to. With replace false it fails with EEXIST when to exists
// (renameat2 RENAME_NOREPLACE, or link and unlink where the file system has
// no such rename). 0 or errno.
int MoveIntoPlace(const std::string& from, const std::string& to, bool replace);

// Copies the file from into a new file to (which must not exist, mode 0666
// less umask): 0 or errno.
int CopyFile(const std::string& from, const std::string& to);

// fsync of a file, or of a folder (its entries): 0 or errno.
int SyncPath(const std::string& path);

// Sets the file's modification (and access) time: 0 or errno.
int SetFileTime(const std::string& path, time_t when);

// Whether the file already on disk (its lstat) is this picture, as an earlier
// run placed it: a regular file of the listed size whose modification time is
// the camera's clock reading (the time a download gives the file), to a second
// either way (FAT keeps times in two-second steps). The reading is compared as
// local calendar time too, so that either reading of the hour that repeats
// when summer time ends matches. A camera whose clock was never
// set gives its files no time of their own: the size alone decides then.
bool SamePicture(const struct stat& onDisk, const PictureInfo& picture);

// The size of a regular file, or -1 when there is none (errno set).
long long FileSize(const std::string& path);


}  // namespace zirn::host

// Putting a downloaded file in its place without ever leaving a partial file
// under a picture's name: a staging folder inside the destination, a rename
// that never replaces, and whether a file already there is the picture. (The
// general file utilities the pipelines use beside these are host/files/'s.)
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "host/session/picture_info.h"

namespace zirn::host {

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

// Whether the file already on disk (its lstat) is this picture, as an earlier
// run placed it: a regular file of the listed size whose modification time is
// the camera's clock reading (the time a download gives the file), to a second
// either way (FAT keeps times in two-second steps). The reading is compared as
// local calendar time too, so that either reading of the hour that repeats
// when summer time ends matches. A camera whose clock was never
// set gives its files no time of their own: the size alone decides then.
bool SamePicture(const struct stat& onDisk, const PictureInfo& picture);
}  // namespace zirn::host

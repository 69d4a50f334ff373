#include "host/transfer/placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace zirn::host {

namespace {

constexpr char kStagingPrefix[] = ".zirn-staging-";

// fd is an open descriptor of the folder now at path (not one removed meanwhile).
bool IsFolderAt(int fd, const std::string& path) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && held.st_nlink > 0 && lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// Unlinks every file in the folder; false when something else is in it.
bool EmptyFolder(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  bool all = true;
  for (const std::string& name : names)
    if (unlink((path + "/" + name).c_str()) != 0) all = false;
  return all;
}

}  // namespace

StagingFolder::~StagingFolder() {
  if (path_.empty()) return;
  Clear();
  rmdir(path_.c_str());
  if (lockFd_ >= 0) close(lockFd_);
}

// A sweeper of another run may take a folder between its making and its lock:
// it then holds the lock (or has removed the folder) and this run makes another.
int StagingFolder::Make(const std::string& destination) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string templ = destination + "/" + kStagingPrefix + "XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return errno;
    const std::string made = buffer.data();
    const int fd = open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return errno;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) {
        close(fd);
        continue;
      }
      // No locks on this file system: the folder goes unguarded, and no
      // sweeper can take it either.
    } else if (!IsFolderAt(fd, made)) {
      close(fd);
      continue;
    }
    path_ = made;
    lockFd_ = fd;
    return 0;
  }
  return EAGAIN;
}

int SweepStaging(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, kStagingPrefix, sizeof kStagingPrefix - 1) == 0)
      names.push_back(entry->d_name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    // The lock is held while the folder is emptied and removed, so its maker,
    // if it is alive and just made it, finds it gone and makes another.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && IsFolderAt(fd, path) && EmptyFolder(path) &&
        rmdir(path.c_str()) == 0)
      ++removed;
    close(fd);
  }
  return removed;
}

void StagingFolder::Clear() { EmptyFolder(path_); }

int MoveIntoPlace(const std::string& from, const std::string& to, bool replace) {
  if (replace) return rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  // A file system without the flag: link() never replaces either.
  if (link(from.c_str(), to.c_str()) != 0) return errno;
  unlink(from.c_str());
  return 0;
}

bool SamePicture(const struct stat& onDisk, const PictureInfo& picture) {
  if (!S_ISREG(onDisk.st_mode) || onDisk.st_size != static_cast<off_t>(picture.size)) return false;
  if (!picture.clockSet) return true;
  // A second either way: FAT file systems (a memory card, a USB stick) keep
  // file times in steps of two seconds.
  const time_t when = onDisk.st_mtim.tv_sec;
  if (when >= picture.localTime - 1 && when <= picture.localTime + 1) return true;
  const std::tm& c = picture.clock;
  for (time_t near = when - 1; near <= when + 1; ++near) {
    std::tm local{};
    if (localtime_r(&near, &local) != nullptr && local.tm_year == c.tm_year &&
        local.tm_mon == c.tm_mon && local.tm_mday == c.tm_mday && local.tm_hour == c.tm_hour &&
        local.tm_min == c.tm_min && local.tm_sec == c.tm_sec)
      return true;
  }
  return false;
}

}  // namespace zirn::host

/*
 * Tells before a download whether the destination and backup disks can hold it, and words the
 * refusal if not. Paths need not exist yet: both the room check and the folder check start from
 * the nearest part of the path that is there. A disk whose room cannot be read raises no refusal.
 */
#include "host/transfer/space_check.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdio>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// path, or its nearest folder up that exists.
std::string NearestThere(const std::string& path) {
  // A failed stat moves one level up, whatever the reason. For "/a/pic.jpg/new" with pic.jpg a
  // file, the walk stops at "/a/pic.jpg", which lets NotAFolder name it. A relative path with no
  // part left gives ".".
  std::string at = path;
  struct stat st;
  while (!at.empty() && stat(at.c_str(), &st) != 0) {
    const size_t slash = at.rfind('/');
    if (slash == std::string::npos) return ".";
    at = slash == 0 ? "/" : at.substr(0, slash);
  }
  return at.empty() ? "." : at;
}

}  // namespace

bool FreeSpace(const std::string& path, uint64_t* free, uint64_t* device) {
  const std::string at = NearestThere(path);
  struct statvfs vfs;
  struct stat st;
  // On failure neither *free nor *device is written.
  if (statvfs(at.c_str(), &vfs) != 0 || stat(at.c_str(), &st) != 0) return false;
  *free = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  *device = st.st_dev;
  return true;
}

// Steps are decimal: 999 gives "999 bytes" and 1234567 gives "1.2 MB".
std::string Bytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  } else if (bytes < 1000ull * 1000 * 1000) {
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
  }
  return text;
}

std::string SpaceProblem(const SpaceNeed& need) {
  if (need.bytes == 0) return "";
  uint64_t mainFree = 0, mainDevice = 0, backupFree = 0, backupDevice = 0;
  if (!FreeSpace(need.destination, &mainFree, &mainDevice)) return "";
  // A backup whose room cannot be read counts as no backup, so the destination is still checked by
  // itself.
  const bool backup = !need.backup.empty() && FreeSpace(need.backup, &backupFree, &backupDevice);
  // One disk for both copies: it takes the bytes twice.
  const bool shared = backup && backupDevice == mainDevice;
  // With 3 GB to fetch and 5 GB free on one disk for both copies, 6 GB are needed and the run is
  // refused; on two disks with 5 GB each it passes.
  const uint64_t mainNeed = shared ? 2 * need.bytes : need.bytes;
  const bool mainShort = mainFree < mainNeed;
  // A shared disk was already charged for both copies through mainNeed.
  const bool backupShort = backup && !shared && backupFree < need.bytes;
  if (!mainShort && !backupShort) return "";
  std::string text = "not enough room: the " + std::to_string(need.pictures) +
                     (need.pictures == 1 ? " file" : " files") + " to download take " +
                     Bytes(need.bytes) +
                     (shared ? " (twice: the backup is on the same disk)" : "") + "; " +
                     Printable(need.destination) + " has " + Bytes(mainFree) + " free";
  if (backup && !shared) text += ", the backup " + Printable(need.backup) + " " + Bytes(backupFree);
  return text + ". Nothing was downloaded (--no-space-check tries all the same)";
}

std::string NotAFolder(const std::string& path) {
  const std::string at = NearestThere(path);
  struct stat st;
  if (stat(at.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return "";
  return Printable(at) + " is a file, not a folder";
}

}  // namespace zirn::host

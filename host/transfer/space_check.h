// Room on the disks before a download starts: the bytes still to fetch set
// against the free space of the destination and of the backup, so that a run
// that cannot fit is refused with both figures before anything is fetched,
// written or deleted, rather than ending half-way on a full disk. `get`,
// `watch` and serve's import all come through it (the get pipeline calls it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zirn::host {

// Free bytes for an unprivileged writer on the file system that holds path,
// or that would hold it once made (its nearest folder that exists); false
// when that cannot be told. device: the file system's, to tell two folders
// on one disk.
bool FreeSpace(const std::string& path, uint64_t* free, uint64_t* device);

struct SpaceNeed {
  std::string destination;  // absolute
  std::string backup;       // absolute, or "" without one
  uint64_t bytes = 0;       // to fetch: the pictures selected, less those already in place
  int pictures = 0;
};

// "" when the need fits (or the room cannot be told: the run then meets a
// full disk as it comes), else the refusal with what is needed and what each
// folder has free (a backup on the destination's disk needs the bytes twice).
std::string SpaceProblem(const SpaceNeed& need);

// Sizes in words: "2.0 MB", "512 kB", "17 bytes" (powers of 1000, as df -H).
std::string Bytes(uint64_t bytes);

// "" when path is a folder or not there at all (it is made), else why it
// cannot be one: "X is a file, not a folder", naming the part in the way.
std::string NotAFolder(const std::string& path);

}  // namespace zirn::host

// Reading a placed copy back from the disk (--verify): the copy's data is
// written out, its pages dropped from the page cache, and the file read
// again, so that the SHA-256 compared is that of what the disk holds rather
// than of what the kernel still remembers having been asked to write.
#pragma once

#include <string>

namespace zirn::host {

// (The staged copy, just written, is hashed through the page cache with
// Sha256OfFile of host/files/files.h.)

// The SHA-256 of the file as the disk holds it: fdatasync, the cached pages
// dropped (posix_fadvise POSIX_FADV_DONTNEED), then read. Empty with a message
// on a failure. For a copy the camera's picture may be deleted for, and for
// the backup's: it is on the disk to stay before it is read.
std::string DiskSha256(const std::string& path, std::string* error);

// The same, but the data is only written out and waited for
// (sync_file_range; fdatasync where the file system cannot), without a
// commit of the file system's journal for each copy: for a copy placed now
// in the destination, whose staying on the disk is the run's to see to (the
// history's sync before its rows; --delete-after's fsync of file and folder).
std::string ReadBackSha256(const std::string& path, std::string* error);

}  // namespace zirn::host

// Reading a placed copy back from the disk (--verify): the copy's data is
// written out (fdatasync), its pages dropped from the page cache, and the file
// read again, so that the SHA-256 compared is that of what the disk holds
// rather than of what the kernel still remembers having been asked to write.
#pragma once

#include <string>

namespace zirn::host {

// (The staged copy, just written, is hashed through the page cache with
// Sha256OfFile of host/files/files.h.)

// The SHA-256 of the file as the disk holds it: fdatasync, the cached pages
// dropped (posix_fadvise POSIX_FADV_DONTNEED), then read. Empty with a message
// on a failure.
std::string DiskSha256(const std::string& path, std::string* error);

}  // namespace zirn::host

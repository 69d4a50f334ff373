// General file utilities of the host, below every other room: folders made
// with their parents, zirn's state folder, a file's copy, sync, time, size and
// SHA-256. Each returns 0 or the errno of its failure unless it says otherwise.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace zirn::host {

// Makes the folder and the folders above it, each new one with mode (less the
// umask); folders already there are left as they are. 0, ENOTDIR when the
// path names something else, or errno.
int MakeFolders(const std::string& path, mode_t mode = 0777);

// zirn's own state folder: $XDG_STATE_HOME/zirn, else ~/.local/state/zirn.
// "" when neither XDG_STATE_HOME nor HOME is an absolute path. Nothing is made.
std::string StateFolder();

// Copies the file from into a new file to (which must not exist, mode 0666
// less umask).
int CopyFile(const std::string& from, const std::string& to);

// fsync of a file, or of a folder (its entries).
int SyncPath(const std::string& path);

// Sets the file's modification (and access) time.
int SetFileTime(const std::string& path, time_t when);

// The size of a regular file, or -1 when there is none (errno set).
long long FileSize(const std::string& path);

// Bytes as lower-case hex, two digits a byte (how a SHA-256 is written down).
std::string LowerHex(const uint8_t* bytes, size_t length);

// The SHA-256 of a file's contents as lower-case hex, read through the page
// cache. Empty, with the path and errno's text in error, on a failure.
std::string Sha256OfFile(const std::string& path, std::string* error);
// The same of a descriptor open for reading, from where it stands; path names
// it in the error.
std::string Sha256OfOpenFile(int fd, const std::string& path, std::string* error);

}  // namespace zirn::host

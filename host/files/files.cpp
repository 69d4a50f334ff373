/*
 * Wraps POSIX file calls so that a failure comes back by value: mostly as an errno, else as -1 or
 * an empty string. No state is kept between calls, and a descriptor opened here is closed here,
 * while Sha256OfOpenFile leaves its caller's open. Sha256OfFile opens the file and passes it to
 * Sha256OfOpenFile, which hashes it block by block and has LowerHex write out the digest.
 */
#include "host/files/files.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace zirn::host {

int MakeFolders(const std::string& path, mode_t mode) {
  // For /a/b/c this makes /a, /a/b and then, with slash at npos, the whole path. Searching from 1
  // skips a leading slash, which would give an empty part.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) break;
  }
  struct stat st;
  // mkdir gives EEXIST for a plain file too, so only this check tells whether the path is a
  // folder.
  if (stat(path.c_str(), &st) != 0) return errno;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

std::string StateFolder() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/zirn";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/zirn";
  return "";
}

int CopyFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (out < 0) {
    // Kept before close, which may change errno.
    const int e = errno;
    close(in);
    return e;
  }
  int result = 0;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    // write may take fewer bytes than asked, so the rest is offered again; after EINTR done is
    // unchanged and the same bytes are retried.
    for (ssize_t done = 0; done < got && result == 0;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put < 0 && errno != EINTR) result = errno;
      if (put > 0) done += put;
    }
    if (result != 0) break;
  }
  close(in);
  // close can be the first to report a failed write; an earlier error is kept over it.
  if (close(out) != 0 && result == 0) result = errno;
  return result;
}

int SyncPath(const std::string& path) {
  // Read-only is enough for fsync, and a folder cannot be opened for writing.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = fsync(fd) == 0 ? 0 : errno;
  close(fd);
  return result;
}

int SetFileTime(const std::string& path, time_t when) {
  timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : errno;
}

long long FileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EISDIR;
    return -1;
  }
  return static_cast<long long>(st.st_size);
}

std::string LowerHex(const uint8_t* bytes, size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    // High half first: 0x3C gives 3, then c.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string Sha256OfOpenFile(int fd, const std::string& path, std::string* error) {
  sha256_ctx context;
  sha256_init(&context);
  uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      *error = path + ": " + std::strerror(errno);
      return "";
    }
    sha256_update(&context, static_cast<size_t>(got), buffer);
  }
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, sizeof digest, digest);
  return LowerHex(digest, sizeof digest);
}

std::string Sha256OfFile(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return "";
  }
  std::string hash = Sha256OfOpenFile(fd, path, error);
  close(fd);
  return hash;
}

}  // namespace zirn::host

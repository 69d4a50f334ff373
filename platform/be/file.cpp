#include "platform/be/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

namespace {

constexpr uint32_t kKnownModeBits =
    B_ACCESS_MODE_MASK | B_CREATE_FILE | B_ERASE_FILE | B_FAIL_IF_EXISTS | B_OPEN_AT_END;

// open(2) flags for an open mode; -1 for a mode that makes no sense.
int openFlags(uint32_t openMode) {
  if ((openMode & ~kKnownModeBits) != 0) {
    return -1;
  }
  int flags;
  switch (openMode & B_ACCESS_MODE_MASK) {
    case B_READ_ONLY:
      flags = O_RDONLY;
      break;
    case B_WRITE_ONLY:
      flags = O_WRONLY;
      break;
    case B_READ_WRITE:
      flags = O_RDWR;
      break;
    default:
      return -1;
  }
  if (openMode & B_CREATE_FILE) flags |= O_CREAT;
  if (openMode & B_ERASE_FILE) flags |= O_TRUNC;
  if (openMode & B_FAIL_IF_EXISTS) flags |= O_CREAT | O_EXCL;
  if (openMode & B_OPEN_AT_END) flags |= O_APPEND;
  return flags;
}

// Repeats a read or write until all of size moved, the end came, or it failed.
// A failure after some bytes moved gives the count moved so far.
template <typename Step>
ssize_t repeat(size_t size, Step step) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = step(done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return done > 0 ? static_cast<ssize_t>(done) : -errno;
    }
    if (n == 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// The write buffer of a file let go is kept for the next file written: a
// download writes one file after another, and a fresh buffer each time
// would go back to the system and be faulted in again, page by page. One is
// kept; files written at once have their own.
struct Spare {
  std::mutex lock;
  std::unique_ptr<char[]> buffer;
};

// Never destroyed: a file may be let go while the process exits.
Spare& spare() {
  static Spare* const kept = new Spare;
  return *kept;
}

std::unique_ptr<char[]> takeBuffer() {
  {
    std::lock_guard<std::mutex> hold(spare().lock);
    if (spare().buffer != nullptr) return std::move(spare().buffer);
  }
  return std::unique_ptr<char[]>(new (std::nothrow) char[BFile::kWriteBuffer]);
}

void giveBack(std::unique_ptr<char[]>& buffer) {
  if (buffer == nullptr) return;
  std::lock_guard<std::mutex> hold(spare().lock);
  if (spare().buffer == nullptr) spare().buffer = std::move(buffer);
  buffer.reset();
}

}  // namespace

BFile::BFile(const char* path, uint32_t openMode) { SetTo(path, openMode); }

BFile::~BFile() {
  // The last chance for the buffer; a failure here has no one to go to.
  flushBuffer();
  giveBack(buffer_);
}

status_t BFile::SetTo(const char* path, uint32_t openMode) {
  Unset();  // writes what the buffer holds to the file open until now
  giveBack(buffer_);
  held_ = 0;
  writeError_ = B_OK;
  buffered_ = false;
  status_t status = openNode(path, openFlags(openMode), 0666);
  struct stat st {};
  if (status == B_OK && (openMode & B_ACCESS_MODE_MASK) == B_WRITE_ONLY &&
      (openMode & B_OPEN_AT_END) == 0 && fstat(fd(), &st) == 0 && S_ISREG(st.st_mode)) {
    buffered_ = true;
  }
  return status;
}

// Writes the buffer out. On a failure the bytes not placed are dropped and the
// error kept for the calls after.
status_t BFile::flushBuffer() const {
  if (writeError_ != B_OK) return writeError_;
  size_t done = 0;
  while (done < held_) {
    ssize_t n = write(fd(), buffer_.get() + done, held_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      writeError_ = n < 0 ? -errno : B_ERROR;
      break;
    }
    done += static_cast<size_t>(n);
  }
  held_ = 0;
  return writeError_;
}

status_t BFile::Flush() {
  if (InitCheck() != B_OK) return InitCheck();
  return flushBuffer();
}

ssize_t BFile::Read(void* buffer, size_t size) {
  if (InitCheck() != B_OK) return InitCheck();
  if (status_t flushed = flushBuffer(); flushed != B_OK) return flushed;
  if (buffer == nullptr && size > 0) return B_BAD_VALUE;
  char* bytes = static_cast<char*>(buffer);
  return repeat(size, [&](size_t done) { return read(fd(), bytes + done, size - done); });
}

ssize_t BFile::Write(const void* buffer, size_t size) {
  if (InitCheck() != B_OK) return InitCheck();
  if (buffer == nullptr && size > 0) return B_BAD_VALUE;
  const char* bytes = static_cast<const char*>(buffer);
  if (buffered_) {
    if (writeError_ != B_OK) return writeError_;
    if (held_ + size > kWriteBuffer) {
      if (status_t status = flushBuffer(); status != B_OK) return status;
    }
    if (size < kWriteBuffer) {
      if (buffer_ == nullptr) buffer_ = takeBuffer();
      if (buffer_ != nullptr) {
        std::memcpy(buffer_.get() + held_, bytes, size);
        held_ += size;
        return static_cast<ssize_t>(size);
      }
    }
  }
  return repeat(size, [&](size_t done) { return write(fd(), bytes + done, size - done); });
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size) {
  if (InitCheck() != B_OK) return InitCheck();
  if (status_t flushed = flushBuffer(); flushed != B_OK) return flushed;
  if (position < 0 || (buffer == nullptr && size > 0)) return B_BAD_VALUE;
  char* bytes = static_cast<char*>(buffer);
  return repeat(size, [&](size_t done) {
    return pread(fd(), bytes + done, size - done, position + static_cast<off_t>(done));
  });
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size) {
  if (InitCheck() != B_OK) return InitCheck();
  if (status_t flushed = flushBuffer(); flushed != B_OK) return flushed;
  if (position < 0 || (buffer == nullptr && size > 0)) return B_BAD_VALUE;
  const char* bytes = static_cast<const char*>(buffer);
  return repeat(size, [&](size_t done) {
    return pwrite(fd(), bytes + done, size - done, position + static_cast<off_t>(done));
  });
}

off_t BFile::Seek(off_t position, uint32_t seekMode) {
  if (InitCheck() != B_OK) return InitCheck();
  if (status_t flushed = flushBuffer(); flushed != B_OK) return flushed;
  if (seekMode != SEEK_SET && seekMode != SEEK_CUR && seekMode != SEEK_END) return B_BAD_VALUE;
  off_t result = lseek(fd(), position, static_cast<int>(seekMode));
  return result < 0 ? -errno : result;
}

off_t BFile::Position() const {
  if (InitCheck() != B_OK) return InitCheck();
  if (status_t flushed = flushBuffer(); flushed != B_OK) return flushed;
  off_t result = lseek(fd(), 0, SEEK_CUR);
  return result < 0 ? -errno : result;
}

status_t BFile::SetSize(off_t size) {
  if (InitCheck() != B_OK) return InitCheck();
  if (status_t flushed = flushBuffer(); flushed != B_OK) return flushed;
  if (size < 0) return B_BAD_VALUE;
  return ftruncate(fd(), size) == 0 ? B_OK : -errno;
}

status_t BFile::GetSize(off_t* size) const {
  if (InitCheck() != B_OK) return InitCheck();
  if (status_t flushed = flushBuffer(); flushed != B_OK) return flushed;
  if (size == nullptr) return B_BAD_VALUE;
  struct stat st {};
  if (fstat(fd(), &st) != 0) return -errno;
  *size = st.st_size;
  return B_OK;
}

#include "host/image/image.h"

#include <fcntl.h>
#include <png.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/transfer/interrupt.h"
#include "platform/be/bitmap.h"

namespace zirn::host {

Image::Image(int w, int h, uint32_t fill) : width(w), height(h) {
  bgra.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < bgra.size(); i += 4) std::memcpy(&bgra[i], &fill, 4);
}

Image Image::FromBitmap(const BBitmap& bitmap) {
  Image image;
  if (bitmap.InitCheck() != B_OK || bitmap.Bits() == nullptr) return image;
  const int w = bitmap.Bounds().IntegerWidth() + 1;
  const int h = bitmap.Bounds().IntegerHeight() + 1;
  if (w <= 0 || h <= 0 || bitmap.BytesPerRow() < w * 4) return image;
  image.width = w;
  image.height = h;
  image.bgra.resize(static_cast<size_t>(w) * h * 4);
  const auto* bits = static_cast<const uint8_t*>(bitmap.Bits());
  for (int y = 0; y < h; ++y) {
    std::memcpy(&image.bgra[static_cast<size_t>(y) * w * 4],
                bits + static_cast<size_t>(y) * bitmap.BytesPerRow(), static_cast<size_t>(w) * 4);
  }
  for (size_t i = 3; i < image.bgra.size(); i += 4) image.bgra[i] = 0xFF;
  return image;
}

void Image::FillRect(int x, int y, int w, int h, uint32_t colour) {
  for (int row = y < 0 ? 0 : y; row < y + h && row < height; ++row)
    for (int col = x < 0 ? 0 : x; col < x + w && col < width; ++col)
      std::memcpy(&bgra[(static_cast<size_t>(row) * width + col) * 4], &colour, 4);
}

void Image::DrawScaled(const Image& source, int x, int y, int w, int h) {
  if (source.Empty() || w <= 0 || h <= 0) return;
  // The largest size of the source's shape that fits.
  int dw = w, dh = static_cast<int>(static_cast<long>(source.height) * w / source.width);
  if (dh > h) {
    dh = h;
    dw = static_cast<int>(static_cast<long>(source.width) * h / source.height);
  }
  const int left = x + (w - dw) / 2, top = y + (h - dh) / 2;
  for (int row = 0; row < dh; ++row) {
    const int sy = static_cast<int>(static_cast<long>(row) * source.height / dh);
    for (int col = 0; col < dw; ++col) {
      const int sx = static_cast<int>(static_cast<long>(col) * source.width / dw);
      const int px = left + col, py = top + row;
      if (px < 0 || py < 0 || px >= width || py >= height) continue;
      std::memcpy(&bgra[(static_cast<size_t>(py) * width + px) * 4],
                  &source.bgra[(static_cast<size_t>(sy) * source.width + sx) * 4], 4);
    }
  }
}

namespace {

// Makes path + ".part" for writing (O_EXCL) and holds a lock on it while it
// is written. A part file found there is what a run left that was killed
// while it wrote (no one holds its lock): it is replaced. One that is locked
// belongs to a live run: EBUSY.
int OpenPart(const std::string& part) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
      // Locked by whoever replaced it just now as stale: theirs.
      close(fd);
      return -EBUSY;
    }
    if (errno != EEXIST) return -errno;
    int stale = open(part.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (stale < 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return -EEXIST;  // not a file zirn would write (a folder, a link)
    }
    struct stat held, named;
    const bool regular = fstat(stale, &held) == 0 && S_ISREG(held.st_mode);
    if (!regular) {
      close(stale);
      return -EEXIST;
    }
    if (flock(stale, LOCK_EX | LOCK_NB) != 0) {
      close(stale);
      return -EBUSY;
    }
    // Still the same file under that name: the run that wrote it is gone.
    if (stat(part.c_str(), &named) == 0 && named.st_ino == held.st_ino &&
        named.st_dev == held.st_dev)
      unlink(part.c_str());
    close(stale);
  }
  return -EEXIST;
}

int WriteAllBytes(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int WritePng(const Image& image, const std::string& path, std::string* failedAt) {
  if (failedAt != nullptr) *failedAt = path;
  if (image.Empty()) return EINVAL;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_BGR;
  // An opaque picture: written as RGB from a copy without the alpha bytes.
  std::vector<uint8_t> bgr(static_cast<size_t>(image.width) * image.height * 3);
  for (size_t i = 0, j = 0; i < image.bgra.size(); i += 4, j += 3) std::memcpy(&bgr[j], &image.bgra[i], 3);
  // Encoded in memory and written here, so that a failing disk reports its own
  // error (ENOSPC, EDQUOT) rather than the encoder's.
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(png, size, 0, bgr.data(), 0, nullptr)) return ENOMEM;
  std::vector<uint8_t> encoded(size);
  if (!png_image_write_to_memory(&png, encoded.data(), &size, 0, bgr.data(), 0, nullptr))
    return ENOMEM;
  // Written beside its place and renamed over it, so a reader never sees half a picture.
  const std::string part = path + ".part";
  if (failedAt != nullptr) *failedAt = part;
  int fd = OpenPart(part);
  if (fd < 0) return -fd;
  // A second Ctrl-C while the part is written removes it (see InterruptGuard).
  InterruptGuard::SetStaging(part, "");
  struct Unregister {
    ~Unregister() { InterruptGuard::SetStaging("", ""); }
  } unregister;
  int e = WriteAllBytes(fd, encoded.data(), size);
  if (close(fd) != 0 && e == 0) e = errno;
  if (e != 0) {
    unlink(part.c_str());
    return e;
  }
  if (failedAt != nullptr) *failedAt = path;
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    e = errno;
    unlink(part.c_str());
    return e;
  }
  return 0;
}

}  // namespace zirn::host

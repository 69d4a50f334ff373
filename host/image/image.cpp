#include "host/image/image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/image/png_stream.h"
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

Image Oriented(const Image& stored, int orientation) {
  if (stored.Empty() || orientation < 2 || orientation > 8) return stored;
  const int w = stored.width, h = stored.height;
  const bool swapped = orientation >= 5;
  Image out;
  out.width = swapped ? h : w;
  out.height = swapped ? w : h;
  out.bgra.resize(stored.bgra.size());
  // For each pixel (x, y) of the upright picture, the stored pixel it shows.
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y;
          sy = x;
          break;
        case 6:
          sx = y;
          sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y;
          sy = x;
          break;
      }
      std::memcpy(&out.bgra[(static_cast<size_t>(y) * out.width + x) * 4],
                  &stored.bgra[(static_cast<size_t>(sy) * w + sx) * 4], 4);
    }
  }
  return out;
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
      return -EEXIST;                 // not a file zirn would write (a folder, a link)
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

}  // namespace

int WritePng(const Image& image, const std::string& path, std::string* failedAt) {
  if (failedAt != nullptr) *failedAt = path;
  if (image.Empty()) return EINVAL;
  // Written beside its place and renamed over it, so a reader never sees half a picture.
  const std::string part = path + ".part";
  if (failedAt != nullptr) *failedAt = part;
  int fd = OpenPart(part);
  if (fd < 0) return -fd;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    int e = errno;
    close(fd);
    unlink(part.c_str());
    return e;
  }
  // Written on the encoding thread (see encode_queue.h): the interrupt
  // handler's staging belongs to the thread that talks to the camera. The
  // disk's own error (ENOSPC, EDQUOT) is what a failing write reports.
  errno = 0;
  PngStream png;
  bool ok = png.Begin(image.width, image.height, file);
  for (int y = 0; ok && y < image.height; ++y)
    ok = png.Row(&image.bgra[static_cast<size_t>(y) * image.width * 4]);
  ok = png.End() && ok;
  if (ok && std::fflush(file) != 0) ok = false;
  const int writeError = std::ferror(file) || !ok ? errno : 0;
  int closed = std::fclose(file);
  if (!ok || closed != 0) {
    const int e = closed != 0 ? errno : writeError != 0 ? writeError : EIO;
    unlink(part.c_str());
    return e;
  }
  if (failedAt != nullptr) *failedAt = path;
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(part.c_str());
    return e;
  }
  return 0;
}

}  // namespace zirn::host

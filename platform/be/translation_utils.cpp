/*
 * Turns a JPEG stream into a bitmap in one pass: readAll copies the stream into memory, decode
 * checks the header against the limits and decompresses into a new BBitmap, and GetBitmap hands
 * the compressed bytes to that bitmap. Owning pointers free the buffer, the decoder handle and a
 * half-made bitmap on each early return.
 */
#include "platform/be/translation_utils.h"

#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <new>

namespace {

// The buffer comes from malloc, so it has to go back through free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;

struct HandleDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using Handle = std::unique_ptr<void, HandleDeleter>;

// All of stream's bytes from its start, leaving its position as it was.
Bytes readAll(BPositionIO* stream, size_t* size) {
  off_t length = 0;
  // A stream that cannot tell its size is measured by seeking to its end, and the saved position
  // is then restored. The read below uses ReadAt with offset 0 and so needs no seek.
  if (stream->GetSize(&length) != B_OK) {
    off_t saved = stream->Position();
    length = stream->Seek(0, SEEK_END);
    if (saved >= 0) stream->Seek(saved, SEEK_SET);
  }
  if (length <= 0 || length > BTranslationUtils::kMaxStreamSize) {
    return nullptr;
  }
  Bytes data(static_cast<unsigned char*>(std::malloc(static_cast<size_t>(length))));
  if (data == nullptr) {
    return nullptr;
  }
  ssize_t got = stream->ReadAt(0, data.get(), static_cast<size_t>(length));
  // Fewer bytes than the measured length are accepted; size then reports what really arrived.
  if (got <= 0) {
    return nullptr;
  }
  *size = static_cast<size_t>(got);
  return data;
}

bool withinLimits(int width, int height) {
  // Both sides may be within kMaxSide and the area still too big: 16384 x 4096 is exactly
  // kMaxPixels and passes, 16384 x 4097 does not.
  return width > 0 && height > 0 && width <= BTranslationUtils::kMaxSide &&
         height <= BTranslationUtils::kMaxSide &&
         static_cast<long>(width) * height <= BTranslationUtils::kMaxPixels;
}

#ifdef TJFLAG_LIMITSCANS
constexpr int kDecodeFlags = TJFLAG_LIMITSCANS;  // a progressive file with endless scans
#else
constexpr int kDecodeFlags = 0;
#endif

BBitmap* decode(tjhandle handle, const unsigned char* data, size_t size) {
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, size, &width, &height, &subsampling, &colorspace) != 0) {
    return nullptr;
  }
  if (!withinLimits(width, height)) {
    return nullptr;
  }
  // BRect edges are inclusive, so a picture 640 wide runs from 0 to 639.
  std::unique_ptr<BBitmap> bitmap(new (std::nothrow) BBitmap(
      BRect(0, 0, static_cast<float>(width - 1), static_cast<float>(height - 1)), B_RGB32));
  if (bitmap == nullptr || bitmap->InitCheck() != B_OK) {
    return nullptr;
  }
  auto* bits = static_cast<unsigned char*>(bitmap->Bits());
  // A warning means the decoder went on past damaged or missing data, so the picture is kept;
  // other errors discard it.
  if (tjDecompress2(handle, data, size, bits, width, bitmap->BytesPerRow(), height, TJPF_BGRA,
                    kDecodeFlags) != 0 &&
      tjGetErrorCode(handle) != TJERR_WARNING) {
    return nullptr;
  }
  return bitmap.release();
}

}  // namespace

BBitmap* BTranslationUtils::GetBitmap(BPositionIO* stream, BTranslatorRoster*) {
  if (stream == nullptr) {
    return nullptr;
  }
  size_t size = 0;
  Bytes data = readAll(stream, &size);
  if (data == nullptr) {
    return nullptr;
  }
  Handle handle(tjInitDecompress());
  if (handle == nullptr) {
    return nullptr;
  }
  BBitmap* bitmap = decode(handle.get(), data.get(), size);
  // The bytes decoded go with the picture, for a host that sends them on.
  if (bitmap != nullptr) bitmap->AdoptSource(data.release(), size);
  return bitmap;
}

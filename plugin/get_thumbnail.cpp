// getThumbnail: the selected picture's thumbnail, cut out of the EXIF head that
// the camera sends for the getthumb command and decoded into a bitmap. On the
// way the scanner stores the picture's orientation, flash, width and height in
// its record, where the download's file attributes find them.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "camera/link_state.h"
#include "camera/picture_table.h"
#include "exif/exif_parse.h"
#include "exif/thumbnail_stream.h"
#include "include/zirn/entry_points.h"
#include "platform/be/translation_utils.h"
#include "protocol/command_block.h"
#include "protocol/exchange.h"
#include "protocol/get_file.h"
#include "plugin/thumbnail.h"

// The camera lock keeps the device and endpoint valid to the end: a removal
// waits for it, and transfers on a camera pulled meanwhile fail.
int CanonGetThumbnail(canonPictureDesc* picture, ThumbnailStream* stream) {
  if (CameraUSB == nullptr) return -1;
  // Transfer buffer of n + 89 bytes: the 80-byte command block, 8 payload
  // bytes, the path and its NUL; the 64-byte reply is read over its start.
  size_t n = strnlen(picture->path, sizeof picture->path);
  auto* transfer = static_cast<uint8_t*>(std::calloc(1, kCommandBlockSize + 9 + n));
  if (transfer == nullptr) return -1;
  uint32_t total = CanonBuildFileCommand(transfer, picture->path, kGetFileHead);
  if (total == 0 || CanonCommandWrite(transfer, total) != 0) {
    std::fprintf(stderr, "Error in getthumb 1\n");
    std::free(transfer);
    return -1;
  }
  if (CanonReadReply(transfer, kGetThumbCommand.replyLength) != 0) {
    std::fprintf(stderr, "Error in getthumb 2\n");
    std::free(transfer);
    return -1;
  }
  uint32_t length = CanonReplyDataLength(transfer);
  std::free(transfer);
  std::fprintf(stderr, "Thumbnail: %ld\n", static_cast<long>(length));
  if (length > kThumbnailReadLimit) {
    std::fprintf(stderr, "zirn_Canon - getThumbNail: reading only the first %lu bytes\n",
                 static_cast<unsigned long>(kThumbnailReadLimit));
    length = kThumbnailReadLimit;
  }
  if (exifparse(CameraUSB, stream, length, picture) == 0) {
    std::fprintf(stderr, "exif parse failed");
    return -1;
  }
  return 0;
}

extern "C" int32_t getThumbnail(BBitmap** bitmap) {
  std::fprintf(stderr, "zirn_Canon - getThumbNail for picture %i\n", CurrentPicture);
  canonPictureDesc* picture = SelectedPicture();
  if (picture == nullptr || bitmap == nullptr) return -1;
  picture->width = 0;
  picture->height = 0;
  picture->orientation = 0;
  picture->scanned = 0;
  if (picture->kind != kPictureJpeg) {
    *bitmap = nullptr;
    return -1;
  }
  auto* stream = new (std::nothrow) ThumbnailStream();
  if (stream == nullptr) return -1;
  int status;
  {
    std::lock_guard<std::mutex> lock(CameraLock());
    status = CanonGetThumbnail(picture, stream);
  }
  if (status == 0) picture->scanned = 1;
  if (status == 0) *bitmap = BTranslationUtils::GetBitmap(stream, nullptr);
  delete stream;
  return status == 0 ? 0 : -1;
}

/*
 * Runs one TurboJPEG compression per call and copies the result into the caller's vector.
 */
#include "platform/be/jpeg_encoder.h"

#include <turbojpeg.h>

namespace zirn {

bool EncodeJpeg(const uint8_t* rgb, int width, int height, int quality, std::vector<uint8_t>* out) {
  if (out == nullptr) return false;
  out->clear();
  if (rgb == nullptr || width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
      quality < 1 || quality > 100) {
    return false;
  }
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Pitch 0 means rows packed at width * 3 bytes. With jpeg null the library allocates the buffer,
  // so tjFree must release it.
  int rc = tjCompress2(handle, rgb, width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_422, quality,
                       TJFLAG_ACCURATEDCT);
  if (rc == 0 && jpeg != nullptr) out->assign(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return rc == 0 && !out->empty();
}

}  // namespace zirn

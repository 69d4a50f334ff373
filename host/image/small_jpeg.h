// A small JPEG picture from outside (a camera's ".THM" sidecar, the preview
// beside a RAW file or a movie): its size and EXIF orientation read from its
// header, and the picture decoded only when it is as small as a preview is.
#pragma once

#include <cstdint>
#include <vector>

#include "host/image/image.h"

namespace zirn::host {

struct JpegFacts {
  int width = 0;  // from the frame header; 0 when there is none
  int height = 0;
  int orientation = 0;  // EXIF orientation 1..8, 0 when absent or not readable
};

// Walks the JPEG's segments up to its frame header: false when the bytes are
// not a JPEG or end before one. Every length read is checked against the data.
bool ReadJpegFacts(const std::vector<uint8_t>& bytes, JpegFacts* facts);

// The picture, upright by its EXIF orientation, when neither side exceeds
// maxSide pixels; an empty image otherwise, or when it cannot be decoded.
Image DecodeSmallJpeg(const std::vector<uint8_t>& bytes, int maxSide);

}  // namespace zirn::host

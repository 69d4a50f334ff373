// A picture as PNG bytes in memory, for the web page's thumbnails.
#pragma once

#include <cstdint>
#include <vector>

#include "host/image/image.h"

namespace zirn::host {

// The image as an 8-bit RGB PNG; empty for an empty image or a failure.
std::vector<uint8_t> PngBytes(const Image& image);

}  // namespace zirn::host

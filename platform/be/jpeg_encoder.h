// Compresses RGB pixels into a baseline JPEG (4:2:2 chroma, as the cameras
// write theirs). The simulated camera uses it for the pictures of its demo card.
#pragma once

#include <cstdint>
#include <vector>

namespace zirn {

// rgb holds width * height * 3 bytes, rows top to bottom. quality is 1..100.
// Replaces *out with the compressed stream (SOI .. EOI); false, with *out
// empty, on bad arguments or when the compressor fails.
bool EncodeJpeg(const uint8_t* rgb, int width, int height, int quality, std::vector<uint8_t>* out);

}  // namespace zirn

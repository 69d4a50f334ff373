// A picture in memory as the host draws and saves it: 4 bytes a pixel, B, G,
// R, A (the order of the platform's B_RGB32 bitmaps), rows without padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BBitmap;

namespace zirn::host {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;

  Image() = default;
  Image(int w, int h, uint32_t fill);
  // A copy of a decoded thumbnail; an empty image for a bitmap that holds none.
  static Image FromBitmap(const BBitmap& bitmap);
  bool Empty() const { return width <= 0 || height <= 0; }
  // Copies source, scaled to fit w x h with its shape kept, centred there.
  void DrawScaled(const Image& source, int x, int y, int w, int h);
  void FillRect(int x, int y, int w, int h, uint32_t colour);
};

// The picture as it is meant to be seen, from one stored the way the camera's
// sensor saw it with this EXIF orientation (1..8; any other value leaves it as
// it is). Orientations 5 to 8 swap width and height:
//   1 as stored            2 mirrored left-right     3 turned 180 degrees
//   4 mirrored top-bottom  5 mirrored along the diagonal from the top left
//   6 turned 90 degrees clockwise    7 mirrored along the other diagonal
//   8 turned 90 degrees counter-clockwise
Image Oriented(const Image& stored, int orientation);

// Writes the image as an 8-bit RGB PNG (libpng, see png_stream.h) through path + ".part",
// renamed over path once whole: 0, or the errno of the failure, with the file
// it concerns in *failedAt (path, or its part file; EBUSY: a live run is
// writing that part file). A part file left by a run that is gone is replaced.
int WritePng(const Image& image, const std::string& path, std::string* failedAt = nullptr);

}  // namespace zirn::host

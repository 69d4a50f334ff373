// PNG encoding a row at a time (libpng), so that a picture of any height is
// written with one row in memory. Rows come as the host's images hold them
// (B, G, R, A, the alpha byte dropped); the file is 8-bit RGB.
//
// Encoding is tuned for speed over size: zlib level 1 and the "Sub" filter on
// every row, about four times faster than libpng's defaults (level 6, each
// row's filter chosen by trying all five) on camera thumbnails and contact
// sheets, for files a quarter to a half larger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zirn::host {

class PngStream {
 public:
  PngStream() = default;
  ~PngStream();
  PngStream(const PngStream&) = delete;
  PngStream& operator=(const PngStream&) = delete;

  // Starts a picture of width x height written to file (left open), or to
  // *memory (appended) when file is null. false when libpng refuses.
  bool Begin(int width, int height, std::FILE* file, std::vector<uint8_t>* memory = nullptr);
  // One row of width pixels, B, G, R, A each; rows top first, height of them.
  bool Row(const uint8_t* bgra);
  // Ends the picture once every row came: false when a write failed (errno
  // tells why for a file) or rows are missing.
  bool End();

 private:
  void release();
  static void writeData(void* png, uint8_t* data, size_t length);
  static void flush(void* png);

  void* png_ = nullptr;   // png_structp
  void* info_ = nullptr;  // png_infop
  std::FILE* file_ = nullptr;
  std::vector<uint8_t>* memory_ = nullptr;
  int rowsLeft_ = 0;
  bool failed_ = false;
};

// The whole image encoded into memory: false when libpng refuses.
struct Image;
bool EncodePng(const Image& image, std::vector<uint8_t>* out);

}  // namespace zirn::host

namespace zirn::host {

// True when the file at path is a PNG that shows exactly this image (same
// size, same pixels), whatever settings it was encoded with.
bool PngShows(const std::string& path, const Image& image);

}  // namespace zirn::host

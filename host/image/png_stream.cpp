/*
 * Wraps libpng's row-by-row writer and adds a whole-image encoder and a comparison with a PNG on
 * disk. Begin sets up libpng and writes the header, Row must then be called once per row, and End
 * closes the picture and frees libpng's state. Encoded bytes leave through two callbacks that find
 * the stream again by libpng's io pointer. A failure in Begin or Row sets failed_, after which
 * further rows are refused and End returns false.
 */
#include "host/image/png_stream.h"

#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "host/image/image.h"

namespace zirn::host {
namespace {

constexpr int kZlibLevel = 1;
constexpr int kZlibStrategy = Z_DEFAULT_STRATEGY;
constexpr int kRowFilter = PNG_FILTER_SUB;

}  // namespace

PngStream::~PngStream() { release(); }

// Can be called repeatedly: both pointers are cleared, so End followed by the destructor frees
// once.
void PngStream::release() {
  if (png_ != nullptr) {
    auto* png = static_cast<png_structp>(png_);
    auto* info = static_cast<png_infop>(info_);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
  png_ = nullptr;
  info_ = nullptr;
}

void PngStream::writeData(void* p, uint8_t* data, size_t length) {
  auto* png = static_cast<png_structp>(p);
  auto* self = static_cast<PngStream*>(png_get_io_ptr(png));
  bool ok = true;
  if (self->file_ != nullptr) {
    ok = std::fwrite(data, 1, length, self->file_) == length;
  } else {
    self->memory_->insert(self->memory_->end(), data, data + length);
  }
  if (!ok) {
    self->failed_ = true;
    // Does not return: png_error jumps to the setjmp of the Begin, Row or End that is running.
    png_error(png, "write failed");
  }
}

void PngStream::flush(void* p) {
  auto* self = static_cast<PngStream*>(png_get_io_ptr(static_cast<png_structp>(p)));
  if (self->file_ != nullptr && std::fflush(self->file_) != 0) {
    self->failed_ = true;
    png_error(static_cast<png_structp>(p), "flush failed");
  }
}

// libpng reports its errors by longjmp to the setjmp of the call under way:
// the frames it jumps over hold nothing that needs destroying.
bool PngStream::Begin(int width, int height, std::FILE* file, std::vector<uint8_t>* memory) {
  // Drops a picture still under way, so one stream can be started again.
  release();
  if (width <= 0 || height <= 0 || (file == nullptr && memory == nullptr)) return false;
  file_ = file;
  memory_ = memory;
  failed_ = false;
  rowsLeft_ = height;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return false;
  // Stored before the next step can fail, so that release frees it later.
  png_ = png;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) return false;
  info_ = info;
  if (setjmp(png_jmpbuf(png))) {
    failed_ = true;
    return false;
  }
  png_set_write_fn(png, this, reinterpret_cast<png_rw_ptr>(&PngStream::writeData),
                   reinterpret_cast<png_flush_ptr>(&PngStream::flush));
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, kZlibLevel);
  png_set_compression_strategy(png, kZlibStrategy);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, kRowFilter);
  png_write_info(png, info);
  // Rows come as B, G, R, A: libpng swaps to R, G, B and drops the fourth byte.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  return true;
}

bool PngStream::Row(const uint8_t* bgra) {
  auto* png = static_cast<png_structp>(png_);
  if (png == nullptr || failed_ || rowsLeft_ <= 0) return false;
  // Set anew in each call, because a jump into a Begin or Row that has already returned would be
  // undefined.
  if (setjmp(png_jmpbuf(png))) {
    failed_ = true;
    return false;
  }
  png_write_row(png, const_cast<png_bytep>(bgra));
  --rowsLeft_;
  return true;
}

bool PngStream::End() {
  auto* png = static_cast<png_structp>(png_);
  // Missing rows fail here: with height 3 and two calls of Row, rowsLeft_ is 1 and the closing
  // chunk is not written.
  if (png == nullptr || failed_ || rowsLeft_ != 0) {
    release();
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    release();
    return false;
  }
  png_write_end(png, static_cast<png_infop>(info_));
  release();
  return !failed_;
}

// Bytes are appended as rows are encoded, so out may hold the start of a picture when this returns
// false.
bool EncodePng(const Image& image, std::vector<uint8_t>* out) {
  if (image.Empty()) return false;
  PngStream stream;
  if (!stream.Begin(image.width, image.height, nullptr, out)) return false;
  for (int y = 0; y < image.height; ++y)
    if (!stream.Row(&image.bgra[static_cast<size_t>(y) * image.width * 4])) return false;
  return stream.End();
}

}  // namespace zirn::host

namespace zirn::host {

bool PngShows(const std::string& path, const Image& image) {
  if (image.Empty()) return false;
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Only a picture of this one's size is decoded: what is there decides nothing else.
  if (png.width != static_cast<png_uint_32>(image.width) ||
      png.height != static_cast<png_uint_32>(image.height)) {
    // Needed on this early way out; png_image_finish_read frees the reader's state itself.
    png_image_free(&png);
    return false;
  }
  png.format = PNG_FORMAT_BGRA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr)) return false;
  // Compares B, G and R only, since the encoder drops the fourth byte.
  for (size_t i = 0; i < pixels.size(); i += 4)
    if (std::memcmp(&pixels[i], &image.bgra[i], 3) != 0) return false;
  return true;
}

}  // namespace zirn::host

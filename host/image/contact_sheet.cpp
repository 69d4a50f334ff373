/*
 * Draws captioned thumbnails in a grid and writes them as a PNG, one row of tiles at a time, so
 * only one band of pixels is kept here. The order is Start with the tile count, Add for each tile,
 * then Finish. Output goes to a ".part" file, which takes the final name only once it is complete.
 * Start, Add and Finish return 0 or an errno value, and a failed write removes the part.
 */
#include "host/image/contact_sheet.h"

#include <cerrno>
#include <cstdio>

#include "host/image/tiny_font.h"

namespace zirn::host {
namespace {

constexpr uint32_t kBackground = 0xFF202020;  // 0xAARRGGBB
constexpr uint32_t kCaption = 0xFFF0F0F0;
constexpr uint32_t kPlaceholder = 0xFF505050;
constexpr uint32_t kHoles = 0xFF202020;
constexpr int kMargin = 8;
constexpr int kPictureWidth = 160;
constexpr int kPictureHeight = 120;
constexpr size_t kCaptionChars = (kTileWidth - 2 * kMargin + 1) / kGlyphAdvance;

std::string Fit(const std::string& text) {
  // The "~" takes the place of one character, so a cut text is exactly kCaptionChars long.
  return text.size() <= kCaptionChars ? text : text.substr(0, kCaptionChars - 1) + "~";
}

// A grey field with a label; a movie's is a frame of film, with sprocket holes
// above and below.
void DrawPlaceholder(Image& into, int x, int y, TileMark mark) {
  into.FillRect(x, y, kPictureWidth, kPictureHeight, kPlaceholder);
  if (mark == TileMark::kMovie) {
    // Holes start 6, 22, and so on up to 150 pixels in: ten to a strip, the last ending at 158 of
    // 160.
    for (int hx = x + 6; hx + 8 < x + kPictureWidth; hx += 16) {
      into.FillRect(hx, y + 4, 8, 8, kHoles);
      into.FillRect(hx, y + kPictureHeight - 12, 8, 8, kHoles);
    }
  }
  const std::string label = mark == TileMark::kMovie ? "MOVIE"
                            : mark == TileMark::kRaw ? "RAW"
                                                     : "NO PREVIEW";
  const int textX = x + (kPictureWidth - static_cast<int>(label.size()) * kGlyphAdvance) / 2;
  DrawText(into.bgra.data(), into.width, into.height, textX, y + kPictureHeight / 2 - 3, label,
           kCaption);
}

}  // namespace

void SheetSize(size_t count, int* width, int* height) {
  // A sheet with few tiles is only as wide as they need; no tiles still give one column and one
  // row.
  const size_t columns = count < kSheetColumns ? (count == 0 ? 1 : count) : kSheetColumns;
  const size_t rows = count == 0 ? 1 : (count + columns - 1) / columns;
  *width = static_cast<int>(columns) * kTileWidth;
  *height = static_cast<int>(rows) * kTileHeight;
}

std::vector<std::string> SheetNames(size_t tiles, size_t perSheet) {
  if (perSheet == 0) perSheet = kSheetTiles;
  // Rounded up: 25 tiles at 10 a sheet give (25 + 9) / 10 = 3 sheets.
  const size_t sheets = tiles <= perSheet ? 1 : (tiles + perSheet - 1) / perSheet;
  if (sheets == 1) return {"contact-sheet.png"};
  std::vector<std::string> names;
  for (size_t i = 1; i <= sheets; ++i) {
    char number[24];
    // Two digits at least, so that names sort in sheet order up to 99.
    std::snprintf(number, sizeof number, "%02zu", i);
    names.push_back(std::string("contact-sheet-") + number + ".png");
  }
  return names;
}

void DrawTile(Image& into, int x, int y, const SheetTile& tile) {
  x += kMargin;
  y += kMargin;
  if (tile.thumbnail.Empty())
    DrawPlaceholder(into, x, y, tile.mark);
  else
    into.DrawScaled(tile.thumbnail, x, y, kPictureWidth, kPictureHeight);
  const int textY = y + kPictureHeight + 4;
  const std::string first =
      tile.number > 0 ? std::to_string(tile.number) + " " + tile.name : tile.name;
  DrawText(into.bgra.data(), into.width, into.height, x, textY, Fit(first), kCaption);
  DrawText(into.bgra.data(), into.width, into.height, x, textY + kGlyphHeight + 3, Fit(tile.date),
           kCaption);
}

SheetWriter::~SheetWriter() { Abandon(); }

void SheetWriter::Abandon() {
  // Nothing open means nothing to undo, so this may follow a failure already cleaned up or a
  // finished sheet.
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  std::remove(part_.c_str());
}

int SheetWriter::Start(const std::string& path, size_t tiles) {
  Abandon();
  path_ = path;
  part_ = path + ".part";
  tiles_ = tiles;
  added_ = 0;
  SheetSize(tiles, &width_, &height_);
  columns_ = width_ / kTileWidth;
  band_ = Image(width_, kTileHeight, kBackground);
  // The part is this sheet's own: one a killed run left behind goes.
  std::remove(part_.c_str());
  // The "x" makes fopen fail if the file has appeared again since the remove, rather than
  // overwrite it.
  file_ = std::fopen(part_.c_str(), "wbx");
  if (file_ == nullptr) return errno;
  errno = 0;
  if (!png_.Begin(width_, height_, file_)) {
    // Kept before Abandon, whose own calls can change errno; EIO stands in when none was set.
    const int e = errno != 0 ? errno : EIO;
    Abandon();
    return e;
  }
  // No tiles: one empty row, so that the sheet is still a picture.
  if (tiles_ == 0) return writeBand();
  return 0;
}

int SheetWriter::writeBand() {
  errno = 0;
  for (int y = 0; y < band_.height; ++y) {
    if (!png_.Row(&band_.bgra[static_cast<size_t>(y) * band_.width * 4])) {
      const int e = errno != 0 ? errno : EIO;
      Abandon();
      return e;
    }
  }
  // A fresh background, so a short last row shows no tiles of the row above.
  band_ = Image(width_, kTileHeight, kBackground);
  return 0;
}

int SheetWriter::Add(const SheetTile& tile) {
  if (file_ == nullptr || added_ >= tiles_) return EINVAL;
  const int column = static_cast<int>(added_ % columns_);
  DrawTile(band_, column * kTileWidth, 0, tile);
  ++added_;
  // The last row goes out even when part full: 7 tiles in 3 columns are written after tiles 3, 6
  // and 7.
  if (column == columns_ - 1 || added_ == tiles_) return writeBand();
  return 0;
}

int SheetWriter::Finish() {
  // The image height was fixed from the count given to Start, so a sheet short of tiles is
  // dropped.
  if (file_ == nullptr || added_ != tiles_) {
    Abandon();
    return EINVAL;
  }
  errno = 0;
  const bool ended = png_.End();
  const int writeError = errno != 0 ? errno : EIO;
  // Closing writes out what stdio still buffers, so its failure counts as a failed write.
  const int closed = std::fclose(file_);
  const int closeError = errno;
  // Cleared so that the destructor does not close the file again.
  file_ = nullptr;
  if (!ended || closed != 0) {
    std::remove(part_.c_str());
    return closed != 0 ? closeError : writeError;
  }
  if (std::rename(part_.c_str(), path_.c_str()) != 0) {
    const int e = errno;
    std::remove(part_.c_str());
    return e;
  }
  return 0;
}

}  // namespace zirn::host

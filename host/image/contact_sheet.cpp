#include "host/image/contact_sheet.h"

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
  return text.size() <= kCaptionChars ? text : text.substr(0, kCaptionChars - 1) + "~";
}

// A frame of film: a grey field with sprocket holes above and below, and a label.
void DrawPlaceholder(Image& sheet, int x, int y, bool movie) {
  sheet.FillRect(x, y, kPictureWidth, kPictureHeight, kPlaceholder);
  if (movie) {
    for (int hx = x + 6; hx + 8 < x + kPictureWidth; hx += 16) {
      sheet.FillRect(hx, y + 4, 8, 8, kHoles);
      sheet.FillRect(hx, y + kPictureHeight - 12, 8, 8, kHoles);
    }
  }
  const std::string label = movie ? "MOVIE" : "NO PREVIEW";
  const int textX = x + (kPictureWidth - static_cast<int>(label.size()) * kGlyphAdvance) / 2;
  DrawText(sheet.bgra.data(), sheet.width, sheet.height, textX, y + kPictureHeight / 2 - 3, label,
           kCaption);
}

}  // namespace

void SheetSize(size_t count, int* width, int* height) {
  const size_t columns = count < kSheetColumns ? (count == 0 ? 1 : count) : kSheetColumns;
  const size_t rows = count == 0 ? 1 : (count + columns - 1) / columns;
  *width = static_cast<int>(columns) * kTileWidth;
  *height = static_cast<int>(rows) * kTileHeight;
}

Image ContactSheet(const std::vector<SheetTile>& tiles) {
  int width = 0, height = 0;
  SheetSize(tiles.size(), &width, &height);
  Image sheet(width, height, kBackground);
  const int columns = width / kTileWidth;
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int x = static_cast<int>(i % columns) * kTileWidth + kMargin;
    const int y = static_cast<int>(i / columns) * kTileHeight + kMargin;
    const SheetTile& tile = tiles[i];
    if (tile.thumbnail.Empty()) DrawPlaceholder(sheet, x, y, tile.movie);
    else sheet.DrawScaled(tile.thumbnail, x, y, kPictureWidth, kPictureHeight);
    const int textY = y + kPictureHeight + 4;
    DrawText(sheet.bgra.data(), width, height, x, textY, Fit(tile.name), kCaption);
    DrawText(sheet.bgra.data(), width, height, x, textY + kGlyphHeight + 3, Fit(tile.date),
             kCaption);
  }
  return sheet;
}

}  // namespace zirn::host

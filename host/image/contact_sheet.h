// The contact sheet: the thumbnails in a grid, each tile captioned with the
// number that get and delete take, the picture's name and its date; a movie
// without a preview gets a frame of film, anything else without one a grey
// field. The sheet is written a row of tiles at a time, so memory stays the
// same for any number of pictures; a card with more than a sheet's tiles gets
// further sheets.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "host/image/image.h"
#include "host/image/png_stream.h"

namespace zirn::host {

enum class TileMark { kPicture, kMovie, kRaw, kNone };

struct SheetTile {
  Image thumbnail;  // upright; empty: a placeholder drawn after `mark`
  TileMark mark = TileMark::kNone;
  int number = 0;    // shown before the name: the picture's 1-based index
  std::string name;  // caption lines (safe text)
  std::string date;
};

// Tiles of 176 x 152 pixels (a 160 x 120 picture and two caption lines), at
// most kSheetColumns to a row; at most kSheetTiles to a sheet by default.
constexpr int kTileWidth = 176;
constexpr int kTileHeight = 152;
constexpr int kSheetColumns = 6;
constexpr size_t kSheetTiles = 300;

// The sheet's size for a number of tiles: columns min(count, 6), rows as needed.
void SheetSize(size_t count, int* width, int* height);

// The file names for a run of `tiles` tiles at most `perSheet` to a sheet:
// "contact-sheet.png" when one sheet holds them all, else "contact-sheet-01.png",
// "contact-sheet-02.png", ... (two digits at least).
std::vector<std::string> SheetNames(size_t tiles, size_t perSheet);

// One sheet of a known number of tiles, written to path through path + ".part"
// and renamed over path at Finish. Not for use from two threads at once.
class SheetWriter {
 public:
  SheetWriter() = default;
  ~SheetWriter();  // an unfinished sheet's part is removed
  SheetWriter(const SheetWriter&) = delete;
  SheetWriter& operator=(const SheetWriter&) = delete;

  // 0, or the errno of the failure.
  int Start(const std::string& path, size_t tiles);
  // The next tile; its row goes to the file once full. 0, or errno.
  int Add(const SheetTile& tile);
  // Writes what is left and puts the sheet in place: 0, or errno (and no sheet).
  int Finish();
  void Abandon();
  int Width() const { return width_; }
  int Height() const { return height_; }
  bool Started() const { return file_ != nullptr; }

 private:
  int writeBand();

  std::string path_, part_;
  std::FILE* file_ = nullptr;
  PngStream png_;
  Image band_;  // one row of tiles
  size_t tiles_ = 0, added_ = 0;
  int width_ = 0, height_ = 0, columns_ = 0;
};

// Draws one tile with its top left corner at (x, y) of the picture.
void DrawTile(Image& into, int x, int y, const SheetTile& tile);

}  // namespace zirn::host

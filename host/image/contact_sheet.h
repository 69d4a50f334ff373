// The contact sheet: one picture with every thumbnail in a grid, each tile
// captioned with the picture's name and date; movies get a placeholder tile.
#pragma once

#include <string>
#include <vector>

#include "host/image/image.h"

namespace zirn::host {

struct SheetTile {
  Image thumbnail;      // empty: a placeholder (movie, or no thumbnail)
  bool movie = false;
  std::string name;     // caption lines
  std::string date;
};

// Tiles of 176 x 152 pixels (a 160 x 120 picture and two caption lines), at
// most kSheetColumns to a row.
constexpr int kTileWidth = 176;
constexpr int kTileHeight = 152;
constexpr int kSheetColumns = 6;

// The sheet's size for a number of tiles: columns min(count, 6), rows as needed.
void SheetSize(size_t count, int* width, int* height);
Image ContactSheet(const std::vector<SheetTile>& tiles);

}  // namespace zirn::host

// The page of `zirn serve` as the server sends it: the state and listing as a
// data block in its head, and its first screen already in the grid, each
// tile with its thumbnail inside as a data: address, written as each
// thumbnail comes off the camera. The browser paints the tiles while the
// rest is still on the wire and needs no request of its own for them; the
// page's script, run once the whole page is in, takes the tiles' pictures
// into the grid it builds. The tiles are in the grid's first order (grouped
// by day, the day starting at 03:00, by time), the view most pages open
// with; a page whose address asks for another view moves them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/web/camera_desk.h"
#include "host/web/serve_model.h"

namespace zirn::host::web {

// The tiles the server writes into the page: a screen of the middle tile size
// on a common window (8 across, 3 down). Each one written makes the page's
// first paint later, so a larger window's further tiles come as the script
// asks for them, moments later.
constexpr size_t kFirstScreenTiles = 24;
// A thumbnail larger than this is left for the page to ask for.
constexpr size_t kLargestInlineThumbnail = 64u << 10;

// Text as HTML text or attribute value: & < > " ' written as references.
std::string HtmlText(const std::string& text);
// Bytes in the standard Base64 alphabet, padded.
std::string Base64(const std::string& bytes);
// A size in the page's words: "532 B", "48 kB", "1.2 MB", "3.4 GB".
std::string SizeText(uint64_t bytes);

// One tile of the first screen: at (0-based) and whether it begins a group,
// with the group's heading ("Sat, Mar 1, 2003 · 24 items · 1.2 MB").
struct FirstTile {
  int32_t at = 0;
  bool opensGroup = false;
  std::string title, heading;  // "Sat, Mar 1, 2003", and with its count and size
};
// The first count tiles of the grid in its first order with their groups'
// headings (a group's count and size are of the whole group).
std::vector<FirstTile> FirstScreenTiles(const std::vector<Tile>& tiles, size_t count);

// A tile's markup as the page's script makes it; thumbnail is its data:
// address ("" for none yet: the page asks for it) and orientation how to turn
// it (1-8).
std::string TileMarkup(const std::vector<Tile>& tiles, size_t at, const std::string& thumbnail,
                       int orientation);

// The page, made part by part (an HttpReply::feed). Made from the page's
// HTML with its markers "<!--first-screen-->" (the data block) and
// "<!--tiles-->" (in the grid).
class FirstScreenPage {
 public:
  // The thumbnail of a tile as CameraDesk::ReadyThumbnail gives it.
  using Thumbnails = std::function<std::optional<Reply>(int32_t at)>;
  FirstScreenPage(const std::string& html, const nlohmann::json& data, std::vector<Tile> tiles,
                  Thumbnails thumbnails);
  // Appends what is ready to *out: the page up to the grid first (alone),
  // then each tile whose thumbnail is in (in order: a tile waits for the one
  // before; a few at each call), then the rest. With last, every tile left
  // goes without its thumbnail. Returns whether more is to come.
  bool More(std::string* out, bool last);

 private:
  std::string before_, after_;
  std::vector<Tile> tiles_;
  std::vector<FirstTile> plan_;
  Thumbnails thumbnails_;
  bool started_ = false;
  size_t next_ = 0;
};

}  // namespace zirn::host::web

/*
 * Builds the opening page of the web view piece by piece, with its first tiles already in the
 * HTML. The constructor puts the data block into the page, plans the tiles if a camera is
 * attached, and splits the page at the tiles marker. More() then hands out the part before the
 * marker, the planned tiles in order, and the part after it, keeping its place between calls in
 * next_. FirstScreenTiles groups the grid's order into days and TileMarkup writes one tile; the
 * date, size, escaping and Base64 helpers serve these two and More().
 */
#include "host/web/first_screen.h"

#include <cmath>
#include <cstdio>
#include <utility>

namespace zirn::host::web {
namespace {

constexpr int64_t kDay = 86400;
// The most tiles one call of More() writes, unless it is the last call.
constexpr size_t kTilesAtOnce = 8;
// The page's day begins at 03:00: a picture at 01:30 belongs to the evening before.
constexpr int64_t kDayStarts = 3 * 3600;

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the year's end. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe
  // 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same 400-year eras of 146097 days and years that begin
// in March.
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  z += 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down, which keeps
  // doe within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365. The last term counts only on an
  // era's final day: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}

// The camera's clock reading ("YYYY-MM-DD hh:mm:ss", no zone) in seconds, as
// the page reads it: as UTC; 0 when it does not parse.
int64_t SecondsOf(const std::string& date) {
  int y, mo, d, h, mi, s;
  // The separator, a space or a T, is matched but not stored, so a full reading counts six fields.
  if (std::sscanf(date.c_str(), "%4d-%2d-%2d%*1[ T]%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) != 6)
    return 0;
  return DaysFromCivil(y, mo, d) * kDay + h * 3600 + mi * 60 + s;
}

// Rounds down also below zero, so times before 1970 get the right day. A date that does not parse
// reads as 0 seconds, becomes -10800 here and lands on day -1; such pictures therefore share the
// group "Wed, Dec 31, 1969".
int64_t DayOf(const std::string& date) {
  const int64_t t = SecondsOf(date) - kDayStarts;
  return t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
}

// The day as the page's heading reads in English: "Sat, Mar 1, 2003".
std::string DayText(int64_t day) {
  // Starts at Thursday because day 0, 1970-01-01, was one.
  static const char* const kWeekdays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int64_t y;
  int m, d;
  CivilFromDays(day, &y, &m, &d);
  // The remainder of a negative day is negative; adding 7 keeps the index in the table. Day -1
  // gives 6, "Wed".
  const int64_t weekday = ((day % 7) + 7) % 7;
  return std::string(kWeekdays[weekday]) + ", " + kMonths[m - 1] + " " + std::to_string(d) + ", " +
         std::to_string(y);
}

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The bytes of a tile's picture and its companions together. Companions are indices into the same
// tiles, so the whole list must be passed, not a part of it.
uint64_t ItemSize(const std::vector<Tile>& tiles, size_t at) {
  uint64_t size = tiles[at].picture.size;
  for (int32_t c : tiles[at].companions) size += tiles[c].picture.size;
  return size;
}

// Escapes text but not cls: pass the text raw, or its references are escaped twice, and only a
// plain class name as cls.
std::string Div(const char* cls, const std::string& text) {
  return std::string("<div class=\"") + cls + "\">" + HtmlText(text) + "</div>";
}

}  // namespace

std::string HtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  // Works byte by byte: the bytes of a multi-byte UTF-8 character never equal one of these ASCII
  // characters, so they pass through unchanged.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string Base64(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Filled with '=' beforehand, so the places the tail below leaves unwritten are the padding.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  const auto* in = reinterpret_cast<const uint8_t*>(bytes.data());
  char* to = out.data();
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3, to += 4) {
    const uint32_t v = in[i] << 16 | in[i + 1] << 8 | in[i + 2];
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    to[2] = kAlphabet[(v >> 6) & 63];
    to[3] = kAlphabet[v & 63];
  }
  // One or two bytes are left over. One byte writes two characters and two bytes write three: "M"
  // becomes "TQ==".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const uint32_t v = in[i] << 16 | (two ? in[i + 1] << 8 : 0);
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    if (two) to[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

// Units are decimal. Kilobytes are rounded half up before printing: 2500 bytes read "3 kB", where
// printing 2.5 with no decimals would round to the even 2.
std::string SizeText(uint64_t n) {
  char text[32];
  if (n >= 1000000000)
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(n) / 1e9);
  else if (n >= 1000000)
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(n) / 1e6);
  else if (n >= 1000)
    std::snprintf(text, sizeof text, "%.0f kB", std::floor(static_cast<double>(n) / 1e3 + 0.5));
  else
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(n));
  return text;
}

// Relies on GridOrder keeping a day's items next to each other, since a day met again later would
// open a second group. The inner scan runs to the day's end even past count: with 30 items in a
// day and count 24, the heading says 30 items over 24 tiles.
std::vector<FirstTile> FirstScreenTiles(const std::vector<Tile>& tiles, size_t count) {
  const std::vector<int32_t> order = GridOrder(tiles);
  std::vector<FirstTile> plan;
  for (size_t i = 0; i < order.size() && plan.size() < count;) {
    // A group: the run of items of one day.
    const int64_t day = DayOf(tiles[order[i]].picture.dateText);
    size_t end = i;
    uint64_t size = 0;
    while (end < order.size() && DayOf(tiles[order[end]].picture.dateText) == day)
      size += ItemSize(tiles, order[end++]);
    const std::string title = DayText(day);
    const std::string heading =
        title + " \u00b7 " + Plural(end - i, "item") + " \u00b7 " + SizeText(size);
    for (size_t k = i; k < end && plan.size() < count; ++k) {
      if (k == i)
        plan.push_back({order[k], true, title, heading});
      else
        plan.push_back({order[k], false, {}, {}});
    }
    i = end;
  }
  return plan;
}

// The thumbnail address goes into the markup unescaped, so it must hold nothing special to HTML;
// names, dates and notes are escaped here.
std::string TileMarkup(const std::vector<Tile>& tiles, size_t at, const std::string& thumbnail,
                       int orientation) {
  const nlohmann::json p = TileJson(tiles, at);
  const std::string kind = p.value("kind", "");
  bool thm = false, memo = false;
  for (int32_t c : tiles[at].companions) {
    thm = thm || tiles[c].picture.kind == PictureKind::kSidecar;
    memo = memo || tiles[c].picture.kind == PictureKind::kSound;
  }
  // Imported wins over known, in the class as in the badge, so a tile never carries both.
  const bool known = p.value("known", false), imported = p.value("imported", false);
  // What the history knows is not picked at first; the rest is.
  const bool selected = !known && !imported;
  const std::string name = p.value("name", "");
  std::string cls = "tile";
  if (imported) cls += " imported";
  if (known && !imported) cls += " known";
  if (selected) cls += " selected";
  std::string out = "<figure class=\"" + cls + "\" data-index=\"" +
                    std::to_string(p.value("index", 0)) + "\" data-name=\"" + HtmlText(name) +
                    "\" role=\"option\" tabindex=\"-1\" aria-selected=\"" +
                    (selected ? "true" : "false") + "\"><div class=\"frame\">";
  if (!thumbnail.empty())
    out += "<img alt=\"" + HtmlText(name) + "\" class=\"o" + std::to_string(orientation) +
           "\" src=\"" + thumbnail + "\">";
  else
    out += "<span>" + HtmlText(p.value("thumbnail", false) ? "\u2026" : kind) + "</span>";
  std::string marks;
  auto mark = [&marks](const char* m) { marks += (marks.empty() ? "" : " \u00b7 ") + std::string(m); };
  if (kind == "raw") mark(thm ? "RAW+THM" : "RAW");
  if (kind == "movie") mark("movie");
  if (memo) mark("with sound");
  std::string date = p.value("date", "");
  if (date.size() > 10 && date[10] == 'T') date[10] = ' ';
  std::string size = SizeText(ItemSize(tiles, at));
  if (p.value("width", 0) > 0)
    size += " \u00b7 " + std::to_string(p.value("width", 0)) + "\u00d7" +
            std::to_string(p.value("height", 0));
  out += "</div><figcaption><div class=\"top\"><span class=\"tick\" aria-hidden=\"true\"></span>" +
         Div("name", name) + "<span class=\"badge\">" +
         (imported ? "imported" : known ? "downloaded before" : "") + "</span></div>" +
         Div("meta", date) + Div("meta", size) + Div("kinds", marks) + Div("path", "") +
         Div("note", p.value("note", "")) + "</figcaption></figure>";
  return out;
}

FirstScreenPage::FirstScreenPage(const std::string& html, const nlohmann::json& data,
                                 std::vector<Tile> tiles, Thumbnails thumbnails)
    : tiles_(std::move(tiles)), thumbnails_(std::move(thumbnails)) {
  static const std::string kTiles = "<!--tiles-->";
  std::string page = PageWithData(html, data);
  // A missing status or camera counts as an empty object, hence as no camera: the plan stays empty
  // and the page goes out without tiles.
  const nlohmann::json camera = data.value("status", nlohmann::json::object())
                                    .value("camera", nlohmann::json::object());
  if (camera.value("attached", false)) {
    // The page opens as its script would show it: the camera there.
    auto replace = [&page](const std::string& from, const std::string& to) {
      // Changes the first match only; a page without the text stays as it is.
      if (size_t at = page.find(from); at != std::string::npos) page.replace(at, from.size(), to);
    };
    replace("<body class=\"no-camera\">", "<body>");
    replace(">Looking for the camera\u2026<",
            ">Camera: " + HtmlText(camera.value("model", "")) + "<");
    plan_ = FirstScreenTiles(tiles_, kFirstScreenTiles);
  }
  const size_t at = page.find(kTiles);
  // With no place for tiles the whole page becomes the first part, and the emptied plan lets
  // More() finish in one call.
  if (at == std::string::npos) {
    before_ = std::move(page);
    plan_.clear();
    return;
  }
  before_ = page.substr(0, at);
  after_ = page.substr(at + kTiles.size());
}

bool FirstScreenPage::More(std::string* out, bool last) {
  if (!started_) {
    // The page's head goes out before any tile is made: the browser asks for
    // the style sheet and the script meanwhile.
    started_ = true;
    *out += before_;
    if (!plan_.empty()) return true;
  }
  // A few tiles at a time: the first go out while the others are made.
  for (size_t made = 0; next_ < plan_.size(); ++next_, ++made) {
    // next_ stays on this tile for the next call. A full plan of 24 with all thumbnails ready
    // takes four calls: the head, 8 tiles, 8 tiles, then 8 with the rest of the page.
    if (made == kTilesAtOnce && !last) return true;
    const FirstTile& tile = plan_[next_];
    std::optional<Reply> thumbnail = thumbnails_(tile.at);
    // No reply yet means not ready: the tile is asked for again at the next call, and later tiles
    // wait so that the order holds.
    if (!thumbnail && !last) return true;
    std::string url;
    int orientation = 1;
    // A failed, empty or too large thumbnail does not hold up the page; its tile goes out with an
    // empty address. At the limit of 65536 bytes the Base64 text has 87384 characters.
    if (thumbnail && thumbnail->status == 200 && !thumbnail->body.empty() &&
        thumbnail->body.size() <= kLargestInlineThumbnail) {
      url = "data:" + thumbnail->type + ";base64," + Base64(thumbnail->body);
      // Anything but a single digit from 1 to 8 leaves the orientation at 1, as this value becomes
      // part of a class name.
      for (const auto& [name, value] : thumbnail->headers)
        if (name == "X-Orientation" && value.size() == 1 && value[0] >= '1' && value[0] <= '8')
          orientation = value[0] - '0';
    }
    if (tile.opensGroup) {
      // Closes the group before; the first tile has none, and the last group is closed after the
      // loop.
      if (next_ > 0) *out += "</div></section>";
      *out += "<section class=\"group\" role=\"group\" aria-label=\"" + HtmlText(tile.title) +
              "\"><h2><button type=\"button\" class=\"pick-group\" title=\"Select this group\">" +
              HtmlText(tile.heading) + "</button></h2><div class=\"tiles\">";
    }
    *out += TileMarkup(tiles_, static_cast<size_t>(tile.at), url, orientation);
  }
  if (!plan_.empty()) *out += "</div></section>";
  // Emptying the plan and the tail makes a further call add nothing and return false again.
  plan_.clear();
  *out += after_;
  after_.clear();
  return false;
}

}  // namespace zirn::host::web

/*
 * Turns the card's files and the outcome of an import into what the page shows, and the page's
 * choice of pictures back into indexes. GroupItems has to run first, because WholeItems,
 * GridOrder, PreviewFile and TileJson read the partOf and companions it fills in. Positions in the
 * tiles count from 0 inside the program and from 1 in the JSON and the selection words, so each
 * crossing adds or takes away one. DescribeImport sums up a whole run, while NameJson describes
 * one file of it.
 */
#include "host/web/serve_model.h"

#include <algorithm>
#include <set>

#include "host/session/exit_codes.h"
#include "host/session/listing_view.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"
#include "host/files/files.h"
#include "host/transfer/sidecars.h"

namespace zirn::host::web {

bool HasThumbnail(const PictureInfo& picture) { return picture.kind == PictureKind::kJpeg; }

void GroupItems(std::vector<Tile>* tiles) {
  std::vector<PictureInfo> pictures;
  pictures.reserve(tiles->size());
  // Old links are cleared first, so grouping the same tiles again does not pile up companions. The
  // pictures are copied in tile order, which makes the positions in each Item valid as positions
  // in tiles.
  for (Tile& tile : *tiles) {
    tile.partOf = -1;
    tile.companions.clear();
    pictures.push_back(tile.picture);
  }
  const PictureItems items(pictures);
  for (const Item& item : items.All()) {
    for (size_t follower : item.followers) {
      (*tiles)[follower].partOf = static_cast<int32_t>(item.main);
      (*tiles)[item.main].companions.push_back(static_cast<int32_t>(follower));
    }
  }
}

std::vector<int32_t> WholeItems(const std::vector<Tile>& tiles, std::vector<int32_t> indexes) {
  // A main file brings what follows it; a follower chosen alone stays itself.
  std::set<int32_t> whole;
  // The set drops duplicates and sorts: if tile 4 has companion 2 and both are chosen, the result
  // is 2, 4. Indexes outside the tiles are passed over without an error.
  for (int32_t i : indexes) {
    if (i < 0 || static_cast<size_t>(i) >= tiles.size()) continue;
    whole.insert(i);
    for (int32_t c : tiles[i].companions) whole.insert(c);
  }
  return {whole.begin(), whole.end()};
}

std::vector<int32_t> GridOrder(const std::vector<Tile>& tiles) {
  std::vector<int32_t> order;
  for (size_t i = 0; i < tiles.size(); ++i)
    if (tiles[i].partOf < 0) order.push_back(static_cast<int32_t>(i));
  // Dates are compared as text. The stable sort keeps files with the same dateText in the order
  // they have in tiles.
  std::stable_sort(order.begin(), order.end(), [&tiles](int32_t a, int32_t b) {
    return tiles[a].picture.dateText < tiles[b].picture.dateText;
  });
  return order;
}

// Gives the index of the file whose picture can stand for this tile: a sidecar's own, or the first
// sidecar among the companions of a raw file or movie. A JPEG gets -1 too, which is why TileJson
// also asks HasThumbnail.
int32_t PreviewFile(const std::vector<Tile>& tiles, size_t at) {
  const Tile& tile = tiles[at];
  if (tile.picture.kind == PictureKind::kSidecar) return static_cast<int32_t>(at);
  if (tile.picture.kind != PictureKind::kRaw && tile.picture.kind != PictureKind::kMovie) return -1;
  for (int32_t c : tile.companions)
    if (tiles[c].picture.kind == PictureKind::kSidecar) return c;
  return -1;
}

nlohmann::json TileJson(const std::vector<Tile>& tiles, size_t at) {
  const Tile& tile = tiles[at];
  nlohmann::json json = PictureJson(tile.picture);
  // The camera's name as text that shows unambiguously (the page never
  // builds markup from it, but a name with control bytes still reads badly).
  json["name"] = Printable(tile.picture.name);
  json["known"] = tile.known;
  json["imported"] = !tile.importedPath.empty();
  json["thumbnail"] = HasThumbnail(tile.picture) || PreviewFile(tiles, at) >= 0;
  json["orientation"] = tile.picture.orientation;
  json["width"] = tile.picture.width;
  json["height"] = tile.picture.height;
  // The key is left out for a tile that follows nothing; a follower of tile 0 gets part_of 1.
  if (tile.partOf >= 0) json["part_of"] = tile.partOf + 1;
  if (!tile.companions.empty()) {
    nlohmann::json companions = nlohmann::json::array();
    for (int32_t c : tile.companions) companions.push_back(c + 1);
    json["companions"] = companions;
  }
  if (!tile.note.empty()) json["note"] = tile.note;
  return json;
}

bool ParseChoice(const std::string& body, uint64_t generation, size_t count,
                 std::vector<int32_t>* indexes, std::string* why) {
  indexes->clear();
  // With exceptions turned off, a malformed body gives a discarded value, which is not an object
  // and so is refused by the next test. That test asks contains before it uses [], since reading a
  // missing key of a const object is not allowed.
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("generation") || !request.contains("pictures") ||
      !request["generation"].is_number_unsigned() || !request["pictures"].is_array()) {
    *why = "the request is not a choice of pictures";
    return false;
  }
  // The numbers in the request are positions in one listing. After a change they could point at
  // other files, so a choice made from another generation is refused whole.
  if (request["generation"].get<uint64_t>() != generation) {
    *why = "the card has changed since the page showed it; look again and choose anew";
    return false;
  }
  const nlohmann::json& pictures = request["pictures"];
  if (pictures.empty()) {
    *why = "no picture is selected";
    return false;
  }
  if (pictures.size() > count) {
    *why = "more pictures are named than the card holds";
    return false;
  }
  for (const nlohmann::json& item : pictures) {
    // With count 3, the numbers 1 to 3 pass and are kept as 0 to 2. An unsigned number too large
    // for int64_t turns negative in get and fails the lower bound.
    if (!item.is_number_integer() || item.get<int64_t>() < 1 ||
        item.get<int64_t>() > static_cast<int64_t>(count)) {
      *why = "a picture is named that the card does not hold";
      indexes->clear();
      return false;
    }
    indexes->push_back(static_cast<int32_t>(item.get<int64_t>() - 1));
  }
  // Sorting puts equal numbers side by side for adjacent_find, and leaves the ascending order in
  // which SelectionWords can find runs.
  std::sort(indexes->begin(), indexes->end());
  if (std::adjacent_find(indexes->begin(), indexes->end()) != indexes->end()) {
    *why = "a picture is named twice";
    indexes->clear();
    return false;
  }
  return true;
}

std::vector<std::string> SelectionWords(const std::vector<int32_t>& indexes) {
  std::string words;
  // Each round takes the longest run of consecutive indexes from i to j: 0, 1, 2, 4 becomes
  // "1-3,5". The result is one single word, which is empty when there are no indexes.
  for (size_t i = 0; i < indexes.size();) {
    size_t j = i;
    while (j + 1 < indexes.size() && indexes[j + 1] == indexes[j] + 1) ++j;
    if (!words.empty()) words += ",";
    words += std::to_string(indexes[i] + 1);
    if (j > i) words += "-" + std::to_string(indexes[j] + 1);
    i = j + 1;
  }
  return {words};
}

std::string CopyInDestination(const std::string& destination, const std::string& folders,
                              const PictureInfo& picture) {
  // The name comes from the camera and becomes part of a path, so one that is empty, names a
  // directory or holds a slash counts as having no copy.
  if (picture.name.empty() || picture.name == "." || picture.name == ".." ||
      picture.name.find('/') != std::string::npos)
    return "";
  std::string folder = destination;
  if (!folders.empty()) {
    std::string sub;
    if (!DateFolder(folders, picture, &sub)) return "";
    folder += "/" + sub;
  }
  const std::string path = folder + "/" + SafeFileName(picture.name);
  // A copy is recognised by its place and its size alone; the contents are not read.
  return FileSize(path) == static_cast<long long>(picture.size) ? path : "";
}

std::string ViewType(const PictureInfo& picture) {
  switch (picture.kind) {
    case PictureKind::kJpeg:
    case PictureKind::kSidecar:
      return "image/jpeg";
    case PictureKind::kMovie:
      return "video/x-msvideo";
    case PictureKind::kSound:
      return "audio/wav";
    default:
      return "";
  }
}

std::string PageWithData(const std::string& html, const nlohmann::json& data) {
  static const std::string kMarker = "<!--first-screen-->";
  const size_t at = html.find(kMarker);
  if (at == std::string::npos) return html;
  std::string json;
  for (char c : data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) {
    if (c == '<')
      json += "\\u003c";
    else if (c == '>')
      json += "\\u003e";
    else if (c == '&')
      json += "\\u0026";
    else
      json += c;
  }
  return html.substr(0, at) + "<script type=\"application/json\" id=\"first-screen\">" + json +
         "</script>" + html.substr(at + kMarker.size());
}

namespace {

std::string Plural(int n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Why an import that ended short did, in the page's words; "" when the
// status says nothing more than the counts.
std::string ShortBecause(int status, const Summary& summary) {
  // The order decides which reason wins: a stop by the user, then the run's own refusal, and only
  // then what the exit status tells.
  if (summary.interrupted) return "the import was stopped";
  // Refused before anything was fetched (too little room): the run's own reason.
  if (!summary.refused.empty()) return summary.refused;
  switch (status) {
    case kExitNoCamera:
      return "the camera was pulled out: the files not imported are still on it";
    case kExitProtocol:
    case kExitSoftware:
      return summary.outcomes.empty() ? "the camera's list of files could not be read"
                                      : "the camera stopped answering as it should";
    case kExitCantCreate:
    case kExitIo:
      return "the destination folder could not be written";
    case kExitUsage:
      return "the files chosen could not be found on the camera";
    default:
      return "";
  }
}

}  // namespace

ImportReport DescribeImport(const Summary& summary, int status, int asked,
                            const std::string& destination, bool verify, bool backup) {
  ImportReport report;
  int placed = 0, there = 0, changed = 0, failed = 0, backedUp = 0;
  std::vector<std::string> failures;
  for (const PictureOutcome& o : summary.outcomes) {
    switch (o.result) {
      case PictureOutcome::kPlaced:
        ++placed;
        // A file whose backup failed still counts as placed; it is missing from backedUp only.
        if (!o.backup.empty() && o.backupError.empty()) ++backedUp;
        break;
      case PictureOutcome::kSkippedSame:
        ++there;
        break;
      case PictureOutcome::kSkippedByCaller:
        ++changed;
        break;
      case PictureOutcome::kFailed:
        ++failed;
        failures.push_back(Printable(o.picture.name) + ": " + o.detail);
        break;
    }
    // A differing name is not enough: the detail must also contain "another". NameJson looks for
    // the same word, so a new wording of that detail has to be followed in both places.
    if (o.result == PictureOutcome::kPlaced && !o.path.empty() &&
        BaseName(o.path) != SafeFileName(o.picture.name) &&
        o.detail.find("another") != std::string::npos)
      report.renamed.push_back(Printable(o.picture.name) + " as " + Printable(BaseName(o.path)));
  }
  std::string text = Plural(placed, "file") + " of " + std::to_string(asked) + " placed in " +
                     Printable(destination);
  if (!report.renamed.empty()) {
    text += "; " + std::to_string(report.renamed.size()) + " renamed (";
    for (size_t i = 0; i < report.renamed.size(); ++i) text += (i ? ", " : "") + report.renamed[i];
    text += ")";
  }
  if (there > 0) text += "; " + std::to_string(there) + " skipped, already there";
  if (verify && placed > 0) text += "; " + std::to_string(placed) + " verified";
  if (backup) text += "; " + std::to_string(backedUp) + " backed up";
  if (summary.backupFailed > 0)
    text += "; " + std::to_string(summary.backupFailed) + " without their backup copy";
  if (changed > 0) text += "; " + std::to_string(changed) + " not taken, the card changed";
  if (failed > 0) {
    text += "; " + std::to_string(failed) + " failed (";
    for (size_t i = 0; i < failures.size(); ++i) text += (i ? "; " : "") + failures[i];
    text += ")";
  }
  // Files the run never reached have no outcome. With 10 asked, 6 placed, 2 there and 1 changed,
  // handled is 9, and a status other than kExitOk then adds "Ended short" even when no reason is
  // known.
  const int handled = placed + there + changed + failed;
  std::string because = ShortBecause(status, summary);
  if (!because.empty())
    text += ". Ended short: " + because;
  else if (handled < asked && status != kExitOk)
    text += ". Ended short";
  report.text = text + ".";
  // Files already there count as success: 3 placed and 2 there of 5 asked is "done" if the status
  // is kExitOk and no backup failed. If nothing was placed or there, the level is "error"; what
  // lies between is "warning".
  if (placed + there == asked && status == kExitOk && summary.backupFailed == 0)
    report.level = "done";
  else if (placed + there == 0)
    report.level = "error";
  else
    report.level = "warning";
  return report;
}

nlohmann::json NameJson(const PictureOutcome& o, const std::string& destination) {
  nlohmann::json json = {{"index", o.picture.index + 1}};
  std::string path = o.path;
  // The slash belongs to the prefix: with destination "/p", "/p/a.jpg" becomes "a.jpg" while
  // "/pics/a.jpg" stays whole.
  if (path.rfind(destination + "/", 0) == 0) path = path.substr(destination.size() + 1);
  json["path"] = Printable(path);
  json["there"] = o.result == PictureOutcome::kSkippedSame;
  json["renamed"] =
      o.result == PictureOutcome::kPlaced && o.detail.find("another") != std::string::npos;
  json["failed"] = o.result == PictureOutcome::kFailed;
  if (!o.detail.empty()) json["note"] = Printable(o.detail);
  return json;
}

}  // namespace zirn::host::web

#include "host/web/serve_model.h"

#include <algorithm>

#include "host/session/listing_view.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"
#include "host/transfer/placement.h"

namespace zirn::host::web {

bool HasThumbnail(const PictureInfo& picture) { return picture.kind == PictureKind::kJpeg; }

nlohmann::json TileJson(const Tile& tile) {
  nlohmann::json json = PictureJson(tile.picture);
  // The camera's name as text that shows unambiguously (the page never
  // builds markup from it, but a name with control bytes still reads badly).
  json["name"] = Printable(tile.picture.name);
  json["known"] = tile.known;
  json["imported"] = !tile.importedPath.empty();
  json["thumbnail"] = HasThumbnail(tile.picture);
  if (!tile.note.empty()) json["note"] = tile.note;
  return json;
}

bool ParseChoice(const std::string& body, uint64_t generation, size_t count,
                 std::vector<int32_t>* indexes, std::string* why) {
  indexes->clear();
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  if (!request.is_object() || !request.contains("generation") || !request.contains("pictures") ||
      !request["generation"].is_number_unsigned() || !request["pictures"].is_array()) {
    *why = "the request is not a choice of pictures";
    return false;
  }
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
    if (!item.is_number_integer() || item.get<int64_t>() < 1 ||
        item.get<int64_t>() > static_cast<int64_t>(count)) {
      *why = "a picture is named that the card does not hold";
      indexes->clear();
      return false;
    }
    indexes->push_back(static_cast<int32_t>(item.get<int64_t>() - 1));
  }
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
  return FileSize(path) == static_cast<long long>(picture.size) ? path : "";
}

std::string ViewType(const PictureInfo& picture) {
  return picture.kind == PictureKind::kJpeg ? "image/jpeg" : "";
}

}  // namespace zirn::host::web

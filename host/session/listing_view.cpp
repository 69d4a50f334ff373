#include "host/session/listing_view.h"

#include <array>
#include <cinttypes>
#include <cstdio>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

constexpr size_t kKinds = std::size(kAllKinds);

// "3 sidecars", "1 sound", "12 JPEG".
std::string Count(int n, PictureKind kind) {
  std::string word = kind == PictureKind::kJpeg ? "JPEG" : KindName(kind);
  const bool plural = n != 1 && (kind == PictureKind::kMovie || kind == PictureKind::kSidecar);
  return std::to_string(n) + " " + word + (plural ? "s" : "");
}

// Where the pictures go in the document's text: no key or value of the
// document's own holds it.
constexpr char kPicturesMark[] = "\"@@pictures@@\"";

// The text of one picture as an element of the document's "pictures" array:
// what dump(2) of the whole document gives for it, indented two levels.
std::string ElementText(const PictureInfo& picture) {
  const std::string alone = TerminalSafeJson(
      PictureJson(picture).dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  std::string text = "    ";
  text.reserve(alone.size() + 64);
  for (char c : alone) {
    text += c;
    if (c == '\n') text += "    ";
  }
  return text;
}

// The listing as one document, written a picture at a time: the same bytes as
// the whole document dumped at once, without the whole of it in memory (a card
// of 20,000 files makes a document of megabytes).
void WriteDocument(Output& out, const std::vector<PictureInfo>& pictures, nlohmann::json listing) {
  if (pictures.empty()) {
    listing["pictures"] = nlohmann::json::array();
    out.Document(listing);
    return;
  }
  listing["pictures"] = "@@pictures@@";
  const std::string frame =
      TerminalSafeJson(listing.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  const size_t mark = frame.find(kPicturesMark);
  out.Data(frame.substr(0, mark) + "[");
  for (size_t i = 0; i < pictures.size(); ++i)
    out.Data(ElementText(pictures[i]) + (i + 1 < pictures.size() ? "," : ""));
  out.Data("  ]" + frame.substr(mark + sizeof kPicturesMark - 1));
}

}  // namespace

std::string ShownFolder(const std::string& folder) {
  std::string shown;
  size_t start = 0;
  for (;;) {
    size_t slash = folder.find('\\', start);
    shown += Printable(folder.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) return shown;
    shown += '\\';
    start = slash + 1;
  }
}

nlohmann::json PictureJson(const PictureInfo& picture) {
  nlohmann::json json = {{"index", picture.index + 1},
                         {"name", picture.name},
                         {"size", picture.size},
                         {"date", picture.IsoDate()},
                         {"kind", picture.KindName()}};
  // The folder as selections name it ("100CANON"), and the camera's own path.
  if (!picture.folder.empty()) {
    json["folder"] = picture.FolderName();
    json["camera_folder"] = picture.folder;
  }
  return json;
}

void ShowListing(Output& out, const std::vector<PictureInfo>& pictures, ListingForm form,
                 int leftOut) {
  uint64_t total = 0;
  std::array<int, kKinds> counts{};
  bool folders = false;  // the plug-in told the camera folders (its extensions)
  for (const PictureInfo& p : pictures) {
    total += p.size;
    ++counts[static_cast<size_t>(p.kind)];
    folders = folders || !p.folder.empty();
  }
  if (out.Json()) {
    nlohmann::json totals = {{"count", pictures.size()}, {"bytes", total}};
    for (PictureKind kind : kAllKinds) totals[KindName(kind)] = counts[static_cast<size_t>(kind)];
    nlohmann::json listing = {{"totals", totals}, {"left_out", leftOut}};
    if (form == ListingForm::kDocument) return WriteDocument(out, pictures, std::move(listing));
    nlohmann::json items = nlohmann::json::array();
    for (const PictureInfo& p : pictures) items.push_back(PictureJson(p));
    listing["pictures"] = std::move(items);
    listing["event"] = "listing";
    out.Event(listing);
    return;
  }
  char line[512];
  std::snprintf(line, sizeof line, "%5s  %-14s %10s  %-19s  %-7s%s", "index", "name", "bytes",
                "date (camera clock)", "kind", folders ? "  folder" : "");
  out.Data(std::string(line, std::string(line).find_last_not_of(' ') + 1));
  for (const PictureInfo& p : pictures) {
    std::snprintf(line, sizeof line, "%5d  %-14s %10" PRIu32 "  %-19s  %-7s%s%s", p.index + 1,
                  Printable(p.name).c_str(), p.size, Printable(p.dateText).c_str(), p.KindName(),
                  folders ? "  " : "", Printable(p.FolderName()).c_str());
    std::string text = line;
    out.Data(text.substr(0, text.find_last_not_of(' ') + 1));
  }
  // Without the extensions only pictures are listed: "13 pictures (12 JPEG, 1 movie)".
  // With them every file, and the kinds beyond those two when there are any.
  std::string summary = std::to_string(pictures.size()) + (folders ? " file" : " picture") +
                        (pictures.size() == 1 ? "" : "s") + " (" +
                        Count(counts[0], PictureKind::kJpeg) + ", " +
                        Count(counts[1], PictureKind::kMovie);
  for (size_t k = 2; k < kKinds; ++k)
    if (counts[k] > 0) summary += ", " + Count(counts[k], kAllKinds[k]);
  out.Data(summary + "), " + std::to_string(total) + " bytes");
}

}  // namespace zirn::host

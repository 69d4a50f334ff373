#include "host/session/listing_view.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <string_view>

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

// Lines of data gathered and handed to the output a block at a time: a card
// of 20,000 files makes megabytes, written in few calls and never whole in memory.
class DataBlocks {
 public:
  explicit DataBlocks(Output& out) : out_(out) {}
  ~DataBlocks() { out_.DataText(text_); }
  DataBlocks(const DataBlocks&) = delete;
  DataBlocks& operator=(const DataBlocks&) = delete;

  std::string& Text() { return text_; }
  // Ends a line; hands the block over once it is large.
  void EndLine() {
    text_ += '\n';
    if (text_.size() >= kBlock) {
      out_.DataText(text_);
      text_.clear();
    }
  }

 private:
  static constexpr size_t kBlock = 1 << 16;
  Output& out_;
  std::string text_;
};

// A number's decimal digits, in room for any 64-bit one.
struct Decimal {
  template <typename Integer>
  explicit Decimal(Integer value)
      : length(static_cast<size_t>(std::to_chars(digits, digits + sizeof digits, value).ptr -
                                   digits)) {}
  std::string_view Text() const { return {digits, length}; }
  char digits[24];
  size_t length;
};

// text after spaces up to width, as printf's "%*s" (widths count bytes).
void AppendRight(std::string_view text, size_t width, std::string* out) {
  if (text.size() < width) out->append(width - text.size(), ' ');
  out->append(text);
}

// text and then spaces up to width, as printf's "%-*s".
void AppendLeft(std::string_view text, size_t width, std::string* out) {
  out->append(text);
  if (text.size() < width) out->append(width - text.size(), ' ');
}

// The last component of a camera folder, as PictureInfo::FolderName gives it.
std::string_view FolderName(const std::string& folder) {
  const size_t slash = folder.find_last_of('\\');
  return slash == std::string::npos ? std::string_view(folder)
                                    : std::string_view(folder).substr(slash + 1);
}

// One row of the table: index, name, size, date, kind and (when the listing
// has folders) the folder, every camera text made printable, without the
// spaces at its end.
void AppendRow(const PictureInfo& p, bool folders, std::string* out) {
  const size_t start = out->size();
  std::string shown;
  AppendRight(Decimal(p.index + 1).Text(), 5, out);
  *out += "  ";
  AppendPrintable(p.name, &shown);
  AppendLeft(shown, 14, out);
  *out += ' ';
  AppendRight(Decimal(p.size).Text(), 10, out);
  *out += "  ";
  shown.clear();
  AppendPrintable(p.dateText, &shown);
  AppendLeft(shown, 19, out);
  *out += "  ";
  AppendLeft(p.KindName(), 7, out);
  if (folders) {
    *out += "  ";
    AppendPrintable(FolderName(p.folder), out);
  }
  while (out->size() > start && out->back() == ' ') out->pop_back();
}

// PictureInfo::IsoDate's text, made in *room (kept from one picture to the
// next, so that a listing's dates take no allocation each).
std::string_view IsoDate(const PictureInfo& picture, std::string* room) {
  room->assign(picture.dateText);
  if (room->size() > 10 && (*room)[10] == ' ') (*room)[10] = 'T';
  return *room;
}

// `"key": value` on a line of its own, as dump(2) writes an object's member
// two levels down in the document.
void AppendMemberStart(std::string_view key, std::string* out) {
  *out += "      \"";
  *out += key;
  *out += "\": ";
}

void AppendStringMember(std::string_view key, std::string_view value, std::string* out) {
  AppendMemberStart(key, out);
  AppendTerminalSafeJsonString(value, out);
  *out += ",\n";
}

// The text of one picture as an element of the document's "pictures" array:
// what dump(2) of the whole document gives for PictureJson(picture), indented
// two levels (its members in the library's order, by key), without the
// newline at its end. room: a text to work in.
void AppendElement(const PictureInfo& picture, std::string* room, std::string* out) {
  const bool folder = !picture.folder.empty();
  *out += "    {\n";
  if (folder) AppendStringMember("camera_folder", picture.folder, out);
  AppendStringMember("date", IsoDate(picture, room), out);
  if (folder) AppendStringMember("folder", FolderName(picture.folder), out);
  AppendMemberStart("index", out);
  *out += Decimal(picture.index + 1).Text();
  *out += ",\n";
  AppendStringMember("kind", picture.KindName(), out);
  AppendStringMember("name", picture.name, out);
  AppendMemberStart("size", out);
  *out += Decimal(picture.size).Text();
  *out += "\n    }";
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
  DataBlocks blocks(out);
  std::string& text = blocks.Text();
  text.append(frame, 0, mark);
  text += '[';
  blocks.EndLine();
  std::string room;
  for (size_t i = 0; i < pictures.size(); ++i) {
    AppendElement(pictures[i], &room, &text);
    if (i + 1 < pictures.size()) text += ',';
    blocks.EndLine();
  }
  text += "  ]";
  text.append(frame, mark + sizeof kPicturesMark - 1);
  blocks.EndLine();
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

// AppendElement writes the same members by hand for the listing's document:
// a member added here is added there too.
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
  {
    DataBlocks blocks(out);
    for (const PictureInfo& p : pictures) {
      AppendRow(p, folders, &blocks.Text());
      blocks.EndLine();
    }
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

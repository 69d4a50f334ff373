// zirn thumbs: a PNG of each picture's thumbnail and a contact sheet of them all.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <set>

#include "host/cli/command.h"
#include "host/image/contact_sheet.h"
#include "host/transfer/destination.h"
#include "host/session/exit_codes.h"
#include "host/transfer/interrupt.h"
#include "host/session/listing_view.h"
#include "host/transfer/placement.h"
#include "host/term/safe_text.h"
#include "host/session/session.h"
#include "platform/be/bitmap.h"

namespace zirn::host {
namespace {

constexpr char kSheetName[] = "contact-sheet.png";

// "IMG_0001.JPG" -> "IMG_0001.png", safe for the disk.
std::string PngName(const std::string& cameraName) {
  std::string name = SafeFileName(cameraName);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".png";
}

class ThumbsCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app.add_option("selection", selection_,
                   "Pictures: index ranges (1-5,7), names or patterns (IMG_01*), FOLDER/NAME "
                   "(100CANON/IMG_0001.JPG); default: all");
    app.add_option("-o,--output", output_, "Folder for the PNG files (default: ./thumbnails)")
        ->type_name("DIR");
  }

  int Run(Session& session) override {
    Output& out = session.Out();
    std::vector<PictureInfo> chosen;
    if (int status = session.ReadSelection(selection_, &chosen); status != kExitOk) return status;
    // Pictures only: a sidecar, sound or other file has no thumbnail of its own.
    const size_t selected = chosen.size();
    std::erase_if(chosen, [](const PictureInfo& p) {
      return p.kind != PictureKind::kJpeg && p.kind != PictureKind::kMovie;
    });
    if (selected > 0 && chosen.empty()) {
      out.Error("no pictures among the selected files: sidecar, sound and other files have no "
                "thumbnail");
      return kExitUsage;
    }
    const std::string folder = AbsolutePath(output_.empty() ? "thumbnails" : output_);
    if (int e = MakeFolders(folder); e != 0) {
      out.Error("cannot make the folder " + Printable(folder) + ": " + std::strerror(e));
      return kExitCantCreate;
    }
    std::vector<SheetTile> tiles;
    std::set<std::string> taken = {FoldCase(kSheetName)};
    int failed = 0;
    // Ctrl-C once: the thumbnail under way is finished and the run stops
    // without a contact sheet; twice: the PNG being written is removed.
    InterruptGuard interrupts(out.UserFd());
    for (const PictureInfo& p : chosen) {
      if (InterruptGuard::Requested()) {
        out.Error("interrupted: " + std::to_string(tiles.size()) + " of " +
                  std::to_string(chosen.size()) + " pictures done, no contact sheet");
        return InterruptGuard::ExitStatus();
      }
      SheetTile tile;
      tile.movie = p.kind == PictureKind::kMovie;
      tile.name = SafeFileName(p.name);
      tile.date = p.dateText;
      if (!tile.movie) {
        BBitmap* bitmap = nullptr;
        if (session.Entry().setCurrentPicture(p.index) == 0 &&
            session.Entry().getThumbnail(&bitmap) == 0 && bitmap != nullptr)
          tile.thumbnail = Image::FromBitmap(*bitmap);
        delete bitmap;
        if (tile.thumbnail.Empty()) {
          ++failed;
          out.Error("no thumbnail for " + Printable(p.name));
        } else {
          std::string name = PngName(p.name);
          for (int n = 2; taken.count(FoldCase(name)) != 0; ++n)
            name = NumberedName(PngName(p.name), n);
          taken.insert(FoldCase(name));
          const std::string path = folder + "/" + name;
          if (int e = WritePng(tile.thumbnail, path); e != 0) {
            out.Error("cannot write " + Printable(path) + ": " + std::strerror(e));
            return e == ENOSPC || e == EIO ? kExitIo : kExitCantCreate;
          }
          nlohmann::json event = PictureJson(p);
          event["event"] = "thumbnail";
          event["path"] = path;
          event["width"] = tile.thumbnail.width;
          event["height"] = tile.thumbnail.height;
          out.Event(event);
          if (!out.Json()) out.Note(Printable(p.name) + " -> " + Printable(path));
        }
      }
      tiles.push_back(std::move(tile));
    }
    const std::string sheetPath = folder + "/" + kSheetName;
    Image sheet = ContactSheet(tiles);
    if (int e = WritePng(sheet, sheetPath); e != 0) {
      out.Error("cannot write " + Printable(sheetPath) + ": " + std::strerror(e));
      return e == ENOSPC || e == EIO ? kExitIo : kExitCantCreate;
    }
    out.Event({{"event", "contact_sheet"}, {"path", sheetPath}, {"width", sheet.width},
               {"height", sheet.height}, {"tiles", tiles.size()}});
    if (!out.Json())
      out.Note("contact sheet of " + std::to_string(tiles.size()) + " pictures: " +
               Printable(sheetPath));
    if (failed > 0) session.ShowLogTail();
    return failed > 0 ? kExitSomeFailed : kExitOk;
  }

 private:
  std::vector<std::string> selection_;
  std::string output_;
};

}  // namespace

std::unique_ptr<Command> MakeThumbsCommand() { return std::make_unique<ThumbsCommand>(); }

}  // namespace zirn::host

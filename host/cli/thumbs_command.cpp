// zirn thumbs: a PNG of each picture's thumbnail, upright, and contact sheets
// of them all.
//
// The thread that talks to the camera fetches the thumbnails (a JPEG's from
// its header, a RAW file's or a movie's from its ".THM" sidecar) while a
// second thread encodes and writes the PNG files and the sheets, a row of
// tiles at a time; at most a few pictures wait between the two.
#include <CLI/CLI.hpp>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "host/cli/command.h"
#include "host/image/contact_sheet.h"
#include "host/image/encode_queue.h"
#include "host/image/png_stream.h"
#include "host/image/small_jpeg.h"
#include "host/session/exit_codes.h"
#include "host/session/listing_view.h"
#include "host/session/selection.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/placement.h"
#include "host/transfer/sidecars.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"

namespace zirn::host {
namespace {

// A sidecar is a preview: anything larger is not one and is not fetched.
constexpr uint32_t kMaxSidecarBytes = 256 * 1024;
constexpr int kMaxSidecarSide = 1024;

// "IMG_0001.JPG" -> "IMG_0001.png", safe for the disk.
std::string PngName(const std::string& cameraName) {
  std::string name = SafeFileName(cameraName);
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name + ".png";
}

bool HasPreview(PictureKind kind) {
  return kind == PictureKind::kJpeg || kind == PictureKind::kMovie || kind == PictureKind::kRaw;
}

// What the encoding thread did with one picture or one sheet.
struct Outcome {
  enum What { kWritten, kSame, kFailed, kNoThumbnail, kSheet, kSheetFailed } what = kFailed;
  PictureInfo picture;
  std::string path;
  int width = 0, height = 0;
  int error = 0;
  std::string detail;
  size_t tiles = 0;
  size_t sheet = 0;  // 1-based
  std::string failedAt;  // the file a failed write concerns (the PNG or its part file)
};

// "cannot write DIR/IMG_0001.png: No space left on device", naming the part
// file when that is what is in the way.
std::string WriteError(const std::string& path, const std::string& failedAt, int e) {
  std::string line = "cannot write " + Printable(path) + ": ";
  if (e == EBUSY) return line + Printable(failedAt) + " is being written by another zirn run";
  if (!failedAt.empty() && failedAt != path) line += Printable(failedAt) + ": ";
  return line + std::strerror(e);
}

int WriteStatus(int e) { return e == ENOSPC || e == EIO || e == EDQUOT ? kExitIo : kExitCantCreate; }

// Whether the plug-in has told of the camera leaving since removals, waiting
// up to a second for its word.
bool CameraLeft(Session& session, int removals) {
  for (int i = 0; i < 20; ++i) {
    if (session.CameraRemovals() > removals) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The PNG of one picture under its name in folder, as get treats a file that
// is there already: the same picture (the same pixels) is left alone; under
// anything else (another picture, a folder, a link) it goes to the next free
// NAME~N.png, unless overwrite replaces a regular file. Names in taken (this
// run's) are passed over; the one used is added.
Outcome WriteThumbnail(const PictureInfo& picture, const Image& image, const std::string& folder,
                       const std::string& baseName, bool overwrite, std::set<std::string>* taken) {
  Outcome o;
  o.picture = picture;
  o.width = image.width;
  o.height = image.height;
  std::string clashed;
  for (int n = 1; n <= 9999; ++n) {
    const std::string name = n == 1 ? baseName : NumberedName(baseName, n);
    if (taken->count(FoldCase(name)) != 0) continue;
    o.path = folder + "/" + name;
    struct stat st {};
    if (lstat(o.path.c_str(), &st) == 0 || errno != ENOENT) {
      const bool regular = S_ISREG(st.st_mode);
      if (regular && PngShows(o.path, image)) {
        taken->insert(FoldCase(name));
        o.what = Outcome::kSame;
        return o;
      }
      if (!(overwrite && regular)) {
        if (clashed.empty()) clashed = name;
        continue;
      }
    }
    taken->insert(FoldCase(name));
    if (!clashed.empty()) o.detail = "something else is under " + clashed;
    o.error = WritePng(image, o.path, &o.failedAt);
    o.what = o.error == 0 ? Outcome::kWritten : Outcome::kFailed;
    return o;
  }
  o.error = EEXIST;
  o.what = Outcome::kFailed;
  return o;
}

// The bytes of the one file the plug-in wrote into folder, at most limit of
// them; false when there is none, or it is larger.
bool ReadOnlyFile(const std::string& folder, size_t limit, std::vector<uint8_t>* bytes) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  int fd = -1;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    break;
  }
  closedir(dir);
  if (fd < 0) return false;
  bytes->assign(limit + 1, 0);
  size_t got = 0;
  while (got < bytes->size()) {
    ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  bytes->resize(got);
  return got > 0 && got <= limit;
}

class ThumbsCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app.add_option("selection", selection_,
                   "Pictures: index ranges (1-5,7), names or patterns (IMG_01*), FOLDER/NAME "
                   "(100CANON/IMG_0001.JPG); default: all");
    app.add_option("-o,--output", output_, "Folder for the PNG files (default: ./thumbnails)")
        ->type_name("DIR");
    app.add_flag("--overwrite", overwrite_,
                 "Replace a PNG that shows another picture (default: the next free NAME~N.png)");
    app.add_option("--sheet-tiles", perSheet_,
                   "Pictures on one contact sheet; more make further sheets (default: 300)")
        ->type_name("N")
        ->check(CLI::Range(1, 100000));
  }

  int Run(Session& session) override {
    Output& out = session.Out();
    std::vector<PictureInfo> all, chosen;
    if (int status = session.ReadListing(&all); status != kExitOk) return status;
    if (std::string error; !SelectPictures(selection_, all, &chosen, &error)) {
      out.Error(error);
      return kExitUsage;
    }
    // A RAW file's or a movie's preview is its sidecar (by the listing's index of the main file).
    std::map<int32_t, PictureInfo> sidecars;
    const SidecarPairs pairs(all);
    for (size_t i = 0; i < all.size(); ++i)
      if (size_t main = pairs.MainOf(i); main != SidecarPairs::npos)
        sidecars.emplace(all[main].index, all[i]);
    std::vector<PictureInfo> previewed;
    for (const PictureInfo& p : chosen)
      if (HasPreview(p.kind)) previewed.push_back(p);
    if (!chosen.empty() && previewed.empty()) {
      out.Error("no pictures among the selected files: sidecar, sound and other files have no "
                "thumbnail");
      return kExitUsage;
    }
    folder_ = AbsolutePath(output_.empty() ? "thumbnails" : output_);
    if (int e = MakeFolders(folder_); e != 0) {
      out.Error("cannot make the folder " + Printable(folder_) + ": " + std::strerror(e));
      return kExitCantCreate;
    }

    const size_t perSheet = perSheet_ > 0 ? static_cast<size_t>(perSheet_) : kSheetTiles;
    sheetNames_ = SheetNames(previewed.size(), perSheet);
    // The PNG names of this run, chosen on the encoding thread only (once it runs).
    std::set<std::string> taken;
    for (const std::string& name : SheetNames(1, 1)) taken.insert(FoldCase(name));
    for (const std::string& name : sheetNames_) taken.insert(FoldCase(name));

    // Ctrl-C once: the picture under way is finished and the run stops
    // without a contact sheet; twice: it stops at once.
    InterruptGuard interrupts(out.UserFd());
    const int removals = session.CameraRemovals();
    bool cameraGone = false;
    SheetWriter sheet;  // used by the encoding thread only, until it is idle
    int status = kExitOk;
    bool interrupted = false;
    {
      // A few pictures wait at most: 16 thumbnails are about 1.2 MB.
      EncodeQueue queue(16);
      Mailbox<Outcome> done;
      for (size_t i = 0; i < previewed.size() && status == kExitOk; ++i) {
        if (InterruptGuard::Requested()) {
          interrupted = true;
          break;
        }
        PictureInfo p = previewed[i];
        SheetTile tile;
        tile.mark = p.kind == PictureKind::kMovie ? TileMark::kMovie
                    : p.kind == PictureKind::kRaw ? TileMark::kRaw
                                                  : TileMark::kPicture;
        tile.number = p.index + 1;
        tile.name = SafeFileName(p.name);
        tile.date = p.dateText;
        auto sidecar = sidecars.find(p.index);
        // A JPEG's thumbnail is made a picture, upright, on the encoding thread.
        std::shared_ptr<BBitmap> bitmap;
        if (p.kind == PictureKind::kJpeg) {
          bitmap = Thumbnail(session, &p);
          if (!bitmap && session.CameraRemovals() > removals) {
            cameraGone = true;
            break;
          }
          if (!bitmap) NoThumbnail(out, p);
        } else if (sidecar != sidecars.end()) {
          std::string why;
          tile.thumbnail = Sidecar(session, sidecar->second, &why);
          if (tile.thumbnail.Empty() && session.CameraRemovals() > removals) {
            cameraGone = true;
            break;
          }
          if (tile.thumbnail.Empty()) {
            ++failed_;
            out.Error("no preview for " + Printable(p.name) + " from " +
                      Printable(sidecar->second.name) + ": " + why);
          }
        }
        const std::string pngName =
            bitmap || !tile.thumbnail.Empty() ? PngName(p.name) : std::string();
        const size_t sheetIndex = i / perSheet;
        const bool first = i % perSheet == 0;
        // The run's last sheet is finished after the loop, once it is known
        // that the camera did not go away under it.
        const bool last = i + 1 != previewed.size() && (i + 1) % perSheet == 0;
        const size_t inSheet = std::min(perSheet, previewed.size() - sheetIndex * perSheet);
        const std::string sheetPath = folder_ + "/" + sheetNames_[sheetIndex];
        queue.Post([this, &sheet, &done, &taken, p, pngName, tile = std::move(tile), bitmap,
                    first, last, inSheet, sheetIndex, sheetPath]() mutable {
          if (bitmap) tile.thumbnail = Oriented(Image::FromBitmap(*bitmap), p.orientation);
          if (bitmap && tile.thumbnail.Empty()) {
            Outcome o;
            o.what = Outcome::kNoThumbnail;
            o.picture = p;
            done.Put(std::move(o));
          } else if (!pngName.empty()) {
            done.Put(WriteThumbnail(p, tile.thumbnail, folder_, pngName, overwrite_, &taken));
          }
          int e = 0;
          if (first) e = sheet.Start(sheetPath, inSheet);
          else if (!sheet.Started()) return;  // this sheet failed already
          if (e == 0) e = sheet.Add(tile);
          if (e == 0 && last) e = sheet.Finish();
          if (e != 0 || last) done.Put(SheetDone(sheet, e, sheetPath, inSheet, sheetIndex));
        });
        done_ = i + 1;
        status = Report(out, done.TakeAll());
      }
      // The plug-in may tell of a camera pulled out only after the thumbnails
      // that failed for it: asked again, for a moment, once.
      if (!cameraGone && !interrupted && status == kExitOk && failed_ + noThumbnail_ > 0 &&
          CameraLeft(session, removals))
        cameraGone = true;
      if (!cameraGone && !interrupted && status == kExitOk && !previewed.empty()) {
        const size_t sheetIndex = (previewed.size() - 1) / perSheet;
        const size_t inSheet = previewed.size() - sheetIndex * perSheet;
        const std::string sheetPath = folder_ + "/" + sheetNames_[sheetIndex];
        queue.Post([&sheet, &done, sheetPath, inSheet, sheetIndex] {
          if (!sheet.Started()) return;  // this sheet failed already
          done.Put(SheetDone(sheet, sheet.Finish(), sheetPath, inSheet, sheetIndex));
        });
      }
      // An empty card still gets its (empty) sheet.
      if (previewed.empty()) {
        const std::string sheetPath = folder_ + "/" + sheetNames_[0];
        queue.Post([&sheet, &done, sheetPath] {
          Outcome o;
          o.path = sheetPath;
          o.error = sheet.Start(sheetPath, 0);
          if (o.error == 0) o.error = sheet.Finish();
          o.what = o.error == 0 ? Outcome::kSheet : Outcome::kSheetFailed;
          o.width = sheet.Width();
          o.height = sheet.Height();
          o.sheet = 1;
          done.Put(std::move(o));
        });
      }
      queue.Wait();
      // The encoding thread is idle: the sheet under way, if any, goes.
      sheet.Abandon();
      if (int last = Report(out, done.TakeAll()); status == kExitOk) status = last;
    }
    if (cameraGone) {
      out.Error("the camera went away after " + std::to_string(done_) + " of " +
                std::to_string(previewed.size()) +
                " pictures; the contact sheet under way not written");
      session.ShowLogTail();
      return kExitNoCamera;
    }
    if (interrupted) {
      out.Error("interrupted: " + std::to_string(done_) + " of " +
                std::to_string(previewed.size()) +
                " pictures done, the contact sheet under way not written");
      return InterruptGuard::ExitStatus();
    }
    if (status != kExitOk) return status;
    if (noThumbnail_ > 0)
      out.Note(std::to_string(noThumbnail_) + (noThumbnail_ == 1 ? " picture carries" : " pictures carry") +
               " no thumbnail the camera could give (pictures of other cameras often do not): " +
               (noThumbnail_ == 1 ? "its tile is" : "their tiles are") + " left blank");
    // The plug-in cannot tell a picture without a thumbnail from one whose
    // header came damaged: its last words go with either.
    if (failed_ + noThumbnail_ > 0) session.ShowLogTail();
    return failed_ > 0 ? kExitSomeFailed : kExitOk;
  }

  // A JPEG without a thumbnail that can be shown, with the camera still
  // there: many pictures of other cameras carry none. It is said, and its
  // tile left blank, but the run did what could be done.
  void NoThumbnail(Output& out, const PictureInfo& p) {
    ++noThumbnail_;
    nlohmann::json event = PictureJson(p);
    event["event"] = "no_thumbnail";
    out.Event(event);
    if (!out.Json()) out.Note("no thumbnail in " + Printable(p.name) + ": its tile is left blank");
  }

 private:
  // What finishing (or failing) a sheet did; the writer is left free.
  static Outcome SheetDone(SheetWriter& sheet, int e, const std::string& path, size_t tiles,
                           size_t index) {
    Outcome o;
    o.what = e == 0 ? Outcome::kSheet : Outcome::kSheetFailed;
    o.path = path;
    o.error = e;
    o.width = sheet.Width();
    o.height = sheet.Height();
    o.tiles = tiles;
    o.sheet = index + 1;
    sheet.Abandon();
    return o;
  }

  // The JPEG's thumbnail from its header, and the orientation that the
  // plug-in's scan of the same header found (into p); null for none.
  static std::shared_ptr<BBitmap> Thumbnail(Session& session, PictureInfo* p) {
    std::unique_ptr<BBitmap> bitmap;
    if (session.SelectListed(*p)) bitmap = session.FetchThumbnail();
    session.ReadDetails(p);
    return std::shared_ptr<BBitmap>(std::move(bitmap));
  }

  // A sidecar's picture: downloaded into a staging folder of the output
  // folder, read back (bounded), decoded upright and removed.
  Image Sidecar(Session& session, const PictureInfo& thm, std::string* why) {
    if (thm.size == 0 || thm.size > kMaxSidecarBytes) {
      *why = std::to_string(thm.size) + " bytes is no preview";
      return Image();
    }
    if (!staging_) {
      auto made = std::make_unique<StagingFolder>();
      if (int e = made->Make(folder_); e != 0) {
        *why = std::string("cannot write in the output folder: ") + std::strerror(e);
        return Image();
      }
      staging_ = std::move(made);
    }
    InterruptGuard::SetStaging(staging_->Path() + "/" + SafeFileName(thm.name), staging_->Path());
    const int32_t status =
        session.SelectListed(thm) ? session.DownloadInto(folder_, staging_->Name()) : -1;
    std::vector<uint8_t> bytes;
    const bool read = status == 0 && ReadOnlyFile(staging_->Path(), kMaxSidecarBytes, &bytes);
    staging_->Clear();
    InterruptGuard::SetStaging("", staging_->Path());
    if (!read) {
      *why = status != 0 ? "the download failed" : "the download is no preview";
      return Image();
    }
    Image image = DecodeSmallJpeg(bytes, kMaxSidecarSide);
    if (image.Empty()) *why = "not a small JPEG picture";
    return image;
  }

  // Shows what the encoding thread did: kExitOk, or the status that stops the run.
  int Report(Output& out, std::deque<Outcome> outcomes) {
    int status = kExitOk;
    for (Outcome& o : outcomes) {
      const std::string name = Printable(o.picture.name);
      switch (o.what) {
        case Outcome::kWritten:
        case Outcome::kSame:
          if (out.Json()) {
            nlohmann::json event = PictureJson(o.picture);
            event["path"] = o.path;
            event["event"] = o.what == Outcome::kWritten ? "thumbnail" : "skipped";
            if (o.what == Outcome::kWritten) {
              event["width"] = o.width;
              event["height"] = o.height;
            }
            if (!o.detail.empty()) event["detail"] = o.detail;
            out.Event(event);
          } else if (o.what == Outcome::kWritten) {
            out.Note(name + " -> " + Printable(o.path) +
                     (o.detail.empty() ? "" : "  (" + Printable(o.detail) + ")"));
          } else if (o.what == Outcome::kSame) {
            out.Note(name + "  skipped: " + Printable(o.path) + " is already there");
          }
          break;
        case Outcome::kNoThumbnail:
          NoThumbnail(out, o.picture);
          break;
        case Outcome::kFailed:
        case Outcome::kSheetFailed:
          out.Error(WriteError(o.path, o.failedAt, o.error));
          if (status == kExitOk) status = WriteStatus(o.error);
          break;
        case Outcome::kSheet:
          out.Event({{"event", "contact_sheet"}, {"path", o.path}, {"width", o.width},
                     {"height", o.height}, {"tiles", o.tiles}, {"sheet", o.sheet},
                     {"sheets", sheetNames_.size()}});
          if (!out.Json()) {
            std::string line = "contact sheet";
            if (sheetNames_.size() > 1)
              line += " " + std::to_string(o.sheet) + " of " + std::to_string(sheetNames_.size());
            out.Note(line + " of " + std::to_string(o.tiles) + " pictures: " + Printable(o.path));
          }
          break;
      }
    }
    return status;
  }

  std::vector<std::string> selection_;
  std::string output_;
  bool overwrite_ = false;
  int perSheet_ = 0;

  std::string folder_;
  std::vector<std::string> sheetNames_;
  std::unique_ptr<StagingFolder> staging_;
  int failed_ = 0;
  int noThumbnail_ = 0;  // JPEGs without a thumbnail to show
  size_t done_ = 0;  // pictures handed to the encoding thread
};

}  // namespace

std::unique_ptr<Command> MakeThumbsCommand() { return std::make_unique<ThumbsCommand>(); }

}  // namespace zirn::host

#include "host/thumbs/thumbs_pipeline.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/files/files.h"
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
#include "host/transfer/free_name.h"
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
  size_t sheet = 0;      // 1-based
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

int WriteStatus(int e) {
  return e == ENOSPC || e == EIO || e == EDQUOT ? kExitIo : kExitCantCreate;
}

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
  const FoundName found = FindFreeName(baseName, taken, [&](const std::string& name, int*) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return NameHolds::kNothing;
    // A name that cannot be looked at is passed over as something else.
    const bool regular = S_ISREG(st.st_mode);
    if (regular && PngShows(path, image)) return NameHolds::kThisFile;
    return overwrite && regular ? NameHolds::kReplaceable : NameHolds::kOther;
  });
  o.path = folder + "/" + found.name;
  if (found.kind == FoundName::kNone) {
    o.error = EEXIST;
    o.what = Outcome::kFailed;
    return o;
  }
  if (found.kind == FoundName::kSame) {
    o.what = Outcome::kSame;
    return o;
  }
  if (!found.passed.empty()) o.detail = "something else is under " + found.passed;
  o.error = WritePng(image, o.path, &o.failedAt);
  o.what = o.error == 0 ? Outcome::kWritten : Outcome::kFailed;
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

// One run of thumbs. The camera's thread fetches; the encoding thread
// (queue_) writes the PNG files and the sheets and hands back what it did
// through done_, which the camera's thread reports between pictures.
class ThumbsRun {
 public:
  ThumbsRun(Session& session, const ThumbsOptions& options)
      : session_(session), out_(session.Out()), options_(options) {}

  int Run();

 private:
  // The listing, the selection, the pictures with a preview and their
  // sidecars, the output folder: kExitOk, or the status after the error.
  int choose();
  // Fetches picture i's thumbnail and hands it to the encoding thread: false
  // when the camera went away meanwhile.
  bool fetchAndPost(size_t i);
  // The last sheet finished once no camera went away under it, or the empty
  // card's empty sheet.
  void postLastSheet();
  // The status the run ends with, after what stopped it was said.
  int ending(int status, bool cameraGone, bool interrupted);
  void noThumbnail(Output& out, const PictureInfo& p);

  // What finishing (or failing) a sheet did; the writer is left free.
  static Outcome sheetDone(SheetWriter& sheet, int e, const std::string& path, size_t tiles,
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
  static std::shared_ptr<BBitmap> fetchThumbnail(Session& session, PictureInfo* p) {
    std::unique_ptr<BBitmap> bitmap;
    if (session.SelectListed(*p)) bitmap = session.FetchThumbnail();
    session.ReadDetails(p);
    return std::shared_ptr<BBitmap>(std::move(bitmap));
  }

  // A sidecar's picture: downloaded into a staging folder of the output
  // folder, read back (bounded), decoded upright and removed.
  Image fetchSidecar(Session& session, const PictureInfo& thm, std::string* why) {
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
  int report(Output& out, std::deque<Outcome> outcomes) {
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
          noThumbnail(out, o.picture);
          break;
        case Outcome::kFailed:
        case Outcome::kSheetFailed:
          out.Error(WriteError(o.path, o.failedAt, o.error));
          if (status == kExitOk) status = WriteStatus(o.error);
          break;
        case Outcome::kSheet:
          out.Event({{"event", "contact_sheet"},
                     {"path", o.path},
                     {"width", o.width},
                     {"height", o.height},
                     {"tiles", o.tiles},
                     {"sheet", o.sheet},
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

  Session& session_;
  Output& out_;
  const ThumbsOptions& options_;
  std::vector<PictureInfo> previewed_;
  // A RAW file's or a movie's preview is its sidecar (by the listing's index of the main file).
  std::map<int32_t, PictureInfo> sidecars_;
  size_t perSheet_ = kSheetTiles;
  std::string folder_;
  std::vector<std::string> sheetNames_;
  std::unique_ptr<StagingFolder> staging_;
  int failed_ = 0;
  int noThumbnail_ = 0;  // JPEGs without a thumbnail to show
  size_t handed_ = 0;    // pictures handed to the encoding thread
  int removals_ = 0;     // the camera's departures told of when the run began
  // Used by the encoding thread only, while it runs: the PNG names of this
  // run, and the sheet under way.
  std::set<std::string> taken_;
  SheetWriter sheet_;
  Mailbox<Outcome> done_;
  // Last, so that it goes first: its thread ends before what its jobs use.
  std::unique_ptr<EncodeQueue> queue_;
};

int ThumbsRun::choose() {
  std::vector<PictureInfo> all, chosen;
  if (int status = session_.ReadListing(&all); status != kExitOk) return status;
  if (std::string error; !SelectPictures(options_.selection, all, &chosen, &error)) {
    out_.Error(error);
    return kExitUsage;
  }
  const SidecarPairs pairs(all);
  for (size_t i = 0; i < all.size(); ++i)
    if (size_t main = pairs.MainOf(i); main != SidecarPairs::npos)
      sidecars_.emplace(all[main].index, all[i]);
  for (const PictureInfo& p : chosen)
    if (HasPreview(p.kind)) previewed_.push_back(p);
  if (!chosen.empty() && previewed_.empty()) {
    out_.Error(
        "no pictures among the selected files: sidecar, sound and other files have no "
        "thumbnail");
    return kExitUsage;
  }
  folder_ = AbsolutePath(options_.outputDir.empty() ? "thumbnails" : options_.outputDir);
  if (int e = MakeFolders(folder_); e != 0) {
    out_.Error("cannot make the folder " + Printable(folder_) + ": " + std::strerror(e));
    return kExitCantCreate;
  }
  if (options_.perSheet > 0) perSheet_ = static_cast<size_t>(options_.perSheet);
  sheetNames_ = SheetNames(previewed_.size(), perSheet_);
  for (const std::string& name : SheetNames(1, 1)) taken_.insert(FoldCase(name));
  for (const std::string& name : sheetNames_) taken_.insert(FoldCase(name));
  return kExitOk;
}

int ThumbsRun::Run() {
  if (int status = choose(); status != kExitOk) return status;
  // Ctrl-C once: the picture under way is finished and the run stops
  // without a contact sheet; twice: it stops at once.
  InterruptGuard interrupts(out_.UserFd());
  removals_ = session_.CameraRemovals();
  bool cameraGone = false, interrupted = false;
  int status = kExitOk;
  // A few pictures wait at most: 16 thumbnails are about 1.2 MB.
  queue_ = std::make_unique<EncodeQueue>(16);
  for (size_t i = 0; i < previewed_.size() && status == kExitOk; ++i) {
    if (InterruptGuard::Requested()) {
      interrupted = true;
      break;
    }
    if (!fetchAndPost(i)) {
      cameraGone = true;
      break;
    }
    handed_ = i + 1;
    status = report(out_, done_.TakeAll());
  }
  // The plug-in may tell of a camera pulled out only after the thumbnails
  // that failed for it: asked again, for a moment, once.
  if (!cameraGone && !interrupted && status == kExitOk && failed_ + noThumbnail_ > 0 &&
      CameraLeft(session_, removals_))
    cameraGone = true;
  if (!cameraGone && !interrupted && status == kExitOk) postLastSheet();
  queue_->Wait();
  // The encoding thread is idle: the sheet under way, if any, goes.
  sheet_.Abandon();
  if (int last = report(out_, done_.TakeAll()); status == kExitOk) status = last;
  queue_.reset();
  return ending(status, cameraGone, interrupted);
}

bool ThumbsRun::fetchAndPost(size_t i) {
  PictureInfo p = previewed_[i];
  SheetTile tile;
  tile.mark = p.kind == PictureKind::kMovie ? TileMark::kMovie
              : p.kind == PictureKind::kRaw ? TileMark::kRaw
                                            : TileMark::kPicture;
  tile.number = p.index + 1;
  tile.name = SafeFileName(p.name);
  tile.date = p.dateText;
  auto sidecar = sidecars_.find(p.index);
  // A JPEG's thumbnail is made a picture, upright, on the encoding thread.
  std::shared_ptr<BBitmap> bitmap;
  if (p.kind == PictureKind::kJpeg) {
    bitmap = fetchThumbnail(session_, &p);
    if (!bitmap && session_.CameraRemovals() > removals_) return false;
    if (!bitmap) noThumbnail(out_, p);
  } else if (sidecar != sidecars_.end()) {
    std::string why;
    tile.thumbnail = fetchSidecar(session_, sidecar->second, &why);
    if (tile.thumbnail.Empty() && session_.CameraRemovals() > removals_) return false;
    if (tile.thumbnail.Empty()) {
      ++failed_;
      out_.Error("no preview for " + Printable(p.name) + " from " +
                 Printable(sidecar->second.name) + ": " + why);
    }
  }
  const std::string pngName = bitmap || !tile.thumbnail.Empty() ? PngName(p.name) : std::string();
  const size_t sheetIndex = i / perSheet_;
  const bool first = i % perSheet_ == 0;
  // The run's last sheet is finished after the loop, once it is known
  // that the camera did not go away under it.
  const bool last = i + 1 != previewed_.size() && (i + 1) % perSheet_ == 0;
  const size_t inSheet = std::min(perSheet_, previewed_.size() - sheetIndex * perSheet_);
  const std::string sheetPath = folder_ + "/" + sheetNames_[sheetIndex];
  queue_->Post([this, p, pngName, tile = std::move(tile), bitmap, first, last, inSheet, sheetIndex,
                sheetPath]() mutable {
    if (bitmap) tile.thumbnail = Oriented(Image::FromBitmap(*bitmap), p.orientation);
    if (bitmap && tile.thumbnail.Empty()) {
      Outcome o;
      o.what = Outcome::kNoThumbnail;
      o.picture = p;
      done_.Put(std::move(o));
    } else if (!pngName.empty()) {
      done_.Put(WriteThumbnail(p, tile.thumbnail, folder_, pngName, options_.overwrite, &taken_));
    }
    int e = 0;
    if (first)
      e = sheet_.Start(sheetPath, inSheet);
    else if (!sheet_.Started())
      return;  // this sheet failed already
    if (e == 0) e = sheet_.Add(tile);
    if (e == 0 && last) e = sheet_.Finish();
    if (e != 0 || last) done_.Put(sheetDone(sheet_, e, sheetPath, inSheet, sheetIndex));
  });
  return true;
}

void ThumbsRun::postLastSheet() {
  if (!previewed_.empty()) {
    const size_t sheetIndex = (previewed_.size() - 1) / perSheet_;
    const size_t inSheet = previewed_.size() - sheetIndex * perSheet_;
    const std::string sheetPath = folder_ + "/" + sheetNames_[sheetIndex];
    queue_->Post([this, sheetPath, inSheet, sheetIndex] {
      if (!sheet_.Started()) return;  // this sheet failed already
      done_.Put(sheetDone(sheet_, sheet_.Finish(), sheetPath, inSheet, sheetIndex));
    });
    return;
  }
  // An empty card still gets its (empty) sheet.
  const std::string sheetPath = folder_ + "/" + sheetNames_[0];
  queue_->Post([this, sheetPath] {
    Outcome o;
    o.path = sheetPath;
    o.error = sheet_.Start(sheetPath, 0);
    if (o.error == 0) o.error = sheet_.Finish();
    o.what = o.error == 0 ? Outcome::kSheet : Outcome::kSheetFailed;
    o.width = sheet_.Width();
    o.height = sheet_.Height();
    o.sheet = 1;
    done_.Put(std::move(o));
  });
}

int ThumbsRun::ending(int status, bool cameraGone, bool interrupted) {
  if (cameraGone) {
    out_.Error("the camera went away after " + std::to_string(handed_) + " of " +
               std::to_string(previewed_.size()) +
               " pictures; the contact sheet under way not written");
    session_.ShowLogTail();
    return kExitNoCamera;
  }
  if (interrupted) {
    out_.Error("interrupted: " + std::to_string(handed_) + " of " +
               std::to_string(previewed_.size()) +
               " pictures done, the contact sheet under way not written");
    return InterruptGuard::ExitStatus();
  }
  if (status != kExitOk) return status;
  if (noThumbnail_ > 0)
    out_.Note(std::to_string(noThumbnail_) +
              (noThumbnail_ == 1 ? " picture carries" : " pictures carry") +
              " no thumbnail the camera could give (pictures of other cameras often do not): " +
              (noThumbnail_ == 1 ? "its tile is" : "their tiles are") + " left blank");
  // The plug-in cannot tell a picture without a thumbnail from one whose
  // header came damaged: its last words go with either.
  if (failed_ + noThumbnail_ > 0) session_.ShowLogTail();
  return failed_ > 0 ? kExitSomeFailed : kExitOk;
}

// A JPEG without a thumbnail that can be shown, with the camera still
// there: many pictures of other cameras carry none. It is said, and its
// tile left blank, but the run did what could be done.
void ThumbsRun::noThumbnail(Output& out, const PictureInfo& p) {
  ++noThumbnail_;
  nlohmann::json event = PictureJson(p);
  event["event"] = "no_thumbnail";
  out.Event(event);
  if (!out.Json()) out.Note("no thumbnail in " + Printable(p.name) + ": its tile is left blank");
}

}  // namespace

int RunThumbs(Session& session, const ThumbsOptions& options) {
  return ThumbsRun(session, options).Run();
}

}  // namespace zirn::host

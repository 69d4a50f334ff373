#include "host/transfer/get_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "host/transfer/destination.h"
#include "host/session/exit_codes.h"
#include "host/transfer/interrupt.h"
#include "host/session/listing_view.h"
#include "host/transfer/placement.h"
#include "host/transfer/sidecars.h"
#include "host/term/progress.h"
#include "host/term/safe_text.h"
#include "host/session/selection.h"
#include "host/session/session.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"

namespace zirn::host {
namespace {

// What stops a whole run rather than one picture.
struct RunStop {
  int status = kExitOk;
  std::string why;
};

// Past this many variants of one name (NAME~2.EXT ... ) a picture fails
// rather than searching on.
constexpr int kMaxVariants = 9999;

// Where a picture goes in its folder.
struct Spot {
  enum Kind { kFree, kSame, kReplace, kNone } kind = kNone;
  std::string name;      // the name on disk
  std::string base;      // the name it would have: the camera's made safe, or its main file's
  std::string passed;    // the first name passed over for a file that is not this picture
  int error = 0;         // kNone: errno of a name that could not be looked at, or 0
};

// One run of the pipeline; see get_command.h for the steps.
class GetRun {
 public:
  GetRun(Session& session, const GetOptions& options, const GetHooks& hooks, Summary* summary)
      : session_(session), out_(session.Out()), options_(options), hooks_(hooks), sum_(*summary) {}

  int Run();

 private:
  void handle(const PictureInfo& picture, const std::string* mainPath, Progress& progress);
  Spot findSpot(const PictureInfo& picture, const std::string& folder, const std::string& base,
                bool mayReplace);
  bool download(const PictureInfo& picture, const std::string& folder, std::string* staged,
                PictureOutcome* outcome, Progress& progress);
  void place(const PictureInfo& picture, const std::string& folder, const std::string& staged,
             Spot spot, PictureOutcome* outcome);
  static std::string RenameNote(const PictureInfo& picture, const Spot& spot);
  void record(PictureOutcome outcome, Progress& progress);
  void deletePlaced();
  void dropStaging();
  int finish();

  Session& session_;
  Output& out_;
  const GetOptions& options_;
  const GetHooks& hooks_;
  Summary& sum_;
  std::string root_;
  // Names taken in this run, per destination folder, folded for case.
  std::map<std::string, std::set<std::string>> taken_;
  // Folders whose staging folders of runs that are gone were removed.
  std::set<std::string> swept_;
  std::unique_ptr<StagingFolder> staging_;  // in the folder stagingFor_
  std::string stagingFor_;
  RunStop stop_;
  int recordStatus_ = kExitOk;  // what the hooks could not record
  int removals_ = 0;  // the camera's departures the plug-in had told of when the run began
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int GetRun::Run() {
  if (int status = CheckGetOptions(session_, options_); status != kExitOk) return status;
  root_ = AbsolutePath(options_.outputDir.empty() ? PicturesFolder() : options_.outputDir);
  std::vector<PictureInfo> chosen;
  if (int status = session_.ReadSelection(options_.selection, &chosen); status != kExitOk)
    return status;
  if (!options_.kinds.empty()) {
    std::erase_if(chosen, [&](const PictureInfo& p) {
      return std::find(options_.kinds.begin(), options_.kinds.end(), p.kind) ==
             options_.kinds.end();
    });
  }
  removals_ = session_.CameraRemovals();
  if (int e = MakeFolders(root_); e != 0) {
    out_.Error("cannot make the folder " + Printable(root_) + ": " + std::strerror(e));
    return kExitCantCreate;
  }
  swept_.insert(root_);
  SweepStaging(root_);
  uint64_t total = 0;
  for (const PictureInfo& p : chosen) total += p.size;

  InterruptGuard interrupts(out_.UserFd());
  Progress progress(out_, total, static_cast<int>(chosen.size()));
  progress.Run();
  // The plug-in posts a message for every 4 KiB chunk: only worth it when
  // there are bars to draw.
  if (progress.Bars()) session_.Entry().setMessageTarget(&progress);
  // A sidecar comes right after its main file, and goes where that went.
  const SidecarPairs pairs(chosen);
  std::vector<std::string> onDisk(chosen.size());
  for (size_t position : pairs.Order()) {
    if (InterruptGuard::Requested()) {
      sum_.interrupted = true;
      break;
    }
    const size_t main = pairs.MainOf(position);
    handle(chosen[position], main == SidecarPairs::npos ? nullptr : &onDisk[main], progress);
    onDisk[position] = sum_.outcomes.back().path;
    if (stop_.status != kExitOk) break;
  }
  session_.Entry().setMessageTarget(nullptr);
  dropStaging();
  progress.Quit();
  progress.Finish();
  if (hooks_.finished) hooks_.finished();
  if (hooks_.recordStatus) recordStatus_ = hooks_.recordStatus();
  if (InterruptGuard::Requested()) sum_.interrupted = true;
  if (options_.deleteAfter && !sum_.interrupted && stop_.status == kExitOk) deletePlaced();
  return finish();
}

void GetRun::dropStaging() {
  InterruptGuard::Change change;
  staging_.reset();
  InterruptGuard::SetStaging("", "");
}

// mainPath: for a sidecar downloaded with its main file, where that went (or
// would have gone); the sidecar goes beside it, under its name.
void GetRun::handle(const PictureInfo& picture, const std::string* mainPath,
                    Progress& progress) {
  PictureOutcome outcome;
  outcome.picture = picture;
  if (hooks_.skip && hooks_.skip(picture)) {
    outcome.result = PictureOutcome::kSkippedHook;
    outcome.detail = "already downloaded";
    return record(outcome, progress);
  }
  if (picture.name.empty() || picture.name == "." || picture.name == ".." ||
      picture.name.find('/') != std::string::npos) {
    outcome.detail = "the camera gave a name that cannot be a file name";
    return record(outcome, progress);
  }
  const bool follows = mainPath != nullptr && !mainPath->empty();
  std::string folder = root_;
  if (follows) {
    folder = mainPath->substr(0, mainPath->rfind('/'));
  } else if (!options_.folders.empty()) {
    std::string sub;
    if (!DateFolder(options_.folders, picture, &sub)) {
      outcome.detail = "the folder pattern gives no usable folder for this picture";
      return record(outcome, progress);
    }
    folder += "/" + sub;
  }
  if (int e = MakeFolders(folder); e != 0) {
    stop_ = {kExitCantCreate, "cannot make the folder " + Printable(folder) + ": " + std::strerror(e)};
    outcome.detail = stop_.why;
    return record(outcome, progress);
  }
  if (swept_.insert(folder).second) SweepStaging(folder);
  // A sidecar downloaded with its main file is named after that file's name on disk.
  std::string base = SafeFileName(picture.name);
  if (follows) base = SidecarPairs::FollowingName(mainPath->substr(mainPath->rfind('/') + 1), base);
  Spot spot = findSpot(picture, folder, base, options_.overwrite);
  outcome.path = folder + "/" + spot.name;
  if (spot.kind == Spot::kNone) {
    outcome.detail = spot.error != 0 ? "cannot look at " + Printable(outcome.path) + ": " +
                                           std::strerror(spot.error)
                                     : "every name from " + base +
                                           " to its ~" + std::to_string(kMaxVariants) +
                                           " is taken by other files";
    return record(outcome, progress);
  }
  if (spot.kind == Spot::kSame) {
    outcome.result = PictureOutcome::kSkippedSame;
    if (spot.name != picture.name) outcome.detail = "already there as " + Printable(spot.name);
    // Placed by an earlier run, which may have been stopped before its row went in.
    if (hooks_.found) hooks_.found(picture, outcome.path);
    return record(outcome, progress);
  }
  std::string staged;
  if (download(picture, folder, &staged, &outcome, progress))
    place(picture, folder, staged, spot, &outcome);
  // What a failed download left goes before the next one comes.
  if (outcome.result != PictureOutcome::kPlaced && !staged.empty()) unlink(staged.c_str());
  if (staging_) InterruptGuard::SetStaging("", staging_->Path());
  record(outcome, progress);
}

// The picture's name on disk: the camera's name made safe, unique in this run
// even on a file system that ignores case. Where a file is already there
// under it and is not this picture (another camera's IMG_0001.JPG, a file
// counter that was reset, a folder, a symbolic link, whatever it is), the
// next free NAME~N.EXT; a file that is this picture ends the search.
Spot GetRun::findSpot(const PictureInfo& picture, const std::string& folder,
                      const std::string& base, bool mayReplace) {
  std::set<std::string>& taken = taken_[folder];
  Spot spot;
  spot.base = base;
  for (int n = 1; n <= kMaxVariants; ++n) {
    std::string name = n == 1 ? base : NumberedName(base, n);
    if (taken.count(FoldCase(name)) != 0) continue;
    struct stat st;
    const std::string path = folder + "/" + name;
    spot.name = name;
    if (lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) {
        spot.error = errno;
        return spot;
      }
      spot.kind = Spot::kFree;
    } else if (SamePicture(st, picture)) {
      spot.kind = Spot::kSame;
    } else if (mayReplace && S_ISREG(st.st_mode)) {
      // --overwrite: a regular file of another picture goes once the new copy is complete.
      spot.kind = Spot::kReplace;
    } else {
      if (spot.passed.empty()) spot.passed = name;
      continue;
    }
    taken.insert(FoldCase(name));
    return spot;
  }
  spot.name = base;
  return spot;
}

std::string GetRun::RenameNote(const PictureInfo& picture, const Spot& spot) {
  if (spot.name == picture.name) return "";
  const std::string& base = spot.base;
  std::string why;
  if (base != SafeFileName(picture.name)) {
    why = "beside the file it goes with";
  } else if (base != picture.name) {
    why = "the camera calls it " + Printable(picture.name);
  }
  if (!spot.passed.empty()) {
    why += (why.empty() ? "" : "; ") + std::string("the ") + Printable(spot.passed) +
           " there is another file";
  } else if (spot.name != base) {
    why += (why.empty() ? "" : "; ") + std::string("another picture of this run has its name");
  }
  return "saved as " + Printable(spot.name) + ": " + why;
}

void GetRun::place(const PictureInfo& picture, const std::string& folder,
                   const std::string& staged, Spot spot, PictureOutcome* outcome) {
  for (;;) {
    const std::string target = folder + "/" + spot.name;
    outcome->path = target;
    int e = MoveIntoPlace(staged, target, spot.kind == Spot::kReplace);
    if (e == 0 && options_.deleteAfter) e = SyncPath(folder);
    if (e == 0) {
      outcome->result = PictureOutcome::kPlaced;
      outcome->detail = RenameNote(picture, spot);
      if (spot.kind == Spot::kReplace) outcome->detail = "replaced the file there";
      return;
    }
    if (e != EEXIST) {
      stop_ = {kExitIo, "cannot place " + Printable(target) + ": " + std::strerror(e)};
      outcome->detail = stop_.why;
      return;
    }
    // Something came under the name while the picture was downloading: the
    // search goes on from there (that name is taken for this run now).
    const std::string appeared = spot.name;
    spot = findSpot(picture, folder, spot.base, false);
    if (spot.kind == Spot::kSame) {
      outcome->result = PictureOutcome::kSkippedSame;
      outcome->path = folder + "/" + spot.name;
      outcome->detail = "it appeared as " + Printable(spot.name) + " meanwhile";
      return;
    }
    if (spot.kind == Spot::kNone) {
      outcome->detail = "another file appeared as " + Printable(appeared) +
                        " meanwhile, and no other name is free";
      return;
    }
    if (spot.passed.empty()) spot.passed = appeared;
  }
}

bool GetRun::download(const PictureInfo& picture, const std::string& folder, std::string* staged,
                      PictureOutcome* outcome, Progress& progress) {
  const Plugin& entry = session_.Entry();
  if (entry.setCurrentPicture(picture.index) != 0) {
    outcome->detail = "the plug-in could not select it";
    return false;
  }
  // The thumbnail first: the scan of its header gives the file's attributes
  // their real width, height and flash.
  if (picture.kind == PictureKind::kJpeg) {
    BBitmap* thumbnail = nullptr;
    entry.getThumbnail(&thumbnail);
    delete thumbnail;
  }
  // One staging folder per destination folder, kept while the run stays there:
  // it holds at most the one file under way.
  if (!staging_ || stagingFor_ != folder) {
    // A second stop signal meanwhile waits until the folder is made and known.
    InterruptGuard::Change change;
    dropStaging();
    auto made = std::make_unique<StagingFolder>();
    if (int e = made->Make(folder); e != 0) {
      stop_ = {e == ENOSPC || e == EIO ? kExitIo : kExitCantCreate,
               "cannot write in " + Printable(folder) + ": " + std::strerror(e)};
      outcome->detail = stop_.why;
      return false;
    }
    staging_ = std::move(made);
    stagingFor_ = folder;
    InterruptGuard::SetStaging("", staging_->Path());
  }
  StagingFolder& staging = *staging_;
  *staged = staging.Path() + "/" + picture.name;
  InterruptGuard::SetStaging(*staged, staging.Path());
  progress.BeginFile(Printable(picture.name), picture.size);
  // The plug-in composes "<folder>/<name>" in a short buffer: give it the
  // staging folder relative to the destination, whatever the destination's length.
  int cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int32_t status = -1;
  if (chdir(folder.c_str()) == 0) {
    status = entry.downloadPicture(BPath(staging.Name().c_str()));
    if (cwd >= 0 && fchdir(cwd) != 0) status = -1;
  }
  if (cwd >= 0) close(cwd);
  progress.EndFile();
  long long got = FileSize(*staged);
  if (status != 0) {
    if (status > 0 || (status < -1 && status != -EPERM)) {
      int e = status > 0 ? ENOSPC : -status;
      stop_ = {kExitIo, "cannot write " + Printable(outcome->path) + ": " + std::strerror(e)};
      outcome->detail = stop_.why;
    } else if (session_.CameraRemovals() > removals_) {
      // Every picture after it would fail the same way.
      stop_ = {kExitNoCamera, "the camera went away; the pictures not downloaded are still on it"};
      outcome->detail = "the camera went away during the download";
    } else {
      outcome->detail = "the camera stopped sending it";
    }
    return false;
  }
  if (got != static_cast<long long>(picture.size)) {
    outcome->detail = "the camera sent " + std::to_string(got) + " bytes of " +
                      std::to_string(picture.size);
    return false;
  }
  if (picture.clockSet) SetFileTime(*staged, picture.localTime);
  if (int e = options_.deleteAfter ? SyncPath(*staged) : 0; e != 0) {
    stop_ = {kExitIo, "cannot write " + Printable(outcome->path) + ": " + std::strerror(e)};
    outcome->detail = stop_.why;
    return false;
  }
  return true;
}

void GetRun::record(PictureOutcome outcome, Progress& progress) {
  const PictureInfo& p = outcome.picture;
  std::string line = Printable(p.name);
  const char* event = "failed";
  switch (outcome.result) {
    case PictureOutcome::kPlaced:
      ++sum_.placed;
      sum_.bytes += p.size;
      event = "placed";
      line += "  " + std::to_string(p.size) + " bytes -> " + Printable(outcome.path);
      if (outcome.path.substr(outcome.path.rfind('/') + 1) != SafeFileName(p.name)) ++sum_.renamed;
      if (hooks_.placed) hooks_.placed(p, outcome.path);
      break;
    case PictureOutcome::kSkippedSame:
    case PictureOutcome::kSkippedHook:
      ++sum_.skipped;
      event = "skipped";
      line += "  skipped: " + (outcome.detail.empty() ? "already there" : outcome.detail);
      break;
    case PictureOutcome::kFailed:
      ++sum_.failed;
      line += "  FAILED: " + outcome.detail;
      break;
  }
  if (outcome.result == PictureOutcome::kPlaced && !outcome.detail.empty())
    line += " (" + outcome.detail + ")";
  nlohmann::json json = PictureJson(p);
  json["event"] = event;
  json["path"] = outcome.path;
  if (!outcome.detail.empty()) json["detail"] = outcome.detail;
  out_.Event(json);
  // Pictures the history knows come back on every import: the summary counts
  // them, --verbose names them.
  const bool known = outcome.result == PictureOutcome::kSkippedHook && !out_.Verbose();
  if (!out_.Json() && !known && (outcome.result != PictureOutcome::kPlaced || !out_.Quiet())) {
    // A picture that failed makes the run end with status 1: it is an error,
    // shown also with --quiet.
    if (outcome.result == PictureOutcome::kFailed) {
      progress.Finish();
      out_.Error(line);
    } else {
      progress.Line(line);
    }
  }
  sum_.outcomes.push_back(std::move(outcome));
}

void GetRun::deletePlaced() {
  for (const PictureOutcome& o : sum_.outcomes) {
    if (o.result != PictureOutcome::kPlaced) continue;
    // A stop signal ends the deletions after the one under way.
    if (InterruptGuard::Requested()) {
      sum_.interrupted = true;
      break;
    }
    const bool deleted = session_.DeleteListed(o.picture);
    nlohmann::json json = PictureJson(o.picture);
    json["event"] = deleted ? "deleted" : "delete_failed";
    out_.Event(json);
    if (deleted) {
      ++sum_.deleted;
    } else {
      ++sum_.deleteFailed;
      out_.Error("could not delete " + Printable(o.picture.name) + " on the camera");
    }
  }
}

int GetRun::finish() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  if (stop_.status != kExitOk) out_.Error(stop_.why);
  if (out_.Json()) {
    out_.Event({{"event", "summary"},         {"placed", sum_.placed},
                {"skipped", sum_.skipped},       {"renamed", sum_.renamed},
                {"failed", sum_.failed},         {"deleted", sum_.deleted},
                {"bytes", sum_.bytes},           {"interrupted", sum_.interrupted},
                {"seconds", seconds}});
  } else {
    char line[256];
    std::snprintf(line, sizeof line,
                  "%d downloaded (%" PRIu64 " bytes in %.1f s), %d skipped, %d failed",
                  sum_.placed, sum_.bytes, seconds, sum_.skipped, sum_.failed);
    std::string text = line;
    // Downloaded under another name than their own, because a file that is
    // another picture has it (each is named on its line).
    if (sum_.renamed > 0) text += ", " + std::to_string(sum_.renamed) + " under a new name";
    if (options_.deleteAfter) text += ", " + std::to_string(sum_.deleted) + " deleted on the camera";
    if (sum_.interrupted) text += "; interrupted";
    out_.Note(text + ".");
    for (const PictureOutcome& o : sum_.outcomes)
      if (o.result == PictureOutcome::kFailed)
        out_.Note("  not downloaded: " + Printable(o.picture.name) + ": " + o.detail);
  }
  if (sum_.failed > 0 || stop_.status != kExitOk) session_.ShowLogTail();
  if (sum_.interrupted) return InterruptGuard::ExitStatus();
  if (stop_.status != kExitOk) return stop_.status;
  if (recordStatus_ != kExitOk) return recordStatus_;
  return sum_.failed + sum_.deleteFailed > 0 ? kExitSomeFailed : kExitOk;
}

}  // namespace

int CheckGetOptions(Session& session, const GetOptions& options) {
  if (!options.outputDir.empty() || !PicturesFolder().empty()) return kExitOk;
  session.Out().Error(
      "no destination folder: HOME is not set (nor XDG_CONFIG_HOME with a user-dirs.dirs that "
      "names the pictures folder); set HOME, or give the folder with -o DIR");
  return kExitUsage;
}

int RunGet(Session& session, const GetOptions& options, const GetHooks& hooks, Summary* summary) {
  Summary local;
  GetRun run(session, options, hooks, summary != nullptr ? summary : &local);
  return run.Run();
}

}  // namespace zirn::host

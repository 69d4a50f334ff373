// The run's order behind `zirn get` (see get_pipeline.h): the options
// checked, the pictures chosen and their clocks corrected, the space
// checked, each picture handled in turn, the deletions after the run
// (--delete-after), and RunGet. The steps live by job beside it (get_run.h).
#include "host/transfer/get_pipeline.h"

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "host/session/exit_codes.h"
#include "host/session/listing_view.h"
#include "host/session/selection.h"
#include "host/session/session.h"
#include "host/term/progress.h"
#include "host/term/safe_text.h"
#include "host/transfer/camera_clock.h"
#include "host/transfer/destination.h"
#include "host/transfer/get_run.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/item_choice.h"
#include "host/transfer/placement.h"
#include "host/transfer/sidecars.h"
#include "host/transfer/space_check.h"

namespace zirn::host {

int GetRun::Run() {
  if (int status = CheckGetOptions(session_, options_); status != kExitOk) return status;
  root_ = AbsolutePath(options_.outputDir.empty() ? PicturesFolder() : options_.outputDir);
  verify_ = (options_.verify || options_.deleteAfter) && !options_.dryRun;
  if (!options_.backupDir.empty()) backupRoot_ = AbsolutePath(options_.backupDir);
  std::vector<PictureInfo> chosen;
  if (int status = ChooseItems(session_, options_.selection, options_.kinds, {}, &chosen);
      status != kExitOk)
    return status;
  // Filed by the corrected clock; a clock never set files by the download date.
  const time_t now = time(nullptr);
  for (PictureInfo& p : chosen) {
    readings_[p.index] = p;
    if (p.clockSet) {
      ShiftClock(&p, options_.timeShift);
    } else {
      UseDownloadDate(&p, now);
    }
    if (p.dateText != readings_[p.index].dateText) readings_[p.index].filedDate = p.dateText;
  }
  if (!options_.nameTemplate.empty()) model_ = session_.Model();
  removals_ = session_.CameraRemovals();
  // The destination is made with its first picture: a run that places
  // nothing leaves no empty folder behind.
  if (std::string why = NotAFolder(root_); !why.empty()) {
    out_.Error(why.rfind(Printable(root_) + " is ", 0) == 0
                   ? why
                   : "cannot make the folder " + Printable(root_) + ": " + why);
    return kExitCantCreate;
  }
  if (int status = checkSpace(chosen); status != kExitOk) return status;
  swept_.insert(root_);
  SweepStaging(root_);
  if (std::string why = backupRoot_.empty() ? "" : NotAFolder(backupRoot_); !why.empty()) {
    out_.Error("cannot make the backup folder " + Printable(backupRoot_) + ": " + why);
    return kExitCantCreate;
  }
  uint64_t total = 0;
  // A dry run downloads nothing: no bars to draw.
  if (!options_.dryRun)
    for (const PictureInfo& p : chosen) total += p.size;

  InterruptGuard interrupts(out_.UserFd());
  Progress progress(out_, total, static_cast<int>(chosen.size()));
  progress.Run();
  // The plug-in posts a message for every 4 KiB chunk: only worth it when
  // there are bars to draw.
  if (hooks_.fileBytes) progress.OnFileBytes(hooks_.fileBytes);
  if (progress.Bars() || hooks_.fileBytes) session_.Entry().setMessageTarget(&progress);
  // A THM or memo comes right after its picture, and goes where that went.
  const PictureItems items(chosen);
  std::vector<MainFile> onDisk(chosen.size());
  const std::vector<size_t> order = items.Order();
  size_t tried = 0;
  for (size_t position : order) {
    if (InterruptGuard::Requested() || (hooks_.stop && hooks_.stop())) {
      sum_.interrupted = true;
      break;
    }
    const size_t main = items.MainOf(position);
    followers_.clear();
    if (main == PictureItems::npos)
      for (size_t f : items.All()[items.ItemOf(position)].followers)
        followers_.push_back(&chosen[f]);
    ++tried;
    handle(chosen[position], main == PictureItems::npos ? nullptr : &onDisk[main], progress);
    onDisk[position] = {sum_.outcomes.back().path, intended_};
    if (stop_.status != kExitOk) break;
  }
  for (size_t i = tried; i < order.size(); ++i)
    sum_.notTried.push_back(ShownPath(chosen[order[i]]));
  session_.Entry().setMessageTarget(nullptr);
  dropStaging();
  dropBackupStaging();
  progress.Quit();
  progress.Finish();
  if (hooks_.finished) hooks_.finished();
  if (hooks_.recordStatus) recordStatus_ = hooks_.recordStatus();
  if (InterruptGuard::Requested() || (hooks_.stop && hooks_.stop())) sum_.interrupted = true;
  if (options_.deleteAfter && !sum_.interrupted && stop_.status == kExitOk) deletePlaced();
  return finish();
}

// Refuses a run that the destination's or the backup's disk cannot take,
// before anything is fetched: the bytes of what is to come, less the
// pictures the hooks skip and those already whole in their place.
int GetRun::checkSpace(const std::vector<PictureInfo>& chosen) {
  if (!options_.spaceCheck || options_.dryRun) return kExitOk;
  SpaceNeed need;
  need.destination = root_;
  need.backup = backupRoot_;
  for (const PictureInfo& p : chosen) {
    if (hooks_.skip && hooks_.skip(reading(p))) continue;
    if (options_.nameTemplate.empty()) {
      std::string folder = root_, sub;
      if (!options_.folders.empty() && DateFolder(options_.folders, p, &sub)) folder += "/" + sub;
      struct stat st;
      const std::string there = folder + "/" + SafeFileName(p.name);
      if (lstat(there.c_str(), &st) == 0 && SamePicture(st, p)) continue;
    }
    need.bytes += p.size;
    ++need.pictures;
  }
  sum_.refused = SpaceProblem(need);
  if (sum_.refused.empty()) return kExitOk;
  out_.Error(sum_.refused);
  return kExitIo;
}

// main: for a THM or memo downloaded with its picture, where that went (or
// would have gone) and the name it was meant to have; the follower goes
// beside it, under its name.
void GetRun::handle(const PictureInfo& picture, const MainFile* main, Progress& progress) {
  PictureOutcome outcome;
  outcome.picture = picture;
  intended_.clear();
  copies_ = hooks_.copies ? hooks_.copies(reading(picture)) : std::vector<KnownCopy>{};
  if (main != nullptr && main->path.empty()) main = nullptr;  // its picture went nowhere
  if (hooks_.skip && hooks_.skip(reading(picture))) {
    outcome.result = PictureOutcome::kSkippedByCaller;
    outcome.detail = hooks_.skipWhy;
    if (options_.deleteAfter) verifyKnownCopy(&outcome);
    return record(outcome, progress);
  }
  if (picture.name.empty() || picture.name == "." || picture.name == ".." ||
      picture.name.find('/') != std::string::npos) {
    outcome.detail = "the camera gave a name that cannot be a file name";
    return record(outcome, progress);
  }
  std::string folder;
  if (!folderFor(picture, main, &folder, &outcome)) return record(outcome, progress);
  if (main == nullptr && knownCopyIn(picture, folder, &outcome)) {
    intended_ = outcome.path.substr(outcome.path.rfind('/') + 1);
    verifyThere(picture, folder, &outcome, progress);
    return record(outcome, progress);
  }
  std::string base;
  if (!nameFor(picture, main, folder, &base, &outcome)) return record(outcome, progress);
  settle(picture, folder, base, main != nullptr, &outcome, progress);
  record(outcome, progress);
}

const PictureInfo& GetRun::reading(const PictureInfo& picture) const {
  const auto found = readings_.find(picture.index);
  return found == readings_.end() ? picture : found->second;
}

void GetRun::deletePlaced() {
  for (const PictureOutcome& o : sum_.outcomes) {
    // Placed now, or found on disk already and its copy verified now.
    if (o.result != PictureOutcome::kPlaced && !o.verifiedThere) continue;
    // Deleted only once both copies are in place and on disk.
    if (!o.backupError.empty()) continue;
    const bool there = o.result != PictureOutcome::kPlaced;
    if (options_.dryRun) {
      nlohmann::json json = PictureJson(o.picture);
      json["event"] = "would_delete";
      out_.Event(json);
      if (!out_.Json() && !out_.Quiet())
        out_.Report(ShownPath(o.picture) + "  would be deleted on the camera" +
                    (there ? " once its copy there is read back and matches" : ""));
      ++sum_.deleted;
      if (there) ++sum_.deletedThere;
      continue;
    }
    // A stop signal ends the deletions after the one under way.
    if (InterruptGuard::Requested()) {
      sum_.interrupted = true;
      break;
    }
    const bool deleted = session_.DeleteListed(o.picture);
    nlohmann::json json = PictureJson(o.picture);
    json["event"] = deleted ? "deleted" : "delete_failed";
    if (there) json["already_there"] = true;
    out_.Event(json);
    if (deleted) {
      ++sum_.deleted;
      if (there) ++sum_.deletedThere;
    } else {
      ++sum_.deleteFailed;
      out_.ReportError("could not delete " + ShownPath(o.picture) + " on the camera");
    }
  }
}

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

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
#include <thread>

#include "host/files/files.h"
#include "host/transfer/camera_clock.h"
#include "host/transfer/destination.h"
#include "host/transfer/free_name.h"
#include "host/session/exit_codes.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/name_template.h"
#include "host/session/listing_view.h"
#include "host/transfer/placement.h"
#include "host/transfer/sidecars.h"
#include "host/transfer/space_check.h"
#include "host/transfer/verify.h"
#include "host/term/progress.h"
#include "host/term/safe_text.h"
#include "host/session/selection.h"
#include "host/session/session.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"

namespace zirn::host {
namespace {

// Where a picture goes in its folder: the name found for it on disk (kind,
// name, the first name passed over for a file that is not this picture, the
// errno of a name that could not be looked at), and what it was looked for as.
struct Spot : FoundName {
  std::string base;      // the name it would have: the camera's made safe, or its main file's
  std::string intended;  // the name it would have were no name taken (its main file's too)
  bool follows = false;  // a sidecar named after its main file
};

// One run of the pipeline; see get_pipeline.h for the steps.
class GetRun {
 public:
  GetRun(Session& session, const GetOptions& options, const GetHooks& hooks, Summary* summary)
      : session_(session), out_(session.Out()), options_(options), hooks_(hooks), sum_(*summary) {}

  int Run();

 private:
  // Where a sidecar's main file went: its path, and the name it was meant to have.
  struct MainFile {
    std::string path, intended;
  };
  void handle(const PictureInfo& picture, const MainFile* main, Progress& progress);
  // The camera's own reading of the picture (the hooks know pictures by it).
  const PictureInfo& reading(const PictureInfo& picture) const;
  // The second copy (--backup): the folder in the backup that mirrors a
  // destination folder; what the backup holds under the name (kFree; kSame:
  // this picture; kReplace: another regular file that --overwrite replaces;
  // kNone: something else, why said); the copy into the backup's staging
  // folder; its move into place under the name the first copy got.
  std::string backupFolderOf(const std::string& folder) const {
    return backupRoot_ + folder.substr(root_.size());
  }
  Spot::Kind backupCopy(const PictureInfo& picture, const std::string& target, std::string* why);
  bool stageBackup(const std::string& source, const PictureInfo& picture,
                   const std::string& folder, std::string* backupStaged, std::string* why);
  bool placeBackup(const std::string& backupStaged, const std::string& target,
                   const std::string& expectedHash, bool replace, std::string* why);
  void backupExisting(const PictureInfo& picture, PictureOutcome* outcome);
  bool verifyCopy(const std::string& placed, std::string* hash, PictureOutcome* outcome);
  Spot findSpot(const PictureInfo& picture, const std::string& folder, const std::string& base,
                bool mayReplace);
  bool download(const PictureInfo& picture, const std::string& folder, std::string* staged,
                PictureOutcome* outcome, Progress& progress);
  void place(const PictureInfo& picture, const std::string& folder, const std::string& staged,
             Spot spot, PictureOutcome* outcome);
  std::string renameNote(const PictureInfo& picture, const Spot& spot) const;
  void record(PictureOutcome outcome, Progress& progress);
  void deletePlaced();
  int checkSpace(const std::vector<PictureInfo>& chosen);
  void dropStaging();
  void dropBackupStaging();
  int finish();

  Session& session_;
  Output& out_;
  const GetOptions& options_;
  const GetHooks& hooks_;
  Summary& sum_;
  std::string root_;
  std::string backupRoot_;  // --backup, absolute; "" without one
  std::unique_ptr<StagingFolder> backupStaging_;  // in the backup folder backupStagingFor_
  std::string backupStagingFor_;
  // Names taken in this run, per destination folder, folded for case.
  std::map<std::string, std::set<std::string>> taken_;
  // Folders whose staging folders of runs that are gone were removed.
  std::set<std::string> swept_;
  std::unique_ptr<StagingFolder> staging_;  // in the folder stagingFor_
  std::string stagingFor_;
  // By table index: the pictures as the camera read its clock, before
  // --time-shift or the download date corrected it.
  std::map<int32_t, PictureInfo> readings_;
  bool verify_ = false;  // --verify, or --delete-after, which needs it
  int seq_ = 0;          // the {seq} of the last picture named
  std::string model_;    // for {model}
  std::string stagedHash_;  // the SHA-256 of the file staged last (with verify_)
  std::string intended_;    // the name the picture handled last was meant to have
  Result stop_;  // what stops the whole run rather than one picture
  int recordStatus_ = kExitOk;  // what the hooks could not record
  int removals_ = 0;  // the camera's departures the plug-in had told of when the run began
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

int GetRun::Run() {
  if (int status = CheckGetOptions(session_, options_); status != kExitOk) return status;
  root_ = AbsolutePath(options_.outputDir.empty() ? PicturesFolder() : options_.outputDir);
  verify_ = (options_.verify || options_.deleteAfter) && !options_.dryRun;
  if (!options_.backupDir.empty()) backupRoot_ = AbsolutePath(options_.backupDir);
  std::vector<PictureInfo> chosen;
  if (int status = session_.ReadSelection(options_.selection, &chosen); status != kExitOk)
    return status;
  if (!options_.kinds.empty()) {
    std::erase_if(chosen, [&](const PictureInfo& p) {
      return std::find(options_.kinds.begin(), options_.kinds.end(), p.kind) ==
             options_.kinds.end();
    });
  }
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
  // A sidecar comes right after its main file, and goes where that went.
  const SidecarPairs pairs(chosen);
  std::vector<MainFile> onDisk(chosen.size());
  size_t tried = 0;
  for (size_t position : pairs.Order()) {
    if (InterruptGuard::Requested() || (hooks_.stop && hooks_.stop())) {
      sum_.interrupted = true;
      break;
    }
    const size_t main = pairs.MainOf(position);
    ++tried;
    handle(chosen[position], main == SidecarPairs::npos ? nullptr : &onDisk[main], progress);
    onDisk[position] = {sum_.outcomes.back().path, intended_};
    if (stop_.status != kExitOk) break;
  }
  for (size_t i = tried; i < pairs.Order().size(); ++i)
    sum_.notTried.push_back(chosen[pairs.Order()[i]].name);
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

void GetRun::dropStaging() {
  InterruptGuard::Change change;
  staging_.reset();
  InterruptGuard::SetStaging("", "");
}

void GetRun::dropBackupStaging() {
  InterruptGuard::Change change;
  backupStaging_.reset();
  InterruptGuard::SetBackupStaging("", "");
}

// main: for a sidecar downloaded with its main file, where that went (or
// would have gone) and the name it was meant to have; the sidecar goes beside
// it, under its name.
void GetRun::handle(const PictureInfo& picture, const MainFile* main, Progress& progress) {
  PictureOutcome outcome;
  outcome.picture = picture;
  intended_.clear();
  const bool follows = main != nullptr && !main->path.empty();
  if (!follows) ++seq_;
  if (hooks_.skip && hooks_.skip(reading(picture))) {
    outcome.result = PictureOutcome::kSkippedByCaller;
    outcome.detail = hooks_.skipWhy;
    return record(outcome, progress);
  }
  if (picture.name.empty() || picture.name == "." || picture.name == ".." ||
      picture.name.find('/') != std::string::npos) {
    outcome.detail = "the camera gave a name that cannot be a file name";
    return record(outcome, progress);
  }
  std::string folder = root_;
  if (follows) {
    folder = main->path.substr(0, main->path.rfind('/'));
  } else if (!options_.folders.empty()) {
    std::string sub, why;
    if (!DateFolder(options_.folders, picture, &sub, &why)) {
      outcome.detail = "the folder pattern gives no usable folder for this picture: " + why;
      return record(outcome, progress);
    }
    folder += "/" + sub;
  }
  if (int e = options_.dryRun ? 0 : MakeFolders(folder); e != 0) {
    stop_ = {kExitCantCreate, "cannot make the folder " + Printable(folder) + ": " + std::strerror(e)};
    outcome.detail = stop_.why;
    return record(outcome, progress);
  }
  if (swept_.insert(folder).second) SweepStaging(folder);
  // A sidecar downloaded with its main file is named after that file's name on disk.
  std::string base = SafeFileName(picture.name);
  std::string intended = base;
  if (follows) {
    intended = SidecarPairs::FollowingName(main->intended, base);
    base = SidecarPairs::FollowingName(main->path.substr(main->path.rfind('/') + 1), base);
  } else if (!options_.nameTemplate.empty()) {
    if (std::string why; !NameFromTemplate(options_.nameTemplate, picture, {model_, seq_}, &base, &why)) {
      outcome.detail = "the name template gives no usable file name for this picture: " + why;
      return record(outcome, progress);
    }
    intended = base;
  }
  intended_ = intended;
  Spot spot = findSpot(picture, folder, base, options_.overwrite);
  spot.intended = intended;
  spot.follows = follows;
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
    backupExisting(picture, &outcome);
    // Placed by an earlier run, which may have been stopped before its row
    // went in, or could not make its backup copy: recorded once both copies are there.
    if (hooks_.found && outcome.backupError.empty()) hooks_.found(picture, outcome.path);
    return record(outcome, progress);
  }
  if (options_.dryRun) {
    // Only the listing is asked for: no thumbnail, no download, no file.
    outcome.result = PictureOutcome::kPlaced;
    outcome.detail = spot.kind == Spot::kReplace ? "would replace the file there"
                                                 : renameNote(picture, spot);
    backupExisting(picture, &outcome);
    return record(outcome, progress);
  }
  std::string staged, backupStaged;
  if (download(picture, folder, &staged, &outcome, progress)) {
    // The second copy is staged from the first before either is renamed.
    const bool backupReady =
        backupRoot_.empty() ||
        stageBackup(staged, picture, folder, &backupStaged, &outcome.backupError);
    place(picture, folder, staged, spot, &outcome);
    if (outcome.result == PictureOutcome::kPlaced && !backupRoot_.empty()) {
      outcome.backup = backupFolderOf(folder) + outcome.path.substr(outcome.path.rfind('/'));
      if (backupReady) {
        std::string why;
        const Spot::Kind there = backupCopy(picture, outcome.backup, &why);
        if (there == Spot::kNone) {
          outcome.backupError = why;
        } else if (there != Spot::kSame) {
          placeBackup(backupStaged, outcome.backup, stagedHash_, there == Spot::kReplace,
                      &outcome.backupError);
        }
      }
    }
    if (!backupStaged.empty()) unlink(backupStaged.c_str());  // gone unless it failed
  }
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
  Spot spot;
  static_cast<FoundName&>(spot) =
      FindFreeName(base, &taken_[folder], [&](const std::string& name, int* error) {
        struct stat st;
        if (lstat((folder + "/" + name).c_str(), &st) != 0) {
          *error = errno;
          return errno == ENOENT ? NameHolds::kNothing : NameHolds::kUnreadable;
        }
        if (SamePicture(st, picture)) return NameHolds::kThisFile;
        // --overwrite: a regular file of another picture goes once the new copy is complete.
        if (mayReplace && S_ISREG(st.st_mode)) return NameHolds::kReplaceable;
        return NameHolds::kOther;
      });
  spot.base = base;
  return spot;
}

std::string GetRun::renameNote(const PictureInfo& picture, const Spot& spot) const {
  if (spot.name == picture.name) return "";
  const std::string& base = spot.base;
  std::string why;
  // A name from the template is the name asked for.
  if (options_.nameTemplate.empty() && spot.intended != picture.name)
    why = "the camera calls it " + Printable(picture.name);
  if (spot.follows && base != spot.intended)
    why += (why.empty() ? "" : "; ") + std::string("beside the file it goes with");
  if (!spot.passed.empty()) {
    why += (why.empty() ? "" : "; ") + std::string("the ") + Printable(spot.passed) +
           " there is another file";
  } else if (spot.name != base) {
    why += (why.empty() ? "" : "; ") + std::string("another picture of this run has its name");
  }
  if (why.empty()) return "";
  return (options_.dryRun ? "would be saved as " : "saved as ") + Printable(spot.name) + ": " + why;
}

void GetRun::place(const PictureInfo& picture, const std::string& folder,
                   const std::string& staged, Spot spot, PictureOutcome* outcome) {
  for (;;) {
    const std::string target = folder + "/" + spot.name;
    outcome->path = target;
    int e = MoveIntoPlace(staged, target, spot.kind == Spot::kReplace);
    if (e == 0 && options_.deleteAfter) e = SyncPath(folder);
    if (e == 0) {
      if (verify_ && !verifyCopy(target, &outcome->sha256, outcome)) return;
      outcome->result = PictureOutcome::kPlaced;
      outcome->detail = renameNote(picture, spot);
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

Spot::Kind GetRun::backupCopy(const PictureInfo& picture, const std::string& target,
                              std::string* why) {
  struct stat st;
  if (lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return Spot::kFree;
    *why = "backup: cannot look at " + Printable(target) + ": " + std::strerror(errno);
    return Spot::kNone;
  }
  if (SamePicture(st, picture)) return Spot::kSame;
  if (options_.overwrite && S_ISREG(st.st_mode)) return Spot::kReplace;
  *why = "backup: the " + Printable(target.substr(target.rfind('/') + 1)) +
         " there is another file";
  return Spot::kNone;
}

bool GetRun::stageBackup(const std::string& source, const PictureInfo& picture,
                         const std::string& folder, std::string* backupStaged, std::string* why) {
  const std::string backupFolder = backupFolderOf(folder);
  if (int e = MakeFolders(backupFolder); e != 0) {
    *why = "backup: cannot make the folder " + Printable(backupFolder) + ": " + std::strerror(e);
    return false;
  }
  // What killed runs left there goes too.
  if (swept_.insert(backupFolder).second) SweepStaging(backupFolder);
  if (!backupStaging_ || backupStagingFor_ != backupFolder) {
    // A second stop signal meanwhile waits until the folder is made and known.
    InterruptGuard::Change change;
    dropBackupStaging();
    auto made = std::make_unique<StagingFolder>();
    if (int e = made->Make(backupFolder); e != 0) {
      *why = "backup: cannot write in " + Printable(backupFolder) + ": " + std::strerror(e);
      return false;
    }
    backupStaging_ = std::move(made);
    backupStagingFor_ = backupFolder;
    InterruptGuard::SetBackupStaging("", backupStaging_->Path());
  }
  *backupStaged = backupStaging_->Path() + "/" + SafeFileName(picture.name);
  InterruptGuard::SetBackupStaging(*backupStaged, backupStaging_->Path());
  int e = CopyFile(source, *backupStaged);
  if (e == 0 && picture.clockSet) SetFileTime(*backupStaged, picture.localTime);
  if (e == 0 && options_.deleteAfter) e = SyncPath(*backupStaged);
  if (e != 0) {
    *why = "backup: cannot write " + Printable(*backupStaged) + ": " + std::strerror(e);
    unlink(backupStaged->c_str());
    backupStaged->clear();
    return false;
  }
  return true;
}

bool GetRun::placeBackup(const std::string& backupStaged, const std::string& target,
                         const std::string& expectedHash, bool replace, std::string* why) {
  int e = MoveIntoPlace(backupStaged, target, replace);
  if (e == 0 && options_.deleteAfter) e = SyncPath(target.substr(0, target.rfind('/')));
  if (e != 0) {
    *why = "backup: cannot place " + Printable(target) + ": " + std::strerror(e);
    return false;
  }
  if (!verify_) return true;
  std::string error;
  const std::string onDisk = DiskSha256(target, &error);
  if (onDisk != expectedHash) {
    unlink(target.c_str());
    *why = onDisk.empty() ? "backup: cannot read the copy back to verify it: " + Printable(error)
                          : "backup: the copy read back from the disk differs from the first "
                            "copy; it was removed";
    return false;
  }
  return true;
}

// A picture whose first copy is already in place (or would be, in a dry
// run): its second copy is made from the first where the backup lacks it.
void GetRun::backupExisting(const PictureInfo& picture, PictureOutcome* outcome) {
  if (backupRoot_.empty()) return;
  const std::string folder = outcome->path.substr(0, outcome->path.rfind('/'));
  outcome->backup = backupFolderOf(folder) + outcome->path.substr(outcome->path.rfind('/'));
  const Spot::Kind there = backupCopy(picture, outcome->backup, &outcome->backupError);
  if (there == Spot::kSame || there == Spot::kNone) return;
  // In a dry run: it would be made.
  outcome->backupRestored = options_.dryRun;
  if (options_.dryRun) return;
  std::string expected, error, staged;
  if (verify_) expected = Sha256OfFile(outcome->path, &error);
  if (verify_ && expected.empty()) {
    outcome->backupError = "backup: cannot read " + Printable(outcome->path) + ": " + Printable(error);
    return;
  }
  if (stageBackup(outcome->path, picture, folder, &staged, &outcome->backupError))
    outcome->backupRestored = placeBackup(staged, outcome->backup, expected,
                                          there == Spot::kReplace, &outcome->backupError);
  if (!staged.empty()) unlink(staged.c_str());
}

const PictureInfo& GetRun::reading(const PictureInfo& picture) const {
  const auto found = readings_.find(picture.index);
  return found == readings_.end() ? picture : found->second;
}

// The copy in place read back from the disk and compared with what was
// staged. A copy that differs is removed (the camera keeps the picture, and a
// later run does not take it for this picture); false then, the outcome failed.
bool GetRun::verifyCopy(const std::string& placed, std::string* hash, PictureOutcome* outcome) {
  std::string error;
  const std::string onDisk = DiskSha256(placed, &error);
  if (onDisk.empty()) {
    outcome->detail = "cannot read the copy back to verify it: " + Printable(error);
    return false;
  }
  if (onDisk != stagedHash_) {
    unlink(placed.c_str());
    outcome->detail = "the copy read back from the disk differs from what the camera sent "
                      "(SHA-256 " + onDisk + ", not " + stagedHash_ + "); it was removed";
    return false;
  }
  *hash = onDisk;
  return true;
}

// Whether the plug-in told of the camera's departure since the run began. A
// download cut short by the camera pulled out ends before the word of it
// comes (the plug-in's roster learns of it on a thread of its own), so a
// failed download waits for the word a bounded time, as long as a busy
// machine may take to run that thread, before it counts as the camera's.
bool GetRun::download(const PictureInfo& picture, const std::string& folder, std::string* staged,
                      PictureOutcome* outcome, Progress& progress) {
  if (!session_.SelectListed(picture)) {
    outcome->detail = "the plug-in could not select it";
    return false;
  }
  // The thumbnail first: the scan of its header gives the file's attributes
  // their real width, height and flash.
  if (picture.kind == PictureKind::kJpeg) session_.FetchThumbnail();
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
  if (hooks_.starting) hooks_.starting(picture);
  progress.BeginFile(Printable(picture.name), picture.size);
  const bool copied = hooks_.fromCopy && hooks_.fromCopy(picture, *staged);
  const int32_t status = copied ? 0 : session_.DownloadInto(folder, staging.Name());
  progress.EndFile();
  long long got = FileSize(*staged);
  if (status != 0) {
    if (status > 0 || (status < -1 && status != -EPERM)) {
      int e = status > 0 ? ENOSPC : -status;
      stop_ = {kExitIo, "cannot write " + Printable(outcome->path) + ": " + std::strerror(e)};
      outcome->detail = stop_.why;
    } else if (session_.CameraWentAway(removals_)) {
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
  if (verify_) {
    std::string error;
    stagedHash_ = Sha256OfFile(*staged, &error);
    if (stagedHash_.empty()) {
      outcome->detail = "cannot read the staged copy: " + Printable(error);
      return false;
    }
  }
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
      event = options_.dryRun ? "would_place" : "placed";
      line += (options_.dryRun ? "  would be placed: " : "  ") + std::to_string(p.size) +
              " bytes -> " + Printable(outcome.path);
      if (outcome.path.substr(outcome.path.rfind('/') + 1) != intended_) ++sum_.renamed;
      if (options_.dryRun) break;
      if (!outcome.sha256.empty() && hooks_.verified) hooks_.verified(outcome.path, outcome.sha256);
      if (outcome.backupError.empty()) {
        if (hooks_.placed) hooks_.placed(reading(p), outcome.path);
      } else if (hooks_.placedUnrecorded) {
        hooks_.placedUnrecorded(reading(p), outcome.path);
      }
      break;
    case PictureOutcome::kSkippedSame:
    case PictureOutcome::kSkippedByCaller:
      ++sum_.skipped;
      event = "skipped";
      line += "  skipped: " + (outcome.detail.empty() ? "already there" : outcome.detail);
      if (outcome.backupRestored) {
        ++sum_.backupRestored;
        line += std::string("; its backup copy ") + (options_.dryRun ? "would be " : "") +
                "made from it -> " + Printable(outcome.backup);
      }
      break;
    case PictureOutcome::kFailed:
      ++sum_.failed;
      line += "  FAILED: " + outcome.detail;
      break;
  }
  if (outcome.result == PictureOutcome::kPlaced && !outcome.detail.empty())
    line += " (" + outcome.detail + ")";
  if (outcome.result == PictureOutcome::kPlaced && !outcome.sha256.empty()) line += " (verified)";
  const PictureInfo& camera = reading(p);
  if (!camera.clockSet) {
    ++sum_.unsetClock;
    line += " (the camera's clock was never set: filed by the download date)";
  }
  nlohmann::json json = PictureJson(p);
  json["event"] = event;
  json["path"] = outcome.path;
  if (!outcome.detail.empty()) json["detail"] = outcome.detail;
  // date: the reading corrected (--time-shift) or the download date; the
  // camera's own beside it when they differ.
  if (camera.dateText != p.dateText) json["camera_date"] = camera.IsoDate();
  if (!camera.clockSet) json["clock_set"] = false;
  if (!outcome.sha256.empty()) json["sha256"] = outcome.sha256;
  if (!outcome.backup.empty()) json["backup"] = outcome.backup;
  if (outcome.backupRestored && outcome.result == PictureOutcome::kSkippedSame)
    json["backup_restored"] = true;
  if (!outcome.backupError.empty()) {
    json["backup_error"] = outcome.backupError;
    ++sum_.backupFailed;
  }
  out_.Event(json);
  // Pictures the history knows come back on every import: the summary counts
  // them, --verbose names them.
  const bool known = outcome.result == PictureOutcome::kSkippedByCaller && !out_.Verbose();
  if (!out_.Json() && !outcome.backupError.empty()) {
    progress.Finish();
    out_.Error(Printable(p.name) + "  " + outcome.backupError +
               (options_.dryRun ? "" : " (the camera keeps the picture)"));
  }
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
    // Deleted only once both copies are in place and on disk.
    if (!o.backupError.empty()) continue;
    if (options_.dryRun) {
      nlohmann::json json = PictureJson(o.picture);
      json["event"] = "would_delete";
      out_.Event(json);
      if (!out_.Json() && !out_.Quiet())
        out_.Note(Printable(o.picture.name) + "  would be deleted on the camera");
      ++sum_.deleted;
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
  // The reason that stopped the run, unless the picture it stopped at said it.
  if (stop_.status != kExitOk &&
      (sum_.outcomes.empty() || sum_.outcomes.back().detail != stop_.why || out_.Json()))
    out_.Error(stop_.why);
  if (out_.Json()) {
    nlohmann::json json = {{"event", "summary"},         {"placed", sum_.placed},
                           {"skipped", sum_.skipped},       {"renamed", sum_.renamed},
                           {"failed", sum_.failed},         {"deleted", sum_.deleted},
                           {"bytes", sum_.bytes},           {"interrupted", sum_.interrupted},
                           {"seconds", seconds}};
    json["dry_run"] = options_.dryRun;
    json["clock_unset"] = sum_.unsetClock;
    json["backup_failed"] = sum_.backupFailed;
    json["backup_restored"] = sum_.backupRestored;
    json["left_out"] = session_.ListingSkipped();
    json["not_tried"] = sum_.notTried;
    out_.Event(json);
  } else {
    char line[256];
    if (options_.dryRun) {
      std::snprintf(line, sizeof line,
                    "Dry run: %d would be downloaded (%" PRIu64 " bytes), %d skipped, %d failed",
                    sum_.placed, sum_.bytes, sum_.skipped, sum_.failed);
    } else {
      std::snprintf(line, sizeof line,
                    "%d downloaded (%" PRIu64 " bytes in %.1f s), %d skipped, %d failed",
                    sum_.placed, sum_.bytes, seconds, sum_.skipped, sum_.failed);
    }
    std::string text = line;
    // Downloaded under another name than their own, because a file that is
    // another picture has it (each is named on its line).
    if (sum_.renamed > 0) text += ", " + std::to_string(sum_.renamed) + " under a new name";
    if (options_.deleteAfter)
      text += ", " + std::to_string(sum_.deleted) +
              (options_.dryRun ? " would be deleted on the camera" : " deleted on the camera");
    if (verify_) text += ", each copy verified on disk";
    if (sum_.backupFailed > 0)
      text += ", " + std::to_string(sum_.backupFailed) +
              " without their backup copy (not recorded as downloaded: a later get with the "
              "backup makes the copy from the one in place)";
    if (sum_.backupRestored > 0)
      text += ", " + std::to_string(sum_.backupRestored) +
              (sum_.backupRestored == 1 ? " backup copy" : " backup copies") +
              " made from the copy already in place";
    if (sum_.unsetClock > 0)
      text += ", " + std::to_string(sum_.unsetClock) +
              " filed by the download date (the camera's clock was never set)";
    if (options_.dryRun) text += "; nothing written";
    if (sum_.interrupted) text += "; interrupted";
    out_.Note(text + ".");
    // Each failure said why on its own line as it came: here the names.
    for (const PictureOutcome& o : sum_.outcomes)
      if (o.result == PictureOutcome::kFailed)
        out_.Note("  not downloaded: " + Printable(o.picture.name));
    if (!sum_.notTried.empty()) {
      std::string names;
      for (const std::string& name : sum_.notTried) names += (names.empty() ? "" : ", ") + Printable(name);
      out_.Note("  not tried (" + std::to_string(sum_.notTried.size()) + "): " + names);
    }
  }
  // Pictures the listing left out were not downloaded either.
  if (session_.ListingSkipped() > 0) out_.Error(session_.ListingSkippedNote());
  if (sum_.failed > 0 || stop_.status != kExitOk) session_.ShowLogTail();
  if (sum_.interrupted) return InterruptGuard::ExitStatus();
  if (stop_.status != kExitOk) return stop_.status;
  if (recordStatus_ != kExitOk) return recordStatus_;
  return sum_.failed + sum_.deleteFailed + sum_.backupFailed + session_.ListingSkipped() > 0
             ? kExitSomeFailed
             : kExitOk;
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

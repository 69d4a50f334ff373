#include "host/transfer/get_pipeline.h"

#include <dirent.h>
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
#include "host/transfer/item_choice.h"
#include "host/transfer/name_template.h"
#include "host/session/listing_view.h"
#include "host/transfer/placement.h"
#include "host/transfer/sidecars.h"
#include "host/transfer/space_check.h"
#include "host/transfer/staged_hash.h"
#include "host/transfer/verify.h"
#include "host/term/progress.h"
#include "host/term/safe_text.h"
#include "host/session/selection.h"
#include "host/session/session.h"
#include "platform/be/bitmap.h"
#include "platform/be/path.h"

namespace zirn::host {
namespace {

// Where a picture goes in its folder.
struct Spot {
  // kMaybe: a regular file of the picture's size but another time, which only
  // its bytes can tell from this picture (the download's are not known yet).
  enum Kind { kFree, kSame, kReplace, kMaybe, kNone } kind = kNone;
  std::string name;        // the name on disk
  std::string base;        // the name it would have: the camera's made safe, or its main file's
  std::string intended;    // the name it would have were no name taken (its main file's too)
  bool follows = false;    // a THM or memo named after its main file
  bool byContent = false;  // kSame: the file's time differs, its bytes are the picture's
  std::string passed;      // the first name passed over for a file that is not this picture
  int error = 0;           // kNone: errno of a name that could not be looked at, or 0
};

// The names a folder holds ("" entries for one that cannot be read).
std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return names;
}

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
  bool stageBackup(const std::string& source, const PictureInfo& picture, const std::string& folder,
                   std::string* backupStaged, std::string* why);
  bool placeBackup(const std::string& backupStaged, const std::string& target,
                   const std::string& expectedHash, bool replace, std::string* why);
  void backupExisting(const PictureInfo& picture, PictureOutcome* outcome);
  bool verifyCopy(const std::string& placed, std::string* hash, PictureOutcome* outcome);
  Spot findSpot(const PictureInfo& picture, const std::string& folder, const std::string& base,
                bool mayReplace);
  // What the file at path is to the picture: nothing there (ENOENT), this
  // picture, maybe this picture (kMaybe), or something else (kNone; errno in
  // *error when it could not be looked at).
  Spot::Kind holds(const std::string& path, const PictureInfo& picture, bool* byContent,
                   int* error);
  // The SHA-256 the picture's bytes have, as far as known: the download's
  // when it is staged, else the history's; "" when neither knows.
  std::string expectedHash(const PictureInfo& picture) const;
  // A name for the main file handled now under which its followers' names
  // hold nothing that is not theirs.
  bool followersFit(const std::string& folder, const std::string& name, bool mayReplace,
                    std::string* blocked);
  // The picture's name from the template, its {seq} numbered.
  bool templateName(const PictureInfo& picture, const std::string& folder, std::string* name,
                    std::string* why);
  int nextSeq(const std::string& folder);
  // An earlier download's copy in this folder (the history's) that still
  // holds the picture: the picture is there already, under that name.
  bool knownCopyIn(const PictureInfo& picture, const std::string& folder, PictureOutcome* outcome);
  bool folderFor(const PictureInfo& picture, const MainFile* main, std::string* folder,
                 PictureOutcome* outcome);
  bool nameFor(const PictureInfo& picture, const MainFile* main, const std::string& folder,
               std::string* base, PictureOutcome* outcome);
  void settle(const PictureInfo& picture, const std::string& folder, const std::string& base,
              bool follows, PictureOutcome* outcome, Progress& progress);
  void placeBoth(const PictureInfo& picture, const std::string& folder, const std::string& staged,
                 const Spot& spot, PictureOutcome* outcome);
  void foundThere(const PictureInfo& picture, const Spot& spot, PictureOutcome* outcome);
  void tellPlaced(const PictureInfo& picture, const PictureOutcome& outcome);
  // --delete-after on a picture not fetched in this run: its copy on disk
  // read back now and compared with the history's hash or the camera's bytes.
  void verifyThere(const PictureInfo& picture, const std::string& folder, PictureOutcome* outcome,
                   Progress& progress);
  void verifyKnownCopy(PictureOutcome* outcome);
  static void keptOnCamera(PictureOutcome* outcome, const std::string& why);
  bool download(const PictureInfo& picture, const std::string& folder, std::string* staged,
                PictureOutcome* outcome, Progress& progress);
  void place(const PictureInfo& picture, const std::string& folder, const std::string& staged,
             Spot spot, PictureOutcome* outcome);
  std::string renameNote(const PictureInfo& picture, const Spot& spot) const;
  void record(PictureOutcome outcome, Progress& progress);
  void deletePlaced();
  std::string checkedWords() const;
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
  std::string backupRoot_;                        // --backup, absolute; "" without one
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
  bool verify_ = false;       // --verify, or --delete-after, which needs it
  int seq_ = 0;               // the {seq} of the last picture named
  std::string model_;         // for {model}
  StagedHash hasher_;         // follows the file under way
  std::string stagedHash_;    // the SHA-256 of the file staged last
  int32_t stagedIndex_ = -1;  // the table index of the picture staged last
  // The copies of the picture handled now that the history knows.
  std::vector<KnownCopy> copies_;
  // By destination folder: the highest {seq} it held for the template.
  std::map<std::string, int> highestSeq_;
  std::string intended_;  // the name the picture handled last was meant to have
  // The followers of the main file handled now (its THM, its memo): its name
  // on disk is one under which theirs are free too.
  std::vector<const PictureInfo*> followers_;
  Result stop_;                 // what stops the whole run rather than one picture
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

// The folder the file goes to: its picture's for a follower; with --folders,
// the subfolder of its date. Made (not in a dry run); false when the file
// cannot go anywhere (the outcome says why).
bool GetRun::folderFor(const PictureInfo& picture, const MainFile* main, std::string* folder,
                       PictureOutcome* outcome) {
  *folder = root_;
  if (main != nullptr) {
    *folder = main->path.substr(0, main->path.rfind('/'));
  } else if (!options_.folders.empty()) {
    std::string sub, why;
    if (!DateFolder(options_.folders, picture, &sub, &why)) {
      outcome->detail = "the folder pattern gives no usable folder for this picture: " + why;
      return false;
    }
    *folder += "/" + sub;
  }
  if (int e = options_.dryRun ? 0 : MakeFolders(*folder); e != 0) {
    stop_ = {kExitCantCreate,
             "cannot make the folder " + Printable(*folder) + ": " + std::strerror(e)};
    outcome->detail = stop_.why;
    return false;
  }
  if (swept_.insert(*folder).second) SweepStaging(*folder);
  return true;
}

// The name the file is meant to have: a follower's from its picture's name on
// disk, else the template's, else the camera's made safe. intended_ is set.
bool GetRun::nameFor(const PictureInfo& picture, const MainFile* main, const std::string& folder,
                     std::string* base, PictureOutcome* outcome) {
  *base = SafeFileName(picture.name);
  std::string intended = *base;
  if (main != nullptr) {
    intended = FollowingName(main->intended, *base);
    *base = FollowingName(main->path.substr(main->path.rfind('/') + 1), *base);
  } else if (!options_.nameTemplate.empty()) {
    if (std::string why; !templateName(picture, folder, base, &why)) {
      outcome->detail = "the name template gives no usable file name for this picture: " + why;
      return false;
    }
    intended = *base;
  }
  intended_ = intended;
  return true;
}

// Under its name in its folder: found there already (skipped), or fetched
// and placed (in a dry run: what would be done).
void GetRun::settle(const PictureInfo& picture, const std::string& folder, const std::string& base,
                    bool follows, PictureOutcome* outcome, Progress& progress) {
  auto search = [&] {
    Spot found = findSpot(picture, folder, base, options_.overwrite);
    found.intended = intended_;
    found.follows = follows;
    outcome->path = folder + "/" + found.name;
    return found;
  };
  Spot spot = search();
  std::string staged;
  if (spot.kind == Spot::kMaybe && !options_.dryRun) {
    // Only the bytes tell: the download is staged first, then compared.
    if (download(picture, folder, &staged, outcome, progress)) {
      spot = search();
    } else {
      spot.kind = Spot::kNone;  // the outcome says why
    }
  }
  if (spot.kind == Spot::kSame) {
    foundThere(picture, spot, outcome);
    verifyThere(picture, folder, outcome, progress);
  } else if (spot.kind == Spot::kNone) {
    if (outcome->detail.empty())
      outcome->detail =
          spot.error != 0
              ? "cannot look at " + Printable(outcome->path) + ": " + std::strerror(spot.error)
              : "every name from " + base + " to its ~" + std::to_string(kMaxVariants) +
                    " is taken by other files";
  } else if (options_.dryRun) {
    // Only the listing is asked for: no thumbnail, no download, no file.
    outcome->result = PictureOutcome::kPlaced;
    outcome->detail = spot.kind == Spot::kReplace ? "would replace the file there"
                      : spot.kind == Spot::kMaybe
                          ? "compared by its bytes with the " + Printable(spot.name) +
                                " there first (its size, another time)"
                          : renameNote(picture, spot);
    backupExisting(picture, outcome);
  } else if (!staged.empty() || download(picture, folder, &staged, outcome, progress)) {
    placeBoth(picture, folder, staged, spot, outcome);
  }
  // What a failed download left, or one found the same, goes before the next one comes.
  if (outcome->result != PictureOutcome::kPlaced && !staged.empty()) unlink(staged.c_str());
  if (staging_) InterruptGuard::SetStaging("", staging_->Path());
}

// The staged file into its place, and with --backup its second copy (staged
// from the first before either is renamed).
void GetRun::placeBoth(const PictureInfo& picture, const std::string& folder,
                       const std::string& staged, const Spot& spot, PictureOutcome* outcome) {
  std::string backupStaged;
  const bool backupReady = backupRoot_.empty() || stageBackup(staged, picture, folder,
                                                              &backupStaged, &outcome->backupError);
  place(picture, folder, staged, spot, outcome);
  if (outcome->result == PictureOutcome::kPlaced && !backupRoot_.empty()) {
    outcome->backup = backupFolderOf(folder) + outcome->path.substr(outcome->path.rfind('/'));
    if (backupReady) {
      std::string why;
      const Spot::Kind there = backupCopy(picture, outcome->backup, &why);
      if (there == Spot::kNone) {
        outcome->backupError = why;
      } else if (there != Spot::kSame) {
        placeBackup(backupStaged, outcome->backup, stagedHash_, there == Spot::kReplace,
                    &outcome->backupError);
      }
    }
  }
  if (!backupStaged.empty()) unlink(backupStaged.c_str());  // gone unless it failed
  if (outcome->result == PictureOutcome::kPlaced) tellPlaced(picture, *outcome);
}

// The hooks hear of a file in its place as it is put there: its bytes'
// hash, then where it is (recorded as downloaded only with both copies in
// place, with --backup).
void GetRun::tellPlaced(const PictureInfo& picture, const PictureOutcome& outcome) {
  if (hooks_.hashed && stagedIndex_ == picture.index && !stagedHash_.empty())
    hooks_.hashed(outcome.path, stagedHash_);
  if (outcome.backupError.empty()) {
    if (hooks_.placed) hooks_.placed(reading(picture), outcome.path);
  } else if (hooks_.placedUnrecorded) {
    hooks_.placedUnrecorded(reading(picture), outcome.path);
  }
}

// The picture found in its place: skipped. One whose bytes told it (its file
// time differs) gets the time the run files it by when --time-shift corrects
// the clock; it is never renamed.
void GetRun::foundThere(const PictureInfo& picture, const Spot& spot, PictureOutcome* outcome) {
  outcome->result = PictureOutcome::kSkippedSame;
  outcome->path = outcome->path.substr(0, outcome->path.rfind('/') + 1) + spot.name;
  std::string detail;
  if (spot.name != picture.name) detail = "already there as " + Printable(spot.name);
  if (spot.byContent) {
    detail += std::string(detail.empty() ? "already there" : "") + " (the same bytes";
    if (options_.timeShift != 0 && picture.clockSet && !options_.dryRun &&
        SetFileTime(outcome->path, picture.localTime) == 0)
      detail += "; its file time set to the corrected clock";
    detail += ")";
  }
  outcome->detail = detail;
  backupExisting(picture, outcome);
  // Placed by an earlier run, which may have been stopped before its row
  // went in, or could not make its backup copy: recorded once both copies are there.
  if (hooks_.found && outcome->backupError.empty()) hooks_.found(picture, outcome->path);
}

bool GetRun::knownCopyIn(const PictureInfo& picture, const std::string& folder,
                         PictureOutcome* outcome) {
  for (const KnownCopy& copy : copies_) {
    const size_t slash = copy.path.rfind('/');
    if (slash == std::string::npos || copy.path.substr(0, slash) != folder) continue;
    const std::string name = copy.path.substr(slash + 1);
    if (taken_[folder].count(FoldCase(name)) != 0) continue;
    bool byContent = false;
    int error = 0;
    if (holds(copy.path, picture, &byContent, &error) != Spot::kSame) continue;
    taken_[folder].insert(FoldCase(name));
    Spot spot;
    spot.kind = Spot::kSame;
    spot.name = name;
    spot.byContent = byContent;
    outcome->path = copy.path;
    foundThere(picture, spot, outcome);
    return true;
  }
  return false;
}

std::string GetRun::expectedHash(const PictureInfo& picture) const {
  if (stagedIndex_ == picture.index && !stagedHash_.empty()) return stagedHash_;
  for (const KnownCopy& copy : copies_)
    if (!copy.sha256.empty()) return copy.sha256;
  return "";
}

Spot::Kind GetRun::holds(const std::string& path, const PictureInfo& picture, bool* byContent,
                         int* error) {
  *byContent = false;
  *error = 0;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    *error = errno;
    return errno == ENOENT ? Spot::kFree : Spot::kNone;
  }
  if (SamePicture(st, picture)) return Spot::kSame;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != picture.size) return Spot::kNone;
  const std::string expected = expectedHash(picture);
  if (expected.empty()) return Spot::kMaybe;
  std::string why;
  if (Sha256OfFile(path, &why) != expected) return Spot::kNone;
  *byContent = true;
  return Spot::kSame;
}

bool GetRun::followersFit(const std::string& folder, const std::string& name, bool mayReplace,
                          std::string* blocked) {
  const std::set<std::string>& taken = taken_[folder];
  for (const PictureInfo* follower : followers_) {
    const std::string own = FollowingName(name, SafeFileName(follower->name));
    struct stat st;
    bool fits = taken.count(FoldCase(own)) == 0;
    // What only its bytes can tell, and what cannot be looked at, the
    // follower's own search settles.
    if (fits && lstat((folder + "/" + own).c_str(), &st) == 0)
      fits = SamePicture(st, *follower) ||
             (S_ISREG(st.st_mode) &&
              (mayReplace || static_cast<uint64_t>(st.st_size) == follower->size));
    if (!fits) {
      *blocked = own;
      return false;
    }
  }
  return true;
}

bool GetRun::templateName(const PictureInfo& picture, const std::string& folder, std::string* name,
                          std::string* why) {
  const bool numbered = HasSeq(options_.nameTemplate);
  const int seq = numbered ? nextSeq(folder) : 0;
  if (!NameFromTemplate(options_.nameTemplate, picture, {model_, seq}, name, why)) return false;
  if (numbered) seq_ = seq;
  return true;
}

// After the highest number the folder holds for the template (read once per
// folder), and after the run's last one; from --seq-start N when given.
int GetRun::nextSeq(const std::string& folder) {
  if (options_.seqStart > 0) return seq_ == 0 ? options_.seqStart : seq_ + 1;
  auto [found, fresh] = highestSeq_.try_emplace(folder, 0);
  if (fresh) found->second = HighestSeq(options_.nameTemplate, FolderNames(folder));
  return std::max(seq_, found->second) + 1;
}

// The picture's name on disk: the camera's name made safe, unique in this run
// even on a file system that ignores case. Where a file is already there
// under it and is not this picture (another camera's IMG_0001.JPG, a file
// counter that was reset, a folder, a symbolic link, whatever it is), the
// next free NAME~N.EXT; a file that is this picture ends the search. A file
// of the picture's size whose time differs is this picture when its bytes
// are the picture's (the history's hash, or the download's): kMaybe when
// neither is known yet. A picture with followers takes a name under which
// theirs are free too.
Spot GetRun::findSpot(const PictureInfo& picture, const std::string& folder,
                      const std::string& base, bool mayReplace) {
  std::set<std::string>& taken = taken_[folder];
  Spot spot;
  spot.base = base;
  for (int n = 1; n <= kMaxVariants; ++n) {
    std::string name = n == 1 ? base : NumberedName(base, n);
    if (taken.count(FoldCase(name)) != 0) continue;
    spot.name = name;
    bool byContent = false;
    int error = 0;
    Spot::Kind kind = holds(folder + "/" + name, picture, &byContent, &error);
    if (kind == Spot::kNone && error != 0) {
      spot.error = error;
      return spot;
    }
    if (kind == Spot::kMaybe) {
      // Decided once the bytes are known; the name is not taken meanwhile.
      spot.kind = Spot::kMaybe;
      return spot;
    }
    // --overwrite: a regular file of another picture goes once the new copy is complete.
    struct stat st;
    if (kind == Spot::kNone && mayReplace && lstat((folder + "/" + name).c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      kind = Spot::kReplace;
    std::string blocked;
    if (kind == Spot::kNone ||
        (kind != Spot::kSame && !followersFit(folder, name, mayReplace, &blocked))) {
      if (spot.passed.empty()) spot.passed = blocked.empty() ? name : blocked;
      continue;
    }
    spot.kind = kind;
    spot.byContent = byContent;
    taken.insert(FoldCase(name));
    return spot;
  }
  spot.name = base;
  spot.kind = Spot::kNone;
  return spot;
}

void GetRun::verifyThere(const PictureInfo& picture, const std::string& folder,
                         PictureOutcome* outcome, Progress& progress) {
  if (!options_.deleteAfter || outcome->result != PictureOutcome::kSkippedSame) return;
  if (options_.dryRun) {
    outcome->verifiedThere = true;  // read back first, were it done
    return;
  }
  std::string expected = expectedHash(picture);
  if (expected.empty()) {
    // The camera's bytes: downloaded into the staging folder, hashed, dropped.
    PictureOutcome scratch = *outcome;
    std::string staged;
    const bool got = download(picture, folder, &staged, &scratch, progress);
    if (!staged.empty()) unlink(staged.c_str());
    if (staging_) InterruptGuard::SetStaging("", staging_->Path());
    if (!got) {
      outcome->backupError.clear();
      keptOnCamera(outcome, "its bytes could not be read from the camera to compare (" +
                                scratch.detail + ")");
      return;
    }
    expected = stagedHash_;
  }
  std::string error;
  const std::string onDisk = DiskSha256(outcome->path, &error);
  if (onDisk.empty()) {
    keptOnCamera(outcome, "the copy there could not be read back: " + Printable(error));
  } else if (onDisk != expected) {
    keptOnCamera(outcome, "the copy there read back differs from the picture's bytes");
  } else {
    outcome->sha256 = onDisk;
    outcome->verifiedThere = true;
  }
}

void GetRun::verifyKnownCopy(PictureOutcome* outcome) {
  for (const KnownCopy& copy : copies_) {
    if (FileSize(copy.path) != static_cast<long long>(outcome->picture.size)) continue;
    if (options_.dryRun) {
      outcome->path = copy.path;
      outcome->verifiedThere = true;
      return;
    }
    std::string error;
    if (DiskSha256(copy.path, &error) != copy.sha256 || copy.sha256.empty()) continue;
    outcome->path = copy.path;
    outcome->sha256 = copy.sha256;
    outcome->verifiedThere = true;
    return;
  }
  keptOnCamera(outcome, copies_.empty() ? "the download history keeps no copy of it"
                                        : "no copy from before reads back whole from the disk");
}

void GetRun::keptOnCamera(PictureOutcome* outcome, const std::string& why) {
  outcome->detail +=
      (outcome->detail.empty() ? "" : "; ") + std::string("kept on the camera: ") + why;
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

void GetRun::place(const PictureInfo& picture, const std::string& folder, const std::string& staged,
                   Spot spot, PictureOutcome* outcome) {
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
  *why =
      "backup: the " + Printable(target.substr(target.rfind('/') + 1)) + " there is another file";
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
    outcome->backupError =
        "backup: cannot read " + Printable(outcome->path) + ": " + Printable(error);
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
    outcome->detail =
        "the copy read back from the disk differs from what the camera sent "
        "(SHA-256 " +
        onDisk + ", not " + stagedHash_ + "); it was removed";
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
  // The bytes are hashed as they are staged (or as the kept copy is moved in).
  hasher_.Begin(*staged);
  const bool copied = hooks_.fromCopy && hooks_.fromCopy(picture, *staged);
  const int32_t status = copied ? 0 : session_.DownloadInto(folder, staging.Name());
  std::string hashError;
  const std::string hash = hasher_.End(&hashError);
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
    outcome->detail =
        "the camera sent " + std::to_string(got) + " bytes of " + std::to_string(picture.size);
    return false;
  }
  if (picture.clockSet) SetFileTime(*staged, picture.localTime);
  // The hash of the bytes as they were staged: the history's row and
  // --verify's read-back take it, and what only the bytes tell is decided by it.
  stagedHash_ = hash;
  stagedIndex_ = stagedHash_.empty() ? -1 : picture.index;
  if (stagedHash_.empty()) {
    outcome->detail = "cannot read the staged copy: " + Printable(hashError);
    return false;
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
  // Two folders of the camera may hold the same name: each line says which.
  std::string line = ShownPath(p);
  const char* event = "failed";
  switch (outcome.result) {
    case PictureOutcome::kPlaced:
      ++sum_.placed;
      sum_.bytes += p.size;
      event = options_.dryRun ? "would_place" : "placed";
      line += (options_.dryRun ? "  would be placed: " : "  ") + std::to_string(p.size) +
              " bytes -> " + Printable(outcome.path);
      if (outcome.path.substr(outcome.path.rfind('/') + 1) != intended_) ++sum_.renamed;
      break;
    case PictureOutcome::kSkippedSame:
    case PictureOutcome::kSkippedByCaller:
      ++sum_.skipped;
      if (outcome.result == PictureOutcome::kSkippedByCaller) ++sum_.before;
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
  if (!outcome.sha256.empty()) ++sum_.readBack;
  if (outcome.result == PictureOutcome::kPlaced && !outcome.detail.empty())
    line += " (" + outcome.detail + ")";
  if (outcome.result == PictureOutcome::kPlaced && !outcome.sha256.empty()) line += " (verified)";
  if (outcome.verifiedThere && !options_.dryRun) line += " (its copy verified)";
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
  if (outcome.result == PictureOutcome::kSkippedByCaller) json["downloaded_before"] = true;
  if (!outcome.backup.empty()) json["backup"] = outcome.backup;
  if (outcome.backupRestored && outcome.result == PictureOutcome::kSkippedSame)
    json["backup_restored"] = true;
  if (!outcome.backupError.empty()) {
    json["backup_error"] = outcome.backupError;
    ++sum_.backupFailed;
  }
  out_.Event(json);
  // Pictures the history knows come back on every import: the summary counts
  // them, --verbose names them (and so does a line that says more).
  const bool known = outcome.result == PictureOutcome::kSkippedByCaller && !out_.Verbose() &&
                     outcome.detail == hooks_.skipWhy;
  if (!out_.Json() && !outcome.backupError.empty())
    progress.Error(ShownPath(p) + "  " + outcome.backupError +
                   (options_.dryRun ? "" : " (the camera keeps the picture)"));
  if (!out_.Json() && !known && (outcome.result != PictureOutcome::kPlaced || !out_.Quiet())) {
    // A picture that failed makes the run end with status 1: it is an error,
    // shown also with --quiet.
    if (outcome.result == PictureOutcome::kFailed) {
      progress.Error(line);
    } else {
      progress.Line(line);
    }
  }
  sum_.outcomes.push_back(std::move(outcome));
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

// The summary's words for what was checked on disk: "each copy verified"
// only when every copy the run leaves on disk was read back.
std::string GetRun::checkedWords() const {
  if (!verify_) return "";
  int copies = 0;
  for (const PictureOutcome& o : sum_.outcomes)
    copies += o.result == PictureOutcome::kPlaced || o.result == PictureOutcome::kSkippedSame ||
              o.verifiedThere;
  if (sum_.readBack == 0)
    return copies > 0 ? ", no copy read back (the files were there already)"
                      : ", no copy read back";
  if (sum_.readBack >= copies) return ", each copy verified on disk";
  return ", " + std::to_string(sum_.readBack) + " of " + std::to_string(copies) +
         " copies read back and verified on disk (the others were there already)";
}

int GetRun::finish() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // The reason that stopped the run, unless the picture it stopped at said it.
  if (stop_.status != kExitOk &&
      (sum_.outcomes.empty() || sum_.outcomes.back().detail != stop_.why || out_.Json()))
    out_.ReportError(stop_.why);
  if (out_.Json()) {
    nlohmann::json json = {
        {"event", "summary"},      {"placed", sum_.placed},           {"skipped", sum_.skipped},
        {"renamed", sum_.renamed}, {"failed", sum_.failed},           {"deleted", sum_.deleted},
        {"bytes", sum_.bytes},     {"interrupted", sum_.interrupted}, {"seconds", seconds}};
    json["dry_run"] = options_.dryRun;
    json["clock_unset"] = sum_.unsetClock;
    json["backup_failed"] = sum_.backupFailed;
    json["backup_restored"] = sum_.backupRestored;
    json["left_out"] = session_.ListingSkipped();
    json["not_tried"] = sum_.notTried;
    json["downloaded_before"] = sum_.before;
    json["verified"] = sum_.readBack;
    json["deleted_already_there"] = sum_.deletedThere;
    out_.Event(json);
  } else {
    char line[256];
    if (options_.dryRun) {
      std::snprintf(line, sizeof line, "Dry run: %d would be downloaded (%" PRIu64 " bytes)",
                    sum_.placed, sum_.bytes);
    } else {
      std::snprintf(line, sizeof line, "%d downloaded (%" PRIu64 " bytes in %.1f s)", sum_.placed,
                    sum_.bytes, seconds);
    }
    std::string text = line;
    // Passed over by the caller: by the download history (--new), or for its own reason.
    if (sum_.before > 0)
      text += ", " + std::to_string(sum_.before) +
              (hooks_.skipWhy == "already downloaded" ? " downloaded before"
                                                      : " passed over (" + hooks_.skipWhy + ")");
    text += ", " + std::to_string(sum_.skipped - sum_.before) + " skipped, " +
            std::to_string(sum_.failed) + " failed";
    // Downloaded under another name than their own, because a file that is
    // another picture has it (each is named on its line).
    if (sum_.renamed > 0) text += ", " + std::to_string(sum_.renamed) + " under a new name";
    if (options_.deleteAfter) {
      text += ", " + std::to_string(sum_.deleted) +
              (options_.dryRun ? " would be deleted on the camera" : " deleted on the camera");
      if (sum_.deletedThere > 0)
        text += " (" + std::to_string(sum_.deletedThere) +
                (sum_.deletedThere == 1 ? " was" : " were") + " on disk already)";
    }
    if (!options_.dryRun) text += checkedWords();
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
    out_.Report(text + ".");
    // Each failure said why on its own line as it came: here the names.
    for (const PictureOutcome& o : sum_.outcomes)
      if (o.result == PictureOutcome::kFailed)
        out_.Report("  not downloaded: " + ShownPath(o.picture));
    if (!sum_.notTried.empty()) {
      std::string names;
      for (const std::string& name : sum_.notTried) names += (names.empty() ? "" : ", ") + name;
      out_.Report("  not tried (" + std::to_string(sum_.notTried.size()) + "): " + names);
    }
  }
  // Pictures the listing left out were not downloaded either.
  if (session_.ListingSkipped() > 0) out_.ReportError(session_.ListingSkippedNote());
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

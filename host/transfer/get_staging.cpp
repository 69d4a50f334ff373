// Staging and the download step of `zirn get`: a picture settled under its
// name (found there already, or fetched and placed), its download into the
// destination's staging folder and the checks of what came, its move into
// place (and its backup copy's beside it), and the hooks told of it.
#include "host/transfer/get_run.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "host/files/files.h"
#include "host/session/exit_codes.h"
#include "host/term/safe_text.h"
#include "host/transfer/free_name.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/placement.h"

namespace zirn::host {

void GetRun::dropStaging() {
  InterruptGuard::Change change;
  staging_.reset();
  InterruptGuard::SetStaging("", "");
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
    if (download(picture, folder, &staged, outcome, progress) && awaitStagedHash(outcome)) {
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
  if (hooks_.hashed && stagedIndex_ == picture.index && stagedDigest_.Valid())
    hooks_.hashed(outcome.path, stagedDigest_);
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
  stagedIndex_ = -1;
  stagedHash_.clear();
  stagedDigest_ = hashes_.Begin(*staged);
  const bool copied = hooks_.fromCopy && hooks_.fromCopy(picture, *staged);
  const int32_t status = copied ? 0 : session_.DownloadInto(folder, staging.Name());
  progress.EndFile();
  long long got = FileSize(*staged);
  // Whole: the rest of its hash is taken beside the run from here on.
  std::string hashError;
  const bool whole = status == 0 && got == static_cast<long long>(picture.size);
  if (!whole) hashes_.Drop();
  const bool hashing = whole && hashes_.End(&hashError);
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
  // The history's row takes the hash when it comes; what only the bytes tell
  // (--verify's read-back, a file there of the same size) waits for it.
  if (!hashing) {
    outcome->detail = "cannot read the staged copy: " + Printable(hashError);
    return false;
  }
  stagedIndex_ = picture.index;
  if (int e = options_.deleteAfter ? SyncPath(*staged) : 0; e != 0) {
    stop_ = {kExitIo, "cannot write " + Printable(outcome->path) + ": " + std::strerror(e)};
    outcome->detail = stop_.why;
    return false;
  }
  // A copy read back is compared with the staged bytes' hash: known before it is placed.
  return !verify_ || awaitStagedHash(outcome);
}

bool GetRun::awaitStagedHash(PictureOutcome* outcome) {
  std::string error;
  stagedHash_ = stagedDigest_.Wait(&error);
  if (!stagedHash_.empty()) return true;
  stagedIndex_ = -1;
  outcome->detail = "cannot read the staged copy: " + Printable(error);
  return false;
}

}  // namespace zirn::host

// The backup copy of `zirn get` (--backup): the folder that mirrors a
// destination folder, what the backup holds under the name, the copy into
// the backup's staging folder and its move into place, and the second copy
// made from a first one already in place.
#include "host/transfer/get_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "host/files/files.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/placement.h"
#include "host/transfer/verify.h"

namespace zirn::host {

void GetRun::dropBackupStaging() {
  InterruptGuard::Change change;
  backupStaging_.reset();
  InterruptGuard::SetBackupStaging("", "");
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
  if (int e = makeFolder(backupFolder); e != 0) {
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

}  // namespace zirn::host

// Verification in `zirn get`: the copy placed now read back and compared
// with what was staged (--verify), and for --delete-after the copy found on
// disk already, or the history's, read back before the camera may lose the
// picture; what keeps a picture on the camera.
#include "host/transfer/get_run.h"

#include <unistd.h>

#include <string>

#include "host/files/files.h"
#include "host/term/safe_text.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/verify.h"

namespace zirn::host {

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

// The copy in place read back from the disk and compared with what was
// staged. A copy that differs is removed (the camera keeps the picture, and a
// later run does not take it for this picture); false then, the outcome failed.
bool GetRun::verifyCopy(const std::string& placed, std::string* hash, PictureOutcome* outcome) {
  std::string error;
  const std::string onDisk = ReadBackSha256(placed, &error);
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

}  // namespace zirn::host

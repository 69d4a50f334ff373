// The report of a `zirn get` run: each picture's line and JSON event as it
// is handled (record), the counts, and the summary at the end in text or
// JSON, with the run's exit status.
#include "host/transfer/get_run.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "host/session/exit_codes.h"
#include "host/session/listing_view.h"
#include "host/term/safe_text.h"
#include "host/transfer/interrupt.h"
#include "host/transfer/item_choice.h"

namespace zirn::host {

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
  if (!outcome.backupError.empty()) ++sum_.backupFailed;
  // The event is made only for --json, the one output that shows it.
  if (out_.Json()) {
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
    if (!outcome.backupError.empty()) json["backup_error"] = outcome.backupError;
    out_.Event(json);
  }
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

}  // namespace zirn::host

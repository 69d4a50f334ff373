// The run behind RunGet (see get_pipeline.h), private to host/transfer/:
// the GetRun class and the Spot it finds for a picture. Its methods are
// defined by job: the run's order in get_pipeline.cpp, names and spots in
// get_names.cpp, staging, the download and the placing in get_staging.cpp,
// the backup copy in get_backup.cpp, the read-backs in get_verify.cpp, the
// run's report in get_report.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/session/exit_codes.h"
#include "host/session/picture_info.h"
#include "host/session/session.h"
#include "host/term/output.h"
#include "host/term/progress.h"
#include "host/transfer/get_pipeline.h"
#include "host/transfer/placement.h"
#include "host/transfer/staged_hash.h"

namespace zirn::host {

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
  // when it is staged (waited for), else the history's; "" when neither knows.
  std::string expectedHash(const PictureInfo& picture);
  // Waits for the SHA-256 of the file staged last: false (the outcome
  // failed, saying why) when it could not be read back.
  bool awaitStagedHash(PictureOutcome* outcome);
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
  // Makes the folder (and those above it): 0 or errno.
  int makeFolder(const std::string& folder);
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
  // Folders made (or found) in this run: one stat tells they are still there.
  std::set<std::string> made_;
  std::unique_ptr<StagingFolder> staging_;  // in the folder stagingFor_
  std::string stagingFor_;
  // By table index: the pictures as the camera read its clock, before
  // --time-shift or the download date corrected it.
  std::map<int32_t, PictureInfo> readings_;
  bool verify_ = false;        // --verify, or --delete-after, which needs it
  int seq_ = 0;                // the {seq} of the last picture named
  std::string model_;          // for {model}
  StagedHashes hashes_;        // the staged files' SHA-256s, taken beside the run
  StagedDigest stagedDigest_;  // the SHA-256 of the file staged last, as it comes
  std::string stagedHash_;     // that one once waited for (awaitStagedHash), or ""
  int32_t stagedIndex_ = -1;   // the table index of the picture staged last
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

}  // namespace zirn::host

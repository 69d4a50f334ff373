// The download pipeline behind `zirn get`, for every command that fetches
// pictures (`get`, and those that build on it: history, watch).
//
// The selection is taken as whole items (see sidecars.h): a picture with its
// THM and its sound memo, which come right after it and go beside it under
// its final name.
//
// For each selected file: the destination folder (with --folders, a
// subfolder named from the picture's date), a name on disk that is safe and
// unique in this run (the template's, its {seq} after the highest the folder
// holds; a copy the history knows in that folder that still holds the
// picture, or a file under the name that is this picture: skipped; one that
// is another picture, or no regular file at all: the next free NAME~N.EXT,
// one under which the picture's followers fit too), the thumbnail first for
// a JPEG (so the file's attributes carry its real width, height and flash),
// the download into a staging folder inside the destination, the check that
// the file has the listed size, the SHA-256 of the staged bytes, the file
// time from the camera's clock, and the move into place with a rename that
// never replaces (with --overwrite: replaces only once the new copy is
// complete). A file under the name of the listed size whose time differs is
// compared by its bytes (the history's hash, else the staged download's)
// before anything is decided. With --delete-after, once every file is
// handled and the run was not interrupted, the files placed in this run
// (written to disk with fsync of file and folder) and those found safely on
// disk already (their copy read back now and matched) are deleted on the
// camera; a stop signal during the deletions stops them after the one under
// way.
//
// A stop signal (Ctrl-C, SIGTERM, SIGHUP; see interrupt.h) finishes the file
// under way and ends the run with 128 + its number. The first visit of a run
// to a folder removes the staging folders that runs which are gone left there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/session/picture_info.h"
#include "host/transfer/staged_hash.h"

namespace zirn::host {

class Session;

struct GetOptions {
  std::vector<std::string> selection;  // "1-5,7", names, patterns; empty: every picture
  std::vector<PictureKind> kinds;      // only files of these kinds (--kinds); empty: every kind
  std::string outputDir;               // empty: the user's pictures folder
  std::string folders;                 // strftime pattern for subfolders ("%Y/%Y-%m-%d"), or ""
  bool overwrite = false;              // replace an existing file that is another picture
  bool deleteAfter = false;            // delete on the camera what this run placed
  bool onlyNew = false;                // only pictures the download history does not know
  bool dryRun = false;                 // show what would be done; write, delete and record nothing
  bool verify = false;                 // read each placed copy back and compare its SHA-256
  std::string nameTemplate;            // file names from a template (see name_template.h), or ""
  std::string backupDir;               // a second destination for every picture, or ""
  int timeShift = 0;                   // seconds added to the camera's clock (--time-shift)
  int seqStart = 0;        // the first {seq} (--seq-start); 0: after the folder's highest
  bool spaceCheck = true;  // refuse a run the disks cannot take (see space_check.h)
};

struct KnownCopy {
  std::string path;    // where it was saved
  std::string sha256;  // lower-case hex of its bytes
};

struct GetHooks {
  // true: do not fetch this picture (for instance, already downloaded earlier).
  std::function<bool(const PictureInfo&)> skip;
  // Why skip passes pictures over, as their outcome's detail says it
  // ("already downloaded", "the card changed").
  std::string skipWhy;
  // Called once the file is complete, verified and renamed into place.
  std::function<void(const PictureInfo&, const std::string& finalPath)> placed;
  // Called instead of placed for a file in place whose second copy
  // (--backup) could not be made: it is not recorded as downloaded, so that
  // the next run with the backup makes the copy from this one.
  std::function<void(const PictureInfo&, const std::string& finalPath)> placedUnrecorded;
  // Called for a picture found already in its place and whole (the same
  // picture: its size, and its file time the camera's clock reading).
  std::function<void(const PictureInfo&, const std::string& path)> found;
  // Called before placed: the SHA-256 of the file's bytes, taken as they
  // were staged (with --verify the copy in place was read back and matched
  // it). It comes as the run's hashing thread gets through the file: waiting
  // for it is the hook's (its Wait gives "" when the bytes could not be read).
  std::function<void(const std::string& finalPath, const StagedDigest& sha256)> hashed;
  // The copies of the picture (the camera's reading) that an earlier
  // download made, as the download history knows them: a file of the listed
  // size whose time differs is compared with their SHA-256, and a copy
  // verified on disk lets --delete-after delete a picture not fetched again.
  std::function<std::vector<KnownCopy>(const PictureInfo&)> copies;
  // Called once the last picture of the run is handled (also after Ctrl-C),
  // before any deletion on the camera.
  std::function<void()> finished;
  // After finished: 0, or the exit status of what the hooks could not do
  // (their error shown), such as rows the download history could not take.
  std::function<int()> recordStatus;
  // true: stop before the next picture, as after a first Ctrl-C (the file
  // under way is finished).
  std::function<bool()> stop;
  // A picture's download starts (after the checks that may skip it).
  std::function<void(const PictureInfo&)> starting;
  // A whole copy of the picture already on this machine (the page's larger
  // view keeps one), moved to stagedPath with its attributes: true when it
  // was, and the camera is not read for it. Called after the picture was
  // selected and its thumbnail scanned, as a download would be.
  std::function<bool(const PictureInfo&, const std::string& stagedPath)> fromCopy;
  // Bytes of the file under way received so far (called on the progress
  // looper's thread, as the camera sends its chunks).
  std::function<void(uint64_t)> fileBytes;
};

struct PictureOutcome {
  PictureInfo picture;
  // In a dry run kPlaced is what would be placed.
  // kSkippedSame: this picture was there already; kSkippedByCaller: the
  // hooks' skip passed it over (detail: their skipWhy).
  enum Result { kPlaced, kSkippedSame, kSkippedByCaller, kFailed } result = kFailed;
  std::string path;             // where it is (or would be) on disk
  std::string detail;           // why it failed, or what was noted (a renamed name, ...)
  std::string sha256;           // with --verify: the hash the copy on disk was read back with
  std::string backup;           // with --backup: where its second copy is (or would be)
  std::string backupError;      // why the second copy is not in place, or ""
  bool backupRestored = false;  // its second copy was made from the first, already in place
  // --delete-after on a picture not fetched now (already in place, or
  // downloaded before): its copy at path was read back and matched.
  bool verifiedThere = false;
};

struct Summary {
  std::vector<PictureOutcome> outcomes;  // in the order handled
  int placed = 0, skipped = 0, failed = 0, deleted = 0, deleteFailed = 0;
  int renamed = 0;     // placed under NAME~N.EXT: another file had the name
  uint64_t bytes = 0;  // bytes placed
  bool interrupted = false;
  int unsetClock = 0;                 // pictures filed by the download date (clock never set)
  int backupFailed = 0;               // placed, but their second copy is not
  int backupRestored = 0;             // second copies made from first ones already in place
  std::vector<std::string> notTried;  // the files a stop left untried, in order
  std::string refused;                // why the run did not start (not enough room), or ""
  int before = 0;                     // skipped: downloaded before (--new)
  int readBack = 0;                   // copies read back from the disk and matched
  int deletedThere = 0;               // of deleted: pictures not fetched now whose copy verified
};

// Whether a run with these options can start, asking nothing of the camera:
// the destination is -o DIR or a pictures folder that can be named (HOME, or
// XDG_CONFIG_HOME's user-dirs.dirs). 0, or kExitUsage after the error was shown.
int CheckGetOptions(Session& session, const GetOptions& options);

// Runs the download on an open session (the camera open, the listing read by
// RunGet itself). Returns the exit status: 0, 1 when some pictures failed,
// 128 + N after signal N (130 after Ctrl-C), or the sysexits code of what
// stopped the run. summary may be null.
int RunGet(Session& session, const GetOptions& options, const GetHooks& hooks, Summary* summary);

}  // namespace zirn::host

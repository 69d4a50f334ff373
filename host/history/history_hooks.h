// The download history in a get run: every picture placed is recorded (after
// it is on disk), and so is a picture found already in its place, whole (a run
// stopped before its rows went in placed it); with --new the pictures already
// in the history are not fetched. `get` and `watch` both work through it.
//
// The rows are written beside the download, on a thread of its own: it takes
// each file's SHA-256 from the run (hashed from the staged bytes beside the
// download, and waited for here; a file found in place without one is
// hashed there), and once a second brings the files to the disk (syncfs) and
// then commits their rows, so the camera never waits for the disk and no row
// is ever committed before its file is on disk.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/transfer/get_pipeline.h"
#include "host/history/history.h"
#include "host/session/exit_codes.h"

namespace zirn::host {

class Session;

class GetHistory {
 public:
  GetHistory() = default;
  ~GetHistory();  // records what is still waiting
  GetHistory(const GetHistory&) = delete;
  GetHistory& operator=(const GetHistory&) = delete;

  // Opens the history (one that is not there is made with its first row).
  // With onlyNew a history that cannot be used stops the run (the status
  // after the error was shown); without it, the run goes on unrecorded after
  // a warning, and ends with kExitHistory when it placed anything. 0 when
  // the run may go on.
  // A dry run (dryRun) only looks pictures up, in a history that exists:
  // nothing is created or written.
  int Open(Session& session, bool onlyNew, bool dryRun = false);

  // The hooks for RunGet. session must outlive them.
  GetHooks Hooks(Session& session);

  // Records what is still waiting and shows what could not be recorded (the
  // hooks' finished does it at the end of a run): 0, or kExitHistory when
  // some rows of the run since Hooks could not be written.
  int Flush(Session& session);

  // The files placed by the run, in order (for watch's --exec).
  const std::vector<std::string>& Placed() const { return placed_; }
  void ClearPlaced() { placed_.clear(); }

 private:
  // A file in place whose row is still to come.
  struct Pending {
    HistoryEntry entry;
    std::string path;     // as the run gave it
    StagedDigest staged;  // what the run hashes it with, as it comes; none: worked out then
  };
  void queue(const PictureIdentity& picture, const std::string& path, const std::string& taken);
  void flusherLoop();
  // Hashes what was queued; records what is hashed when it is due (or all is asked).
  void work(bool all);
  void commit();

  // The run's look-ups: the history as it is, once there is one.
  History* lookups();
  bool openWriter(std::string* error);

  std::string path_;
  std::unique_ptr<History> history_;  // the run's look-ups
  std::unique_ptr<History> writer_;   // the flusher's rows, opened with the first
  bool recording_ = false;  // rows are written (the history is there, or made with the first)
  bool onlyNew_ = false;
  bool unusable_ = false;  // the history could not be opened: nothing is recorded
  bool dryRun_ = false;
  bool madeByRun_ = false;              // no history was there when the run began
  std::atomic<bool> committed_{false};  // the flusher committed rows of this run
  // The SHA-256 of each placed file, by its path, as the run takes it from
  // the staged bytes: its row keeps that one (the flusher waits for it), so
  // nothing is read back for it. The run's thread's.
  std::map<std::string, StagedDigest> hashedBytes_;
  std::vector<std::string> placed_;

  std::thread flusher_;
  std::mutex mutex_;
  std::condition_variable wake_, drained_;
  // Under mutex_:
  std::vector<Pending> queue_;
  bool drain_ = false, quit_ = false;
  std::vector<std::string> errors_, notes_;  // for the run's thread to show
  int unrecorded_ = 0;
  // The flusher's own (the run's thread when there is no flusher):
  std::vector<HistoryEntry> hashed_;
  std::chrono::steady_clock::time_point lastCommit_;
};

}  // namespace zirn::host

// The download history in a get run: every picture placed is recorded (after
// it is on disk), and with --new the pictures already in the history are not
// fetched. `get` and `watch` both work through it.
#pragma once

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/transfer/get_pipeline.h"
#include "host/history/history.h"

namespace zirn::host {

class Session;

// A history that cannot be used (not a database, a newer layout): EX_DATAERR.
constexpr int kExitHistory = 65;

class GetHistory {
 public:
  // Opens the history. With onlyNew a history that cannot be used stops the
  // run (the status after the error was shown); without it, the run goes on
  // unrecorded after a warning. 0 when the run may go on.
  // A dry run (dryRun) only looks pictures up, in a history that exists:
  // nothing is created or written.
  int Open(Session& session, bool onlyNew, bool dryRun = false);

  // The hooks for RunGet. session must outlive them.
  GetHooks Hooks(Session& session);

  // Records what is still waiting (the hooks' finished does it at the end of
  // a run).
  void Flush(Session& session);

  // The files placed by the run, in order (for watch's --exec).
  const std::vector<std::string>& Placed() const { return placed_; }
  void ClearPlaced() { placed_.clear(); }

 private:
  void queue(Session& session, const PictureIdentity& picture, const std::string& path,
             const std::string& taken);

  std::unique_ptr<History> history_;
  // A placed picture not yet recorded; its SHA-256 (and the error of reading
  // it) is worked out beside the next downloads.
  struct Pending {
    HistoryEntry entry;
    std::future<std::pair<std::string, std::string>> sha256;
  };
  std::vector<Pending> pending_;
  // When rows last went in.
  std::chrono::steady_clock::time_point lastFlush_;
  bool onlyNew_ = false;
  bool dryRun_ = false;
  // The SHA-256 each verified copy was read back with (--verify), by its path:
  // its row keeps that one rather than a hash of its own.
  std::map<std::string, std::string> verified_;
  std::vector<std::string> placed_;
};

}  // namespace zirn::host

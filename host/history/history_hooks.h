// The download history in a get run: every picture placed is recorded (after
// it is on disk), and with --new the pictures already in the history are not
// fetched. `get` and `watch` both work through it.
#pragma once

#include <chrono>
#include <future>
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
  int Open(Session& session, bool onlyNew);

  // The hooks for RunGet. session must outlive them.
  GetHooks Hooks(Session& session);

  // Records what is still waiting (the hooks' finished does it at the end of
  // a run).
  void Flush(Session& session);

  // The files placed by the run, in order (for watch's --exec).
  const std::vector<std::string>& Placed() const { return placed_; }
  void ClearPlaced() { placed_.clear(); }

 private:
  void queue(Session& session, const PictureIdentity& picture, const std::string& path);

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
  std::vector<std::string> placed_;
};

}  // namespace zirn::host

// The download history in a get run: every picture placed is recorded (after
// it is on disk), and with --new the pictures already in the history are not
// fetched. `get` and `watch` both work through it.
#pragma once

#include <memory>
#include <string>

#include "host/get_command.h"
#include "host/history.h"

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

  // The files placed by the run, in order (for watch's --exec).
  const std::vector<std::string>& Placed() const { return placed_; }
  void ClearPlaced() { placed_.clear(); }

 private:
  bool record(Session& session, const PictureIdentity& picture, const std::string& path);

  std::unique_ptr<History> history_;
  bool onlyNew_ = false;
  std::vector<std::string> placed_;
};

}  // namespace zirn::host

// Stop signals during a run: Ctrl-C (SIGINT), SIGTERM (kill, a service
// manager, a logout) and SIGHUP (the terminal closed) are handled alike. The
// first finishes the file under way, lets the run record it and print its
// summary, and the run ends with 128 + the signal's number (130 for Ctrl-C);
// a second stops at once: it removes the files being staged and the staging
// folders (the destination's and the backup's) and exits with 128 + its number. The reader of our output going away
// (EPIPE: `zirn --json get | head -1`) stops the run as a first signal does,
// without a word (status 141, as SIGPIPE would give).
#pragma once

#include <string>

namespace zirn::host {

class InterruptGuard {
 public:
  // Installs the handlers; their notices go to userFd.
  explicit InterruptGuard(int userFd);
  ~InterruptGuard();  // puts the earlier ones back
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // A stop signal came, or our output was closed.
  static bool Requested();
  // The status a run stopped that way ends with: 128 + the first signal's
  // number (130 when none came at all).
  static int ExitStatus();
  // The staging folder a second signal removes, and the file in it under way
  // ("" between files); folder "" for none (a file written beside its place,
  // such as a thumbnail's PNG).
  static void SetStaging(const std::string& file, const std::string& folder);
  // The same for the backup's staging folder (--backup), removed beside the first.
  static void SetBackupStaging(const std::string& file, const std::string& folder);

  // While one lives, the staging state is being changed (a folder made and
  // registered, or removed): a second signal meanwhile takes effect when the
  // change is done, so it never leaves a folder it was not told of. Nests.
  class Change {
   public:
    Change();
    ~Change();
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;
  };
};

}  // namespace zirn::host

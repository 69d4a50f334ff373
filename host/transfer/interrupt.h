// Ctrl-C during a download: the first finishes the file under way and stops
// the run; the second removes the file being staged and exits at once (130).
#pragma once

#include <string>

namespace zirn::host {

class InterruptGuard {
 public:
  // Installs the SIGINT handler; its notice goes to userFd.
  explicit InterruptGuard(int userFd);
  ~InterruptGuard();  // puts the earlier one back
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // The first Ctrl-C came.
  static bool Requested();
  // The staging folder a second Ctrl-C removes, and the file in it under way
  // ("" between files); folder "" for none (a file written beside its place,
  // such as a thumbnail's PNG).
  static void SetStaging(const std::string& file, const std::string& folder);
};

}  // namespace zirn::host

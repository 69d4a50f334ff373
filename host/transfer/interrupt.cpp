#include "host/transfer/interrupt.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace zirn::host {
namespace {

volatile sig_atomic_t gPresses = 0;
int gUserFd = STDERR_FILENO;
// What the handler removes, written only while gStagingSet is 0.
char gStagingFile[PATH_MAX];
char gStagingFolder[PATH_MAX];
volatile sig_atomic_t gStagingSet = 0;
struct sigaction gPrevious;

void OnInterrupt(int) {
  gPresses = gPresses + 1;
  if (gPresses == 1) {
    // A file under way is finished first; with none (between files, or a
    // watch waiting for its camera) the run just ends.
    static const char kDuringFile[] =
        "\nzirn: stopping after this file (Ctrl-C again to stop at once)\n";
    static const char kBetweenFiles[] = "\nzirn: stopping\n";
    const bool duringFile = gStagingSet && gStagingFile[0] != '\0';
    ssize_t ignored = duringFile ? write(gUserFd, kDuringFile, sizeof kDuringFile - 1)
                                 : write(gUserFd, kBetweenFiles, sizeof kBetweenFiles - 1);
    (void)ignored;
    return;
  }
  static const char kAtOnce[] = "\nzirn: stopped at once; the file under way was not kept\n";
  static const char kStopped[] = "\nzirn: stopped at once\n";
  const bool duringFile = gStagingSet && gStagingFile[0] != '\0';
  if (gStagingSet) {
    if (duringFile) unlink(gStagingFile);
    if (gStagingFolder[0] != '\0') rmdir(gStagingFolder);
  }
  // On a terminal the line also moves the shell's prompt off the progress bars.
  ssize_t ignored = duringFile ? write(gUserFd, kAtOnce, sizeof kAtOnce - 1)
                               : write(gUserFd, kStopped, sizeof kStopped - 1);
  (void)ignored;
  _exit(130);
}

void Copy(char* to, const std::string& from) {
  size_t n = from.size() < PATH_MAX - 1 ? from.size() : PATH_MAX - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

InterruptGuard::InterruptGuard(int userFd) {
  gUserFd = userFd;
  gPresses = 0;
  gStagingSet = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &gPrevious);
}

InterruptGuard::~InterruptGuard() {
  sigaction(SIGINT, &gPrevious, nullptr);
  gStagingSet = 0;
}

bool InterruptGuard::Requested() { return gPresses > 0; }

void InterruptGuard::SetStaging(const std::string& file, const std::string& folder) {
  gStagingSet = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (folder.empty()) return;
  Copy(gStagingFile, file);
  Copy(gStagingFolder, folder);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  gStagingSet = 1;
}

}  // namespace zirn::host

#include "host/transfer/interrupt.h"

#include "host/term/progress.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zirn::host {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Everything here is read by the handlers, which may run on any thread.
std::atomic<int> gPresses{0};       // stop signals so far
std::atomic<int> gFirstSignal{0};   // the number of the first one
std::atomic<int> gOutputClosed{0};  // a write met EPIPE
int gUserFd = STDERR_FILENO;
// What a second signal removes. Written only inside a Change.
char gStagingFile[PATH_MAX];
char gStagingFolder[PATH_MAX];
char gBackupFile[PATH_MAX];
char gBackupFolder[PATH_MAX];
// Changes under way (on the run's thread), and the status a second signal
// asks for. A handler stores gStopNow before it reads gChanging; a change
// raises gChanging before it reads gStopNow: whichever comes second sees the
// other, so either the handler stops at once on a settled state or the change
// stops when it is done.
std::atomic<int> gChanging{0};
std::atomic<int> gStopNow{0};
std::atomic<int> gStopping{0};
int gGuards = 0;  // guards alive (a watch's, and the get's inside it)
struct sigaction gPrevious[3];
struct sigaction gPreviousPipe;

void Say(const char* text) {
  ssize_t ignored = write(gUserFd, text, std::strlen(text));
  (void)ignored;
}

[[noreturn]] void StopAtOnce() {
  // No handler interrupts the stop on this thread; a stop begun on another
  // thread is left to finish.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, nullptr);
  if (gStopping.exchange(1) != 0)
    for (;;) pause();
  const bool duringFile = gStagingFile[0] != '\0';
  if (duringFile) unlink(gStagingFile);
  if (gStagingFolder[0] != '\0') rmdir(gStagingFolder);
  if (gBackupFile[0] != '\0') unlink(gBackupFile);
  if (gBackupFolder[0] != '\0') rmdir(gBackupFolder);
  // On a terminal the line also moves the shell's prompt off the progress bars.
  const char* notice = duringFile ? "\nzirn: stopped at once; the file under way was not kept\n"
                                  : "\nzirn: stopped at once\n";
  if (Progress::TakeScreen()) {
    Say("\r\x1b[J");
    ++notice;  // its leading newline
  }
  Say(notice);
  _exit(gStopNow.load());
}

const char* FirstNotice(int signal, bool duringFile) {
  switch (signal) {
    case SIGTERM:
      return duringFile ? "\nzirn: terminate signal: stopping after this file (a second one stops "
                          "at once)\n"
                        : "\nzirn: terminate signal: stopping\n";
    case SIGHUP:
      return duringFile
                 ? "\nzirn: hang-up signal: stopping after this file (a second one stops at once)\n"
                 : "\nzirn: hang-up signal: stopping\n";
    default:
      return duringFile ? "\nzirn: stopping after this file (Ctrl-C again to stop at once)\n"
                        : "\nzirn: stopping\n";
  }
}

void OnStop(int signal) {
  const int saved = errno;
  if (gPresses.fetch_add(1) == 0) {
    gFirstSignal.store(signal);
    // A file under way is finished first; with none (between files, or a
    // watch waiting for its camera) the run just ends. Over progress bars the
    // notice takes their lines, cleared to the end of the screen (so that a
    // notice wider than the terminal leaves nothing of them), and they are
    // drawn again under it.
    const char* notice = FirstNotice(signal, gChanging.load() == 0 && gStagingFile[0] != '\0');
    if (Progress::TakeScreen()) {
      Say("\r\x1b[J");
      ++notice;  // its leading newline
    }
    Say(notice);
    errno = saved;
    return;
  }
  gStopNow.store(128 + signal);
  if (gChanging.load() == 0) StopAtOnce();
  errno = saved;
}

void OnPipe(int) { gOutputClosed.store(1); }

void Copy(char* to, const std::string& from) {
  size_t n = from.size() < PATH_MAX - 1 ? from.size() : PATH_MAX - 1;
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

}  // namespace

InterruptGuard::InterruptGuard(int userFd) {
  gUserFd = userFd;
  // A guard inside another keeps what came before it.
  if (gGuards++ == 0) {
    gPresses = 0;
    gFirstSignal = 0;
    gOutputClosed = 0;
    gStopNow = 0;
    gStagingFile[0] = gStagingFolder[0] = '\0';
    gBackupFile[0] = gBackupFolder[0] = '\0';
  } else {
    return;
  }
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal never interrupts the first's notice.
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
  struct sigaction pipe {};
  pipe.sa_handler = OnPipe;
  sigemptyset(&pipe.sa_mask);
  pipe.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &pipe, &gPreviousPipe);
}

InterruptGuard::~InterruptGuard() {
  SetStaging("", "");
  SetBackupStaging("", "");
  if (--gGuards > 0) return;
  for (size_t i = 0; i < 3; ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  sigaction(SIGPIPE, &gPreviousPipe, nullptr);
}

bool InterruptGuard::Requested() { return gPresses.load() > 0 || gOutputClosed.load() != 0; }

int InterruptGuard::ExitStatus() {
  const int first = gFirstSignal.load();
  if (first != 0) return 128 + first;
  return gOutputClosed.load() != 0 ? 128 + SIGPIPE : 128 + SIGINT;
}

void InterruptGuard::SetStaging(const std::string& file, const std::string& folder) {
  Change change;
  Copy(gStagingFile, file);
  Copy(gStagingFolder, folder);
}

void InterruptGuard::SetBackupStaging(const std::string& file, const std::string& folder) {
  Change change;
  Copy(gBackupFile, file);
  Copy(gBackupFolder, folder);
}

InterruptGuard::Change::Change() {
  if (gChanging.fetch_add(1) == 0 && gStopNow.load() != 0) StopAtOnce();
}

InterruptGuard::Change::~Change() {
  if (gChanging.fetch_sub(1) == 1 && gStopNow.load() != 0) StopAtOnce();
}

}  // namespace zirn::host

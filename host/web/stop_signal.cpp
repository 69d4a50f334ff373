#include "host/web/stop_signal.h"

#include <signal.h>

#include "host/transfer/interrupt.h"

namespace zirn::host::web {
namespace {

volatile sig_atomic_t gStop = 0;

void OnStop(int signal) {
  gStop = 1;
  // The next one is the signal's own: the process ends.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallStopSignals() {
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool StopRequested() { return gStop != 0 || InterruptGuard::Requested(); }

}  // namespace zirn::host::web

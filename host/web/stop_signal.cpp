#include "host/web/stop_signal.h"

#include <signal.h>

#include <atomic>

#include "host/transfer/interrupt.h"

namespace zirn::host::web {
namespace {

// Set by the handler on whichever thread takes the signal, read by the
// camera thread: an atomic (lock-free, so safe in a handler).
std::atomic<int> gStop{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStop(int signal) {
  gStop.store(1, std::memory_order_relaxed);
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

bool StopRequested() {
  return gStop.load(std::memory_order_relaxed) != 0 || InterruptGuard::Requested();
}

}  // namespace zirn::host::web

#include "platform/be/support.h"

#include <cerrno>
#include <ctime>

void snooze(bigtime_t microseconds) {
  if (microseconds <= 0) {
    return;
  }
  timespec left{};
  left.tv_sec = static_cast<time_t>(microseconds / 1000000);
  left.tv_nsec = static_cast<long>(microseconds % 1000000) * 1000;
  // A signal cuts the sleep short; sleep on for what is left.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

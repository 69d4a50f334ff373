// Points file descriptor 2 at /dev/null while a benchmark runs, so that the
// plug-in's diagnostics do not put the terminal's speed into the figures.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace zirn::bench {

// Points file descriptor 2 at /dev/null for its lifetime.
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int sink = open("/dev/null", O_WRONLY);
    if (sink >= 0) {
      dup2(sink, STDERR_FILENO);
      close(sink);
    }
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace zirn::bench

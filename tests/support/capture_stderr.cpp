/*
 * Points file descriptor 2 at a temporary file from Start to Stop, while saved_ keeps the real
 * standard error and also marks a running capture.
 */
#include "tests/support/capture_stderr.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace zirn::test {

StderrCapture::~StderrCapture() {
  if (saved_ >= 0) Stop();
}

void StderrCapture::Start() {
  if (saved_ >= 0) return;
  char name[] = "/tmp/zirn-stderr-XXXXXX";
  file_ = mkstemp(name);
  if (file_ < 0) return;
  // The open descriptor keeps the file usable, and nothing stays behind in /tmp.
  unlink(name);
  fflush(stderr);
  saved_ = dup(STDERR_FILENO);
  dup2(file_, STDERR_FILENO);
}

std::string StderrCapture::Peek() const {
  if (file_ < 0) return {};
  fflush(stderr);
  std::string text;
  char buffer[4096];
  off_t offset = 0;
  for (;;) {
    // pread leaves the file offset alone; descriptor 2 shares it, so moving it would misplace
    // later writes.
    ssize_t n = pread(file_, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

std::string StderrCapture::Stop() {
  if (saved_ < 0) return {};
  std::string text = Peek();
  dup2(saved_, STDERR_FILENO);
  close(saved_);
  close(file_);
  saved_ = -1;
  file_ = -1;
  return text;
}

}  // namespace zirn::test

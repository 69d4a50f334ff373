// Captures what the process writes to standard error (file descriptor 2, from any
// thread) between Start and Stop, so tests can compare diagnostics as text.
#pragma once

#include <string>

namespace zirn::test {

class StderrCapture {
 public:
  StderrCapture() = default;
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  void Start();
  // Ends the capture and gives everything written since Start.
  std::string Stop();
  // Everything written since Start so far; the capture goes on.
  std::string Peek() const;

 private:
  int saved_ = -1;
  int file_ = -1;
};

}  // namespace zirn::test

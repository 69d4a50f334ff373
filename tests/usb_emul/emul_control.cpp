/*
 * Exchanges text lines with the harness over one inherited descriptor. Answers arrive in order, so
 * one left unread after Send would be taken as the answer to the next Command.
 */
#include "tests/usb_emul/emul_control.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zirn::emul {
namespace {

int ControlFd() {
  // Looked up once per process; -1 means no harness.
  static int fd = [] {
    const char* text = std::getenv("ZIRN_EMUL_CONTROL_FD");
    return text ? std::atoi(text) : -1;
  }();
  return fd;
}

}  // namespace

bool UnderHarness() { return ControlFd() >= 0; }

bool Send(const std::string& command) {
  std::string line = command + "\n";
  return UnderHarness() &&
         write(ControlFd(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::string Receive() {
  std::string line;
  char c;
  // One byte at a time, so that nothing of the next answer is consumed and lost.
  while (UnderHarness() && read(ControlFd(), &c, 1) == 1) {
    if (c == '\n') return line;
    line += c;
  }
  return "";
}

std::string Command(const std::string& command) { return Send(command) ? Receive() : ""; }

std::vector<unsigned char> CameraListing() {
  const char* path = std::getenv("ZIRN_EMUL_LISTING");
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zirn::emul

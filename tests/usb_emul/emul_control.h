// The child's side of the harness's control channel (see harness.cpp): a test
// running under zirn-usb-emul plugs and pulls the emulated camera with it.
#pragma once

#include <string>
#include <vector>

namespace zirn::emul {

// False when the process does not run under the harness.
bool UnderHarness();
// Sends one command line without waiting for its answer.
bool Send(const std::string& command);
// The next answer line ("ok", "error ..."); "" when the channel closed.
std::string Receive();
// Sends a command and gives its answer.
std::string Command(const std::string& command);
// The listing the emulated camera serves now (the oracle for getdir).
std::vector<unsigned char> CameraListing();

}  // namespace zirn::emul

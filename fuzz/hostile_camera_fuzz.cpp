// A hostile camera: every answer to every transfer of a whole plug-in session
// (open, count, names, sizes and dates, a thumbnail, a download into a
// temporary folder, a delete, close) comes from the fuzz input, as
// fuzz/hostile_camera.h describes. Whatever the camera says, the plug-in must
// not crash, read or write out of bounds, leak, let memory grow with what the
// camera announces (-rss_limit_mb), or break what the session checks.
//
//   build/fuzz/bin/fuzz_hostile_camera -rss_limit_mb=300 fuzz/corpus/hostile_camera
#include <cstdio>
#include <cstdlib>

#include "fuzz/hostile_camera.h"
#include "fuzz/hostile_session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The plug-in's diagnostics go to /dev/null; libFuzzer and the sanitizers
  // keep writing to file descriptor 2.
  if (FILE* sink = std::fopen("/dev/null", "w")) stderr = sink;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto camera = std::make_shared<zirn::fuzz::HostileCamera>(data, size);
  zirn::fuzz::SessionOutcome outcome = zirn::fuzz::RunSession(camera);
  if (!outcome.broken.empty()) {
    std::fprintf(stdout, "hostile camera broke the session:\n%s", outcome.broken.c_str());
    std::fflush(stdout);
    std::abort();
  }
  return 0;
}

// Feeds arbitrary bytes to the EXIF scanner as the camera's answer to getthumb:
// the first four bytes give the announced length, the rest is served chunk by
// chunk through a fake bulk endpoint. The stream that comes out is decoded as
// getThumbnail does. Every run must end with a result of 0 or 1, touch only the
// four fields the scanner owns, read no more than was sent and announced, and
// keep the thumbnail stream within its bound.
//
//   build/fuzz/bin/fuzz_exif_parse -max_total_time=60 fuzz/corpus_exif
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/exif/exif_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The scanner's messages go through stderr; the sanitizers write to file
  // descriptor 2 and libFuzzer keeps its own stream, so their reports still show.
  if (FILE* sink = std::fopen("/dev/null", "w")) stderr = sink;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint32_t announced = 0;
  for (size_t i = 0; i < 4 && i < size; ++i) announced |= uint32_t(data[i]) << (8 * i);
  zirn::test::ExifRun run = zirn::test::RunExifInput(data, size);
  if (!zirn::test::SoundRun(run, announced)) std::abort();
  return 0;
}

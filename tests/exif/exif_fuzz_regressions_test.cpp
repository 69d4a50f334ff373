// Every input kept for the EXIF fuzzer (its seeds and the inputs that once made
// it fail) goes through the scanner and the decoder again, as the fuzzer runs
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/exif/exif_input.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/kept_inputs.h"

namespace zirn::test {
namespace {

TEST(ExifFuzzRegressions, EveryKeptInputRunsSoundly) {
  ASSERT_FALSE(ReadKeptInputs({ZIRN_EXIF_FUZZ_CORPUS_DIR}).empty())
      << "no seeds in " << ZIRN_EXIF_FUZZ_CORPUS_DIR;
  for (const KeptInput& kept :
       ReadKeptInputs({ZIRN_EXIF_FUZZ_CORPUS_DIR, ZIRN_EXIF_FUZZ_REGRESSIONS_DIR})) {
    const std::filesystem::path& input = kept.path;
    const std::vector<uint8_t>& bytes = kept.bytes;
    uint32_t announced = 0;
    for (size_t i = 0; i < 4 && i < bytes.size(); ++i) announced |= uint32_t(bytes[i]) << (8 * i);
    // Named on standard output first: a sanitizer report during the run goes
    // to the captured standard error and is lost with the process.
    std::printf("scanning %s\n", input.c_str());
    std::fflush(stdout);
    StderrCapture quiet;
    quiet.Start();
    ExifRun run = RunExifInput(bytes.data(), bytes.size());
    quiet.Stop();
    EXPECT_TRUE(SoundRun(run, announced)) << input << ": result " << run.result << ", stream "
                                          << run.streamLength << ", read " << run.served;
  }
}

// The worked-example seed decodes nothing (its thumbnail is a byte pattern)
// but yields the thumbnail and the values it carries.
TEST(ExifFuzzRegressions, WorkedExampleSeedCarriesItsValues) {
  std::vector<uint8_t> bytes =
      ReadFileBytes(std::string(ZIRN_EXIF_FUZZ_CORPUS_DIR) + "/worked_example");
  ASSERT_FALSE(bytes.empty());
  StderrCapture quiet;
  quiet.Start();
  ExifRun run = RunExifInput(bytes.data(), bytes.size());
  quiet.Stop();
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.streamLength, 600u);
  EXPECT_EQ(run.record.flash, 1);
  EXPECT_EQ(run.record.width, 1600u);
}

}  // namespace
}  // namespace zirn::test

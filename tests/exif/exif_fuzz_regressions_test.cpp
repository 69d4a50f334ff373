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

namespace zirn::test {
namespace {

std::vector<std::filesystem::path> KeptInputs(const char* folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  return files;
}

TEST(ExifFuzzRegressions, EveryKeptInputRunsSoundly) {
  std::vector<std::filesystem::path> inputs = KeptInputs(ZIRN_EXIF_FUZZ_CORPUS_DIR);
  ASSERT_FALSE(inputs.empty()) << "no seeds in " << ZIRN_EXIF_FUZZ_CORPUS_DIR;
  std::vector<std::filesystem::path> kept = KeptInputs(ZIRN_EXIF_FUZZ_REGRESSIONS_DIR);
  inputs.insert(inputs.end(), kept.begin(), kept.end());
  for (const auto& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
  std::ifstream in(std::string(ZIRN_EXIF_FUZZ_CORPUS_DIR) + "/worked_example", std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

// The folder of real camera pictures that some tests read; they skip when it
// is absent (ZIRN_SAMPLES in the environment overrides the built-in path).
#pragma once

#include <string>
#include <vector>

namespace zirn::test {

// The folder, or "" when it does not exist.
std::string SamplesDir();
// The bytes of one sample file; empty when the file or the folder is missing.
std::vector<unsigned char> ReadSample(const std::string& name);

}  // namespace zirn::test

// Skips the running test, with a message, when the samples are not at hand.
#define ZIRN_REQUIRE_SAMPLES()                                                     \
  do {                                                                             \
    if (::zirn::test::SamplesDir().empty())                                        \
      GTEST_SKIP() << "camera samples not found (set ZIRN_SAMPLES to the folder)"; \
  } while (0)

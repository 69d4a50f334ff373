/*
 * Loads whole files into memory for tests to replay, keeping the folders in the order given.
 */
#include "tests/support/kept_inputs.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace zirn::test {

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<KeptInput> ReadKeptInputs(std::initializer_list<const char*> folders) {
  std::vector<KeptInput> inputs;
  for (const char* folder : folders) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting within each folder makes every run replay
    // the inputs in the same sequence.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) inputs.push_back({file, ReadFileBytes(file)});
  }
  return inputs;
}

}  // namespace zirn::test

// The inputs kept for a fuzzer (its seeds and the inputs that once made it
// fail), read back so that a test runs each of them again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <vector>

namespace zirn::test {

struct KeptInput {
  std::filesystem::path path;
  std::vector<uint8_t> bytes;
};

// Every regular file of the folders (a missing folder gives none), folder by
// folder in name order, with its bytes.
std::vector<KeptInput> ReadKeptInputs(std::initializer_list<const char*> folders);

// The bytes of one file; empty when it cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path);

}  // namespace zirn::test

/*
 * Finds the samples folder and reads files from it, giving an empty result when the folder or file
 * is not there.
 */
#include "tests/support/samples.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zirn::test {

std::string SamplesDir() {
  const char* fromEnvironment = std::getenv("ZIRN_SAMPLES");
  // A variable set to nothing counts as unset, so the built-in path is used.
  std::string dir = fromEnvironment && *fromEnvironment ? fromEnvironment : ZIRN_SAMPLES_DIR;
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
  return dir;
}

std::vector<unsigned char> ReadSample(const std::string& name) {
  std::string dir = SamplesDir();
  if (dir.empty()) return {};
  std::ifstream in(dir + "/" + name, std::ios::binary);
  if (!in) return {};
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zirn::test

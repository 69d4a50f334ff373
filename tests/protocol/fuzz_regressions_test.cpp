// Every input kept under fuzz/ (the corpus seeds and the inputs that once made
// the listing parser fail) goes through the parser again, each in a heap
// buffer of exactly its size, so the sanitizer build catches a read past it.
// A parse that fails leaves the table from before; one that succeeds writes
// the summary. Each input is known to do one or the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "camera/picture_table.h"
#include "protocol/dir_parser.h"
#include "tests/support/capture_stderr.h"
#include "tests/support/kept_inputs.h"

namespace zirn::test {
namespace {

// What holds for the table after any listing.
void ExpectSoundTable(const std::string& input) {
  ASSERT_GE(PictureCount, 0) << input;
  EXPECT_EQ(CurrentPicture, PictureCount > 0 ? 0 : -1) << input;
  for (int32_t i = 0; i < PictureCount; ++i) {
    const canonPictureDesc* p = PictureAt(i);
    ASSERT_NE(p, nullptr) << input;
    size_t nameLength = strnlen(p->name, sizeof p->name);
    size_t pathLength = strnlen(p->path, sizeof p->path);
    ASSERT_LT(nameLength, sizeof p->name) << input;
    ASSERT_LT(pathLength, sizeof p->path) << input;
    ASSERT_GE(nameLength, 5u) << input;
    std::string name(p->name), path(p->path);
    EXPECT_TRUE(path.ends_with("\\" + name)) << input << ": " << path;
    EXPECT_EQ(p->kind, name.ends_with(".JPG") ? kPictureJpeg : kPictureMovie) << input;
    EXPECT_TRUE(name.ends_with(".JPG") || name.ends_with(".AVI")) << input;
  }
}

// The kept inputs that are not whole listings: the parser refuses them.
bool NotWhole(const std::filesystem::path& input) {
  const std::string name = input.filename().string();
  return name == "empty" || name == "header_cut_short" || name == "name_without_nul" ||
         name == "no_closing_record";
}

TEST(FuzzRegressions, EveryKeptInputParsesSoundly) {
  ASSERT_FALSE(ReadKeptInputs({ZIRN_FUZZ_REGRESSIONS_DIR}).empty())
      << "no inputs in " << ZIRN_FUZZ_REGRESSIONS_DIR;
  for (const KeptInput& kept : ReadKeptInputs({ZIRN_FUZZ_REGRESSIONS_DIR, ZIRN_FUZZ_CORPUS_DIR})) {
    const std::filesystem::path& input = kept.path;
    const std::vector<uint8_t>& bytes = kept.bytes;
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
    if (!bytes.empty()) std::memcpy(exact.get(), bytes.data(), bytes.size());
    // Named on standard output first: a sanitizer report during the parse
    // goes to the captured standard error and is lost with the process.
    std::printf("parsing %s\n", input.c_str());
    std::fflush(stdout);
    PictureTableClear();
    ASSERT_TRUE(PictureAppend(static_cast<canonPictureDesc*>(calloc(1, sizeof(canonPictureDesc)))));
    std::strcpy(PictureAt(0)->name, "KEPT.JPG");
    CurrentPicture = 0;
    StderrCapture quiet;
    quiet.Start();
    int result = CanonParseDir(exact.get(), static_cast<uint32_t>(bytes.size()));
    std::string log = quiet.Stop();
    if (NotWhole(input)) {
      EXPECT_EQ(result, -1) << input;
      EXPECT_EQ(PictureCount, 1) << input;
      EXPECT_STREQ(PictureAt(0)->name, "KEPT.JPG") << input;
      EXPECT_EQ(CurrentPicture, 0) << input;
      EXPECT_NE(log.find("; the picture table is kept\n"), std::string::npos) << input << log;
      continue;
    }
    EXPECT_EQ(result, 0) << input;
    EXPECT_NE(log.find(std::to_string(PictureCount) + " Pictures on Camera:\n"), std::string::npos)
        << input;
    ExpectSoundTable(input.string());
  }
  PictureTableClear();
  CurrentPicture = -1;
}

}  // namespace
}  // namespace zirn::test

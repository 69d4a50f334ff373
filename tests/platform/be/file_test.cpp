#include "platform/be/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/platform/be/temp_dir.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()) << "no temporary directory"; }
  TempDir dir_;
};

struct ModeCase {
  const char* name;
  bool exists;           // a file "old content, longer" is there before the open
  uint32_t mode;
  status_t status;       // InitCheck after the open
  const char* afterWrite;  // content after writing "new" (null: file absent / open failed)
};

class OpenModes : public FileTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(OpenModes, MapToTheirMeaning) {
  const ModeCase& c = GetParam();
  std::string path = dir_.file("f");
  if (c.exists) writeWhole(path, "old content, longer");
  BFile file(path.c_str(), c.mode);
  ASSERT_EQ(file.InitCheck(), c.status);
  if (c.status == B_OK) {
    EXPECT_EQ(file.Write("new", 3), 3);
  }
  file.Unset();
  if (c.afterWrite == nullptr) {
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.exists);
    if (c.exists) {
      EXPECT_EQ(readWhole(path), "old content, longer");
    }
  } else {
    EXPECT_EQ(readWhole(path), c.afterWrite);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenModes,
    ::testing::Values(
        ModeCase{"CreateMissing", false, B_WRITE_ONLY | B_CREATE_FILE, B_OK, "new"},
        ModeCase{"MissingWithoutCreate", false, B_WRITE_ONLY, B_ENTRY_NOT_FOUND, nullptr},
        ModeCase{"EraseLeavesNoTail", true, B_WRITE_ONLY | B_CREATE_FILE | B_ERASE_FILE, B_OK,
                 "new"},
        ModeCase{"NoEraseOverwritesInPlace", true, B_WRITE_ONLY | B_CREATE_FILE, B_OK,
                 "new content, longer"},
        ModeCase{"FailIfExists", true, B_WRITE_ONLY | B_CREATE_FILE | B_FAIL_IF_EXISTS,
                 B_FILE_EXISTS, nullptr},
        ModeCase{"FailIfExistsCreates", false, B_WRITE_ONLY | B_FAIL_IF_EXISTS, B_OK, "new"},
        ModeCase{"AtEnd", true, B_WRITE_ONLY | B_OPEN_AT_END, B_OK, "old content, longernew"},
        ModeCase{"UnknownBits", false, B_WRITE_ONLY | 0x10000, B_BAD_VALUE, nullptr},
        ModeCase{"AccessModeThree", true, 3, B_BAD_VALUE, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FileTest, ReadsWhatWasWrittenAtAnyOffset) {
  std::string path = dir_.file("rw");
  BFile file(path.c_str(), B_READ_WRITE | B_CREATE_FILE);
  ASSERT_EQ(file.InitCheck(), B_OK);
  EXPECT_EQ(file.Write("0123456789", 10), 10);
  EXPECT_EQ(file.Position(), 10);
  EXPECT_EQ(file.WriteAt(2, "ab", 2), 2);
  EXPECT_EQ(file.Position(), 10);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(0, buffer, sizeof(buffer)), 10);
  EXPECT_EQ(std::string(buffer, 10), "01ab456789");
  EXPECT_EQ(file.Seek(-3, SEEK_END), 7);
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(file.SetSize(4), B_OK);
  off_t size = -1;
  EXPECT_EQ(file.GetSize(&size), B_OK);
  EXPECT_EQ(size, 4);
  EXPECT_LT(file.Seek(0, 7), 0);
  EXPECT_LT(file.ReadAt(-1, buffer, 1), 0);
}

TEST_F(FileTest, FailuresAreNegativeStatuses) {
  std::string path = dir_.file("ro");
  writeWhole(path, "keep");
  BFile readOnly(path.c_str(), B_READ_ONLY);
  ASSERT_EQ(readOnly.InitCheck(), B_OK);
  EXPECT_LT(readOnly.Write("x", 1), 0);
  EXPECT_EQ(readOnly.Sync(), B_OK);
  EXPECT_EQ(readWhole(path), "keep");

  BFile never;
  EXPECT_EQ(never.InitCheck(), B_NO_INIT);
  EXPECT_EQ(never.Write("x", 1), B_NO_INIT);
  EXPECT_EQ(never.Read(nullptr, 0), B_NO_INIT);
  EXPECT_EQ(never.Sync(), B_NO_INIT);

  EXPECT_EQ(BFile(nullptr, B_READ_ONLY).InitCheck(), B_BAD_VALUE);
  EXPECT_EQ(BFile(dir_.file("no/such/dir").c_str(), B_WRITE_ONLY | B_CREATE_FILE).InitCheck(),
            B_ENTRY_NOT_FOUND);
}

TEST(FileFull, AFullDiskIsReportedNotSwallowed) {
  BFile full("/dev/full", B_WRITE_ONLY);
  if (full.InitCheck() != B_OK) GTEST_SKIP() << "/dev/full cannot be opened here";
  char chunk[4096] = {};
  EXPECT_EQ(full.Write(chunk, sizeof(chunk)), -ENOSPC);
}

TEST_F(FileTest, SetsTheModificationTime) {
  std::string path = dir_.file("t");
  BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
  ASSERT_EQ(file.InitCheck(), B_OK);
  const time_t when = 1041379200;  // 2003-01-01 00:00:00 UTC
  ASSERT_EQ(file.SetModificationTime(when), B_OK);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, when);
  time_t got = 0;
  EXPECT_EQ(file.GetModificationTime(&got), B_OK);
  EXPECT_EQ(got, when);
}

}  // namespace

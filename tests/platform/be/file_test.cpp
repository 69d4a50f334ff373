/*
 * Exercises BFile on real files: what each open mode leads to, how positions and sizes move, and
 * when the bytes a write-only file holds back reach the disk. The fixture owns a temporary
 * directory, and two parameterized suites built on it run one body over a table of cases. Contents
 * are read back through a stream separate from the BFile, so a comparison sees just the bytes that
 * have left its write buffer. Hence the order that recurs here: write, then flush, sync or let go
 * of the file, then compare.
 */
#include "platform/be/file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/be/temp_dir.h"

namespace {

class FileTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no test builds paths on an
  // empty directory name.
  void SetUp() override { ASSERT_TRUE(dir_.ok()) << "no temporary directory"; }
  TempDir dir_;
};

// One open and its outcome. When afterWrite is null, the test also checks that the failed open
// left the file system as it was.
struct ModeCase {
  const char* name;
  bool exists;  // a file "old content, longer" is there before the open
  uint32_t mode;
  status_t status;         // InitCheck after the open
  const char* afterWrite;  // content after writing "new" (null: file absent / open failed)
};

// FileTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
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
  // The three bytes may still be in the write buffer; letting go of the file here puts them on
  // disk before readWhole looks.
  file.Unset();
  if (c.afterWrite == nullptr) {
    // A refused open must neither create a missing file nor remove or alter one that was there.
    EXPECT_EQ(access(path.c_str(), F_OK) == 0, c.exists);
    if (c.exists) {
      EXPECT_EQ(readWhole(path), "old content, longer");
    }
  } else {
    EXPECT_EQ(readWhole(path), c.afterWrite);
  }
}

// Without B_ERASE_FILE the write starts at offset 0 and replaces only what it covers: "new" over
// the 19 bytes of "old content, longer" leaves the other 16, giving "new content, longer". With
// B_OPEN_AT_END the same three bytes land behind the old ones. B_FAIL_IF_EXISTS creates a missing
// file even without B_CREATE_FILE. The last two cases pass mode values that are refused with
// B_BAD_VALUE.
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
  // WriteAt replaces offsets 2 and 3 and leaves the position at 10, so a later Write would still
  // append.
  EXPECT_EQ(file.WriteAt(2, "ab", 2), 2);
  EXPECT_EQ(file.Position(), 10);
  char buffer[16] = {};
  EXPECT_EQ(file.ReadAt(0, buffer, sizeof(buffer)), 10);
  EXPECT_EQ(std::string(buffer, 10), "01ab456789");
  // Three back from the end of 10 bytes is 7. The read then asks for 16 bytes, gets the 3 that are
  // left, and the next one returns 0 for end of file.
  EXPECT_EQ(file.Seek(-3, SEEK_END), 7);
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file.Read(buffer, sizeof(buffer)), 0);
  EXPECT_EQ(file.SetSize(4), B_OK);
  off_t size = -1;
  EXPECT_EQ(file.GetSize(&size), B_OK);
  EXPECT_EQ(size, 4);
  // 7 is no valid seek origin and -1 no valid offset; both calls report a negative value.
  EXPECT_LT(file.Seek(0, 7), 0);
  EXPECT_LT(file.ReadAt(-1, buffer, 1), 0);
}

TEST_F(FileTest, FailuresAreNegativeStatuses) {
  std::string path = dir_.file("ro");
  writeWhole(path, "keep");
  BFile readOnly(path.c_str(), B_READ_ONLY);
  ASSERT_EQ(readOnly.InitCheck(), B_OK);
  EXPECT_LT(readOnly.Write("x", 1), 0);
  // The refused write leaves no lasting error on a read-only file: Sync still succeeds.
  EXPECT_EQ(readOnly.Sync(), B_OK);
  EXPECT_EQ(readWhole(path), "keep");

  BFile never;
  EXPECT_EQ(never.InitCheck(), B_NO_INIT);
  EXPECT_EQ(never.Write("x", 1), B_NO_INIT);
  // The missing initialization is reported ahead of anything about the arguments, even for a null
  // buffer and zero length.
  EXPECT_EQ(never.Read(nullptr, 0), B_NO_INIT);
  EXPECT_EQ(never.Sync(), B_NO_INIT);

  EXPECT_EQ(BFile(nullptr, B_READ_ONLY).InitCheck(), B_BAD_VALUE);
  // B_CREATE_FILE makes the file but not the directories leading to it.
  EXPECT_EQ(BFile(dir_.file("no/such/dir").c_str(), B_WRITE_ONLY | B_CREATE_FILE).InitCheck(),
            B_ENTRY_NOT_FOUND);
}

TEST(FileFull, AFullDiskIsReportedNotSwallowed) {
  BFile full("/dev/full", B_WRITE_ONLY);
  if (full.InitCheck() != B_OK) GTEST_SKIP() << "/dev/full cannot be opened here";
  char chunk[4096] = {};
  // Linux's /dev/full answers writes with ENOSPC. The error is expected from Write itself, with no
  // Flush in between.
  EXPECT_EQ(full.Write(chunk, sizeof(chunk)), -ENOSPC);
}

// A write-only file holds its writes back; everything that looks at the file
// or lets go of it sees them first.
TEST_F(FileTest, BufferedWritesReachTheFileBeforeAnyoneLooks) {
  const std::string path = dir_.file("held");
  BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
  ASSERT_EQ(file.InitCheck(), B_OK);
  ASSERT_EQ(file.Write("abc", 3), 3);
  EXPECT_EQ(readWhole(path), "") << "held in the buffer";
  off_t size = -1;
  // The size must count the three held bytes, although the file on disk was still empty a moment
  // ago.
  ASSERT_EQ(file.GetSize(&size), B_OK);
  EXPECT_EQ(size, 3);
  EXPECT_EQ(file.Position(), 3);
  ASSERT_EQ(file.Write("def", 3), 3);
  EXPECT_EQ(file.Flush(), B_OK);
  EXPECT_EQ(readWhole(path), "abcdef");
  ASSERT_EQ(file.Write("g", 1), 1);
  EXPECT_EQ(file.Sync(), B_OK);
  EXPECT_EQ(readWhole(path), "abcdefg");
}

TEST_F(FileTest, ATimeSetAfterBufferedWritesStays) {
  const std::string path = dir_.file("dated");
  const time_t when = 1041379200;  // 2003-01-01 00:00:00 UTC
  {
    BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    ASSERT_EQ(file.Write("picture", 7), 7);
    // Held bytes have to go out before the time is set; written later, at close, they would move
    // it to the present.
    ASSERT_EQ(file.SetModificationTime(when), B_OK);
  }  // closing writes nothing more, so the time is not moved
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, when);
  EXPECT_EQ(st.st_size, 7);
}

TEST_F(FileTest, LargeWritesAndManySmallOnesArriveInOrder) {
  const std::string path = dir_.file("big");
  std::string expected;
  {
    BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    // Small chunks past the buffer's size, then one larger than the buffer.
    for (int i = 0; expected.size() < BFile::kWriteBuffer + 5000; ++i) {
      // Neighbouring chunks carry different letters, so a lost or swapped chunk changes the
      // result.
      std::string chunk(4096, static_cast<char>('a' + i % 26));
      ASSERT_EQ(file.Write(chunk.data(), chunk.size()), 4096);
      expected += chunk;
    }
    // One byte more than the buffer can hold. It must still land behind the small chunks written
    // before it, and "end" behind it.
    std::string large(BFile::kWriteBuffer + 1, 'Z');
    ASSERT_EQ(file.Write(large.data(), large.size()), static_cast<ssize_t>(large.size()));
    expected += large;
    ASSERT_EQ(file.Write("end", 3), 3);
    expected += "end";
  }
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings.
  EXPECT_TRUE(readWhole(path) == expected) << "the file's bytes differ from what was written";
}

// A file's write buffer serves the next file once the first is let go (at
// destruction or SetTo): files one after another, two open at once, and
// files written on several threads each hold their own bytes alone.
TEST_F(FileTest, AWriteBufferPassedOnCarriesNoBytesAcross) {
  const std::string first = dir_.file("first"), second = dir_.file("second"),
                    third = dir_.file("third"), fourth = dir_.file("fourth");
  {
    BFile file(first.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    ASSERT_EQ(file.Write(std::string(5000, 'a').data(), 5000), 5000);
    // SetTo lets go of the first file, so its 5000 held bytes must go there and none may turn up
    // in the second.
    ASSERT_EQ(file.SetTo(second.c_str(), B_WRITE_ONLY | B_CREATE_FILE), B_OK);
    ASSERT_EQ(file.Write("bb", 2), 2);
  }
  {
    BFile one(third.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    BFile other(fourth.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
    // The writes alternate while both files are open; a shared buffer would mix the letters. Three
    // rounds give "ccc" and "dddddd".
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(one.Write("c", 1), 1);
      ASSERT_EQ(other.Write("dd", 2), 2);
    }
  }
  EXPECT_EQ(readWhole(first), std::string(5000, 'a'));
  EXPECT_EQ(readWhole(second), "bb");
  EXPECT_EQ(readWhole(third), "ccc");
  EXPECT_EQ(readWhole(fourth), "dddddd");

  std::vector<std::thread> writers;
  // One slot per thread, so the writers need no lock; the slots are read only after the joins.
  std::vector<std::string> wrong(4);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    writers.emplace_back([this, t, &wrong] {
      const char mine = static_cast<char>('k' + t);
      for (int n = 0; n < 20; ++n) {
        const std::string path = dir_.file("t" + std::to_string(t) + "-" + std::to_string(n));
        {
          BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
          // File n gets n + 1 writes of 700 bytes, from 700 up to 14000, all in the thread's own
          // letter.
          for (int i = 0; i < 1 + n; ++i) file.Write(std::string(700, mine).data(), 700);
        }
        if (readWhole(path) != std::string(700u * static_cast<size_t>(1 + n), mine))
          wrong[t] = path;
      }
    });
  }
  for (std::thread& w : writers) w.join();
  for (const std::string& path : wrong) EXPECT_EQ(path, "") << "holds bytes not its own";
}

// A file system that stops taking bytes: the limit on file size (EFBIG) stands
// in for a full disk. The failure must come out of a Write or of Flush, never
// be lost, and stays for every call after it.
struct FullCase {
  const char* name;
  size_t writes;        // 4096-byte writes
  rlim_t limit;         // bytes the file may hold
  size_t failingWrite;  // the write that returns the error; 0: Flush does
};

// The size limit and the signal handler belong to the whole process, so TearDown puts both back,
// also when an assertion ends the test early.
class FileOnAFullDisk : public FileTest, public ::testing::WithParamInterface<FullCase> {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved_), 0);
    // By default SIGXFSZ ends the process; while it is ignored, a write past the limit fails with
    // EFBIG instead.
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  rlimit saved_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

TEST_P(FileOnAFullDisk, SurfacesTheErrorAtTheLatestAtFlush) {
  const FullCase& c = GetParam();
  const std::string path = dir_.file("full");
  BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
  ASSERT_EQ(file.InitCheck(), B_OK);
  rlimit limit = saved_;
  // Only the soft limit is lowered. The hard limit stays as saved, so the old value can be
  // restored without privileges.
  limit.rlim_cur = c.limit;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::vector<char> chunk(4096, 'x');
  for (size_t i = 1; i <= c.writes; ++i) {
    const ssize_t written = file.Write(chunk.data(), chunk.size());
    // Counting starts at 1, so a failingWrite of 0 matches no write and each one must be accepted
    // in full.
    if (i == c.failingWrite) {
      EXPECT_EQ(written, -EFBIG) << "write " << i;
      break;
    }
    ASSERT_EQ(written, 4096) << "write " << i;
  }
  // Holds for both kinds of case: Flush either meets the error first or repeats the one a Write
  // already returned.
  EXPECT_EQ(file.Flush(), -EFBIG);
  EXPECT_EQ(file.Write(chunk.data(), chunk.size()), -EFBIG) << "the error stays";
  EXPECT_EQ(file.Flush(), -EFBIG);
  setrlimit(RLIMIT_FSIZE, &saved_);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Part of the data may have been written before the limit was hit, so the size is only bounded,
  // not fixed.
  EXPECT_LE(static_cast<rlim_t>(st.st_size), c.limit);
}

// Ten writes make 40960 bytes against a limit of 10000, yet all are accepted and the error waits
// for Flush. In the second case 64 writes, 262144 bytes, are accepted although the limit is
// 100000, and the 65th returns the error.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileOnAFullDisk,
    ::testing::Values(FullCase{"SmallerThanTheBufferFailsAtFlush", 10, 10000, 0},
                      FullCase{"TheWriteThatFillsTheBufferFails", 100, 100000, 65},
                      FullCase{"NothingFitsFailsAtFlush", 1, 1, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(FileTest, SetsTheModificationTime) {
  std::string path = dir_.file("t");
  BFile file(path.c_str(), B_WRITE_ONLY | B_CREATE_FILE);
  ASSERT_EQ(file.InitCheck(), B_OK);
  const time_t when = 1041379200;  // 2003-01-01 00:00:00 UTC
  // Nothing has been written, so this covers the call on an empty file that is still open; stat
  // and the object's own getter must agree.
  ASSERT_EQ(file.SetModificationTime(when), B_OK);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, when);
  time_t got = 0;
  EXPECT_EQ(file.GetModificationTime(&got), B_OK);
  EXPECT_EQ(got, when);
}

}  // namespace

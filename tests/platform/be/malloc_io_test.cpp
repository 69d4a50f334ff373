/*
 * Exercises BMallocIO, a growing block of memory used like a file. Writes extend it, seeks move a
 * position that may lie past the end, and gaps read as zeros. The tests compare the whole buffer
 * after each group of calls, so a refused call that changed a byte would show.
 */
#include "platform/be/malloc_io.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace {

// The length is passed explicitly because the buffer may contain zero bytes, which would end a C
// string early.
std::string contents(const BMallocIO& io) {
  return io.BufferLength() == 0
             ? std::string()
             : std::string(static_cast<const char*>(io.Buffer()), io.BufferLength());
}

TEST(MallocIO, WritesAtThePositionAndReadsBack) {
  BMallocIO io;
  EXPECT_EQ(io.BufferLength(), 0u);
  EXPECT_EQ(io.Write("hello", 5), 5);
  EXPECT_EQ(io.Write(" world", 6), 6);
  EXPECT_EQ(io.Position(), 11);
  EXPECT_EQ(contents(io), "hello world");

  EXPECT_EQ(io.Seek(0, SEEK_SET), 0);
  char buffer[32] = {};
  EXPECT_EQ(io.Read(buffer, 5), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(io.Read(buffer, sizeof(buffer)), 6);  // only what is left
  EXPECT_EQ(io.Read(buffer, sizeof(buffer)), 0);  // at the end

  // 11 - 5 = 6, the "w" of "world". Writing one byte moves to 7, and two more make 9.
  EXPECT_EQ(io.Seek(-5, SEEK_END), 6);
  EXPECT_EQ(io.Write("W", 1), 1);
  EXPECT_EQ(io.Seek(2, SEEK_CUR), 9);
  EXPECT_EQ(contents(io), "hello World");
  // Reading past the end counts as end of data, not as an error.
  EXPECT_EQ(io.ReadAt(100, buffer, 4), 0);
}

TEST(MallocIO, WriteBeyondTheEndFillsTheGapWithZeros) {
  BMallocIO io;
  ASSERT_EQ(io.Write("ab", 2), 2);
  ASSERT_EQ(io.Seek(1000, SEEK_SET), 1000);
  EXPECT_EQ(io.BufferLength(), 2u);  // seeking alone does not grow it
  ASSERT_EQ(io.Write("z", 1), 1);
  // 2 bytes, 998 zeros for offsets 2 to 999, then "z" at 1000: 1001 in all.
  std::string expected = "ab" + std::string(998, '\0') + "z";
  EXPECT_EQ(contents(io), expected);
  EXPECT_EQ(io.WriteAt(5000, "q", 1), 1);
  EXPECT_EQ(io.BufferLength(), 5001u);
  EXPECT_EQ(io.Position(), 1001);  // WriteAt leaves the position alone
}

TEST(MallocIO, GrowsOverManyWrites) {
  BMallocIO io;
  std::string expected;
  for (int i = 0; i < 3000; i++) {
    std::string piece = std::to_string(i) + ",";
    ASSERT_EQ(io.Write(piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    expected += piece;
  }
  EXPECT_EQ(contents(io), expected);
}

TEST(MallocIO, SetSizeGrowsWithZerosAndCuts) {
  BMallocIO io;
  ASSERT_EQ(io.Write("abcdef", 6), 6);
  ASSERT_EQ(io.SetSize(3), B_OK);
  EXPECT_EQ(contents(io), "abc");
  // Cutting to 3 bytes leaves the position at 6, now beyond the end.
  EXPECT_EQ(io.Position(), 6);
  ASSERT_EQ(io.SetSize(5), B_OK);
  EXPECT_EQ(contents(io), std::string("abc\0\0", 5));  // the cut bytes do not come back
  off_t size = 0;
  EXPECT_EQ(io.GetSize(&size), B_OK);
  EXPECT_EQ(size, 5);
}

TEST(MallocIO, RefusesBadPositions) {
  BMallocIO io;
  ASSERT_EQ(io.Write("abc", 3), 3);
  EXPECT_LT(io.Seek(-4, SEEK_END), 0);
  EXPECT_LT(io.Seek(-1, SEEK_SET), 0);
  EXPECT_LT(io.Seek(0, 42), 0);
  EXPECT_EQ(io.Position(), 3);  // a refused seek does not move
  EXPECT_LT(io.WriteAt(-1, "x", 1), 0);
  EXPECT_LT(io.ReadAt(-1, nullptr, 0), 0);
  EXPECT_LT(io.SetSize(-1), 0);
  // A write whose end would not fit in memory at all is refused, not attempted.
  EXPECT_LT(io.WriteAt(std::numeric_limits<off_t>::max() - 1, "xy", 2), 0);
  // None of the refused calls has changed the contents.
  EXPECT_EQ(contents(io), "abc");
}

}  // namespace

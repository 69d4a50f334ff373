// The bounded memory stream that receives thumbnails.
#include <gtest/gtest.h>

#include <vector>

#include "exif/thumbnail_stream.h"

namespace {

// Checks that the stream accepts a write up to the room left and returns the number of bytes kept,
// that Cut() turns true once bytes were dropped, and that the default limit holds.
TEST(ThumbnailStream, KeepsBytesBelowItsLimitAndDropsTheRest) {
  ThumbnailStream stream(10);
  std::vector<char> bytes(8, 'a');
  EXPECT_EQ(stream.Write(bytes.data(), 8), 8);
  EXPECT_FALSE(stream.Cut());
  // Two of the ten bytes are still free, so "bc" goes in and "def" is lost.
  EXPECT_EQ(stream.Write("bcdef", 5), 2);
  EXPECT_TRUE(stream.Cut());
  EXPECT_EQ(stream.Write("g", 1), 0);
  ASSERT_EQ(stream.BufferLength(), 10u);
  EXPECT_EQ(std::string(static_cast<const char*>(stream.Buffer()), 10), "aaaaaaaabc");
  EXPECT_EQ(stream.WriteAt(2, "XY", 2), 2) << "rewriting below the limit still works";
}

TEST(ThumbnailStream, DefaultLimitIsTheLargestExifSegment) {
  ThumbnailStream stream;
  std::vector<char> chunk(4096, 'x');
  // 100 chunks of 4096 bytes are 409600; the first 16 fill the limit exactly.
  for (int i = 0; i < 100; ++i) stream.Write(chunk.data(), chunk.size());
  EXPECT_EQ(stream.BufferLength(), kThumbnailStreamLimit);
  EXPECT_EQ(kThumbnailStreamLimit, 65536u);
}

}  // namespace

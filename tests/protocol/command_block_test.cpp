// The command block and the little-endian field helpers of the exchange.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "camera/link_state.h"
#include "protocol/command_block.h"
#include "protocol/exchange.h"

namespace {

// The getfile block for a payload of 0x1D bytes, written out by hand.
constexpr std::array<uint8_t, 0x50> kGetFileBlock = [] {
  // Starts as all zeros, so only the nonzero bytes are set below; the comparison still checks the
  // zero ones.
  std::array<uint8_t, 0x50> b{};
  b[0x00] = 0x2D;  // length 0x1D + 0x10
  b[0x04] = 0x02;
  b[0x05] = 0x02;  // request code 0x202
  b[0x40] = 0x02;
  b[0x44] = 0x01;
  b[0x47] = 0x11;
  b[0x48] = 0x2D;  // length again
  b[0x4C] = 0x78;
  b[0x4D] = 0x56;
  b[0x4E] = 0x34;
  b[0x4F] = 0x12;  // serial 0x12345678
  return b;
}();

TEST(CommandBlock, MatchesHandWrittenBlockOverOldBytesAndLeavesPayloadAlone) {
  // A byte that fillcmdblk skipped would keep its old value, so repeating over three fills proves
  // that it writes all 0x50 bytes, zeros included.
  for (uint8_t old : {uint8_t{0x00}, uint8_t{0xA5}, uint8_t{0xFF}}) {
    // The 0x10 bytes behind the block stand for the payload and must keep the old value.
    std::array<uint8_t, 0x60> buffer;
    buffer.fill(old);
    fillcmdblk(buffer.data(), 0x2D, 0x01, 0x11, 0x202, 0x12345678);
    for (size_t i = 0; i < 0x50; ++i)
      EXPECT_EQ(buffer[i], kGetFileBlock[i]) << "offset 0x" << std::hex << i << " old " << +old;
    for (size_t i = 0x50; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], old) << "written past the block at 0x" << std::hex << i;
  }
}

TEST(CommandBlock, EveryMultiByteFieldIsLittleEndian) {
  std::array<uint8_t, 0x50> block{};
  // Four different bytes per value expose any swap: 0xA1B2C3D4 must be stored as D4 C3 B2 A1.
  fillcmdblk(block.data(), 0xA1B2C3D4, 0x0D, 0x11, 0x201, 0x11336677);
  EXPECT_EQ(GetLittle32(&block[0x00]), 0xA1B2C3D4u);
  // Single bytes are checked too, because a GetLittle32 with the same wrong order as the writer
  // would hide the mistake.
  EXPECT_EQ(block[0x00], 0xD4);
  EXPECT_EQ(block[0x03], 0xA1);
  EXPECT_EQ(GetLittle32(&block[0x04]), 0x201u);
  EXPECT_EQ(GetLittle32(&block[0x48]), 0xA1B2C3D4u);
  EXPECT_EQ(block[0x4C], 0x77);
  EXPECT_EQ(block[0x4F], 0x11);
  EXPECT_EQ(block[0x44], 0x0D);
  EXPECT_EQ(block[0x47], 0x11);
}

TEST(CommandBlock, CommandTableHoldsTheFourCommands) {
  struct Row {
    const CanonCommand& command;
    uint8_t first;
    uint32_t code;
    uint32_t serial;
    uint32_t reply;
    uint32_t chunk;
  };
  // The getfile and getthumb rows are equal. Delete has a longer reply, 0x54, and a chunk limit of
  // 0.
  const Row rows[] = {
      {kGetDirCommand, 0x0B, 0x202, 0x11336677, 0x40, 0x400},
      {kGetFileCommand, 0x01, 0x202, 0x12345678, 0x40, 0x1000},
      {kGetThumbCommand, 0x01, 0x202, 0x12345678, 0x40, 0x1000},
      {kDeleteCommand, 0x0D, 0x201, 0x12345678, 0x54, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.command.first, row.first);
    EXPECT_EQ(row.command.second, 0x11);
    EXPECT_EQ(row.command.requestCode, row.code);
    EXPECT_EQ(row.command.serial, row.serial);
    EXPECT_EQ(row.command.replyLength, row.reply);
    EXPECT_EQ(row.command.chunkLimit, row.chunk);
  }
}

TEST(ReplyDataLength, IsTakenFromBytesSixToNineLeastSignificantFirst) {
  std::array<uint8_t, 0x40> reply;
  // The filler would spoil the result if a byte outside 6 to 9 were read.
  reply.fill(0xEE);
  reply[6] = 0x88;
  reply[7] = 0x13;
  reply[8] = 0x01;
  reply[9] = 0x00;
  // Byte 8 adds 0x10000 to 0x1388; a 16-bit read would give 5000 instead of 70536.
  EXPECT_EQ(CanonReplyDataLength(reply.data()), 0x11388u);
  reply[9] = 0x80;
  EXPECT_EQ(CanonReplyDataLength(reply.data()), 0x80011388u);
}

TEST(CanonDataReader, FirstChunkIsTheTotalCappedAtTheLimit) {
  struct Case {
    uint32_t total;
    uint32_t limit;
    uint32_t first;
  };
  const Case cases[] = {{1, 1024, 1},       {1024, 1024, 1024},  {1025, 1024, 1024},
                        {5000, 4096, 4096}, {70000, 1024, 1024}, {0, 1024, 0}};
  for (const Case& c : cases) {
    // Of 5000 bytes with a limit of 4096, the first chunk is 4096. A total of 0 gives a chunk of 0
    // and is done before any read.
    CanonDataReader reader(c.total, c.limit);
    EXPECT_EQ(reader.NextChunk(), c.first) << c.total;
    EXPECT_EQ(reader.Done(), c.total == 0) << c.total;
  }
}

TEST(CanonDataReader, WithoutAnEndpointTheReadFailsAndTheOffsetStays) {
  // No roster runs in this test, so the link state holds no endpoint.
  ASSERT_EQ(CameraUSB, nullptr);
  CanonDataReader reader(2000, 1024);
  // The buffer matches the chunk limit, the most that one read may ask for.
  std::array<uint8_t, 1024> chunk{};
  EXPECT_EQ(reader.ReadNext(chunk.data()), -1);
  // A failed read must not count as progress, so the offset stays 0 and the reader is not done.
  EXPECT_EQ(reader.Offset(), 0u);
  EXPECT_FALSE(reader.Done());
}

}  // namespace

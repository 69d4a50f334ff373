/*
 * Lays out the fixed head of a camera command in a caller's buffer, using shifts so host byte
 * order never matters.
 */
#include "protocol/command_block.h"

#include <cstring>

void PutLittle32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetLittle32(const uint8_t* bytes) {
  // Widened before shifting: a promoted int would overflow for a top byte of 0x80 or more.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

void fillcmdblk(uint8_t* block, uint32_t length, uint8_t first, uint8_t second,
                uint32_t requestCode, uint32_t serial) {
  // Must precede the stores below, which it would otherwise erase.
  std::memset(block, 0, kCommandBlockSize);
  PutLittle32(block + 0x00, length);
  PutLittle32(block + 0x04, requestCode);
  block[0x40] = 0x02;
  block[0x44] = first;
  block[0x47] = second;
  PutLittle32(block + 0x48, length);
  PutLittle32(block + 0x4C, serial);
}

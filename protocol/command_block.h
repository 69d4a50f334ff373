// The command block that starts every command sent to the camera after the
// start-up handshake, and the fixed values of the four commands.
//
// Command block, 80 bytes (little-endian):
//   0x00 u32  length: payload length + 0x10 (never counts the block itself)
//   0x04 u32  request code (0x202 or 0x201)
//   0x08      56 zero bytes
//   0x40 u8   0x02
//   0x41      3 zero bytes
//   0x44 u8   first command byte
//   0x45      2 zero bytes
//   0x47 u8   second command byte
//   0x48 u32  length again
//   0x4C u32  serial
//   0x50      the command's payload follows
#pragma once

#include <cstdint>

// Size of the command block; the payload starts here.
constexpr uint32_t kCommandBlockSize = 0x50;
// The length fields count the payload plus this.
constexpr uint32_t kCommandLengthBias = 0x10;

// The fixed values of one command: its bytes at 0x44 and 0x47, request code,
// serial, the length of the camera's reply and the largest chunk in which the
// data after the reply is read (0 when no data follows).
struct CanonCommand {
  uint8_t first;
  uint8_t second;
  uint32_t requestCode;
  uint32_t serial;
  uint32_t replyLength;
  uint32_t chunkLimit;
};

constexpr CanonCommand kGetDirCommand{0x0B, 0x11, 0x202, 0x11336677, 0x40, 0x400};
constexpr CanonCommand kGetFileCommand{0x01, 0x11, 0x202, 0x12345678, 0x40, 0x1000};
constexpr CanonCommand kGetThumbCommand{0x01, 0x11, 0x202, 0x12345678, 0x40, 0x1000};
constexpr CanonCommand kDeleteCommand{0x0D, 0x11, 0x201, 0x12345678, 0x54, 0};

// Writes bytes 0 to 79 of block as the table above says, zeroing every byte it
// does not name; nothing at or after 0x50 is touched. length is the payload
// length + 0x10.
void fillcmdblk(uint8_t* block, uint32_t length, uint8_t first, uint8_t second,
                uint32_t requestCode, uint32_t serial);

// Stores value little-endian at bytes[0..3], and reads it back, byte by byte
// (the camera's fields may lie on any address).
void PutLittle32(uint8_t* bytes, uint32_t value);
uint32_t GetLittle32(const uint8_t* bytes);

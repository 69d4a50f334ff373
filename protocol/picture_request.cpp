/*
 * Lays out a picture request as a command block followed by its payload; the block's length field
 * and the returned length derive from the same payload size.
 */
#include "protocol/picture_request.h"

#include <cstring>

namespace {
constexpr uint32_t kRequestWord = 0x00001400;  // payload bytes 4-7: byte 5 holds 0x14
}  // namespace

uint32_t BuildPictureRequest(uint8_t* transfer, const CanonCommand& command, uint32_t selector,
                             const char* path, size_t n) {
  // 8 covers the two words ahead of the path, 1 its NUL.
  uint32_t payload = static_cast<uint32_t>(8 + n + 1);
  fillcmdblk(transfer, payload + kCommandLengthBias, command.first, command.second,
             command.requestCode, command.serial);
  uint8_t* p = transfer + kCommandBlockSize;
  PutLittle32(p, selector);
  PutLittle32(p + 4, kRequestWord);
  std::memcpy(p + 8, path, n);
  p[8 + n] = 0x00;
  return kCommandBlockSize + payload;
}

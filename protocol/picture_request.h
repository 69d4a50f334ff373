// The transfer of the getfile and getthumb commands, which differ only in the
// selector that opens their payload (n = path length without its NUL):
//   0x00      command block (length n + 0x19)
//   0x50 u32  selector: 0 for the whole file, 1 for its thumbnail head
//   0x54 u32  0x00001400
//   0x58      the picture's camera path, n characters, and its NUL
// The whole transfer is n + 0x59 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/command_block.h"

constexpr uint32_t kGetFileSelector = 0;
constexpr uint32_t kGetThumbSelector = 1;

// Bytes a picture request for a path of n characters takes.
constexpr size_t PictureRequestSize(size_t n) { return kCommandBlockSize + 8 + n + 1; }

// Builds the request for path (n characters) in transfer, which holds at least
// PictureRequestSize(n) bytes and is all zero; returns the transfer's length.
uint32_t BuildPictureRequest(uint8_t* transfer, const CanonCommand& command, uint32_t selector,
                             const char* path, size_t n);

// The delete command: removes one file from the camera's card.
//
// Transfer (n = camera path length, little-endian):
//   0x00      command block: length n + 17, bytes 0x0D 0x11, code 0x201, serial 0x12345678
//   0x50      the camera path cut at its last backslash: the folder, NUL,
//             the file name, NUL (n + 1 bytes; the backslash itself is not sent)
// The camera answers with 84 bytes, which are not examined.
#pragma once

#include <cstdint>

// Builds the delete command for path in transfer (at least 0x50 + 128 bytes):
// the total transfer length, or 0 when path has no backslash or is longer
// than a camera path (127 characters).
uint32_t CanonBuildDeleteCommand(uint8_t* transfer, const char* path);

// Sends delete for the camera path and reads the reply. The caller holds
// CameraLock() and has found a camera attached. 0 when both transfers went
// through, else -1.
int32_t CanonDeleteFile(const char* path);

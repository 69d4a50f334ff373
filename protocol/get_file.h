// The getfile command: a picture's whole content from the camera, streamed
// into a file in chunks of at most 4096 bytes through one 4096-byte buffer.
//
// Transfer (n = camera path length, little-endian):
//   0x00      command block: length n + 25, bytes 0x01 0x11, code 0x202, serial 0x12345678
//   0x50 u32  selector: 0 the whole file (getthumb sends 1)
//   0x54 u32  0x00001400
//   0x58      the camera path, n characters, then its NUL
// The camera answers with 64 bytes whose u32 at 0x06 counts the data that follow;
// they are read only when that count is the size the listing gave.
#pragma once

#include <cstdint>

class BLooper;
class BPositionIO;

// The `what` of a progress message; its float "updateby" is the chunk's length.
constexpr uint32_t kProgressWhat = 0x01012001;
// Selector at 0x50: the whole file, or its head (the thumbnail command).
constexpr uint32_t kGetFileWhole = 0;
constexpr uint32_t kGetFileHead = 1;

// Clears transfer and builds the getfile (or getthumb) command for path in it:
// the total transfer length, or 0 when path is too long for a camera path
// (more than 127 characters). transfer holds at least 0x50 + 9 + 127 bytes.
uint32_t CanonBuildFileCommand(uint8_t* transfer, const char* path, uint32_t selector);

// Sends getfile for the camera path and writes the data to file as it comes,
// posting a progress message to progress (when not null) before each chunk is
// written. The caller holds CameraLock() and has found a camera attached.
// 0 when the whole file was written; -1 when a transfer failed, or when the
// reply announces another length than listedSize (the picture's size in the
// listing; then nothing of the data is read); the value the write returned
// when it wrote less than the chunk; the error of the file's Flush after the
// last chunk (a buffered write that failed).
int32_t CanonGetFile(const char* path, uint32_t listedSize, BPositionIO* file, BLooper* progress);

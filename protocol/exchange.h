// The request/reply exchange that every command after the handshake uses:
// one vendor control write of the command block and its payload on
// CameraDevice, one bulk read of the fixed-size reply on CameraUSB, and, for
// commands that return data, the data in chunks on the same endpoint.
//
// The caller holds CameraLock() for the whole command, so the roster cannot
// release the device or change the link state between the steps; a camera
// that goes away meanwhile makes the transfers fail (-1). Each step returns 0
// when the transfer was done and -1 when it failed; the messages belong to the
// commands.
#pragma once

#include <cstdint>
#include <memory>

#include "protocol/command_block.h"

class USBBulkReader;
class USBEndpoint;

// Control write of the whole transfer (command block and payload, total bytes)
// on CameraDevice: request type 0x40, request 0x04 (0x0C for a transfer of at
// most one byte), value 0x10, index 0. -1 when there is no device, or when
// total does not fit a control transfer.
int CanonCommandWrite(const uint8_t* transfer, uint32_t total);

// Reads the command's reply (length bytes) from CameraUSB into buffer.
// -1 when there is no endpoint or the read failed.
int CanonReadReply(uint8_t* buffer, uint32_t length);

// The number of data bytes that follow a reply: the u32 at reply offset 6.
//   reply: 0x00..0x05 not examined | 0x06 u32 data length | rest not examined
uint32_t CanonReplyDataLength(const uint8_t* reply);

// Reads the data that follows a reply, one chunk at a time: each chunk is the
// smaller of the bytes remaining and the command's chunk limit, fetched by one
// bulk read of exactly that many bytes from CameraUSB. The next reads are kept
// in flight meanwhile (USBBulkReader), never past the announced total; they
// go out on the endpoint that CameraUSB names at the first chunk, and a chunk
// read when CameraUSB names another (or none) fails. The offset is 32 bits
// wide, so data of any announced length is read. Destroying the reader
// cancels the reads still queued.
class CanonDataReader {
 public:
  CanonDataReader(uint32_t total, uint32_t chunkLimit);
  ~CanonDataReader();
  CanonDataReader(const CanonDataReader&) = delete;
  CanonDataReader& operator=(const CanonDataReader&) = delete;

  bool Done() const { return offset_ >= total_; }
  uint32_t Offset() const { return offset_; }
  uint32_t Total() const { return total_; }
  // Length of the next chunk; 0 when done.
  uint32_t NextChunk() const;
  // Reads the next chunk into destination, which holds at least NextChunk()
  // bytes, and moves the offset past it. -1 (offset unchanged) when the read
  // failed, there is no endpoint, or nothing is left; every later read fails.
  int ReadNext(uint8_t* destination);

 private:
  uint32_t total_;
  uint32_t chunkLimit_;
  uint32_t offset_ = 0;
  std::unique_ptr<USBBulkReader> reads_;
  const USBEndpoint* readsEndpoint_ = nullptr;
};

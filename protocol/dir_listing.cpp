#include "protocol/dir_listing.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "camera/link_state.h"
#include "protocol/command_block.h"
#include "protocol/dir_parser.h"
#include "protocol/exchange.h"

// getdir transfer, in the 128-byte transfer buffer (n = path length):
//   0x00      command block (length n + 0x14)
//   0x50      0x02
//   0x51      the path, n characters
//   0x51 + n  its NUL, then two more zero bytes
// The camera's 64-byte reply is read over the start of the same buffer.

namespace {

constexpr size_t kTransferSize = 128;
constexpr const char* kDefaultPath = "D:";
constexpr size_t kPayloadExtra = 4;  // 0x02 before the path, three zeros after
constexpr size_t kPathLimit = kTransferSize - kCommandBlockSize - kPayloadExtra;  // 44

uint32_t BuildGetDir(uint8_t* transfer, const char* path, size_t n) {
  uint32_t payload = static_cast<uint32_t>(n + kPayloadExtra);
  const CanonCommand& command = kGetDirCommand;
  fillcmdblk(transfer, payload + kCommandLengthBias, command.first, command.second,
             command.requestCode, command.serial);
  uint8_t* p = transfer + kCommandBlockSize;
  p[0] = 0x02;
  std::memcpy(p + 1, path, n);
  p[1 + n] = 0x00;
  p[2 + n] = 0x00;
  p[3 + n] = 0x00;
  return kCommandBlockSize + payload;
}

// Reads the whole listing (length bytes) into a fresh heap buffer; null after
// a failed read, with the message written.
uint8_t* ReadListing(uint32_t length) {
  auto* listing = static_cast<uint8_t*>(std::malloc(length));
  if (listing == nullptr) {
    std::fprintf(stderr, "Could not malloc directory buffer.\n");
    return nullptr;
  }
  CanonDataReader reader(length, kGetDirCommand.chunkLimit);
  while (!reader.Done()) {
    if (reader.ReadNext(listing + reader.Offset()) != 0) {
      std::fprintf(stderr, "zirn2_Canon - getdir: Could not get the directory listing (%d/%ld).\n",
                   static_cast<int>(reader.Offset()), static_cast<long>(length));
      std::free(listing);
      return nullptr;
    }
  }
  return listing;
}

}  // namespace

int CanonGetDir(const char* path) {
  uint8_t transfer[kTransferSize] = {};
  if (CameraUSB == nullptr) return -1;
  if (path == nullptr) path = kDefaultPath;
  size_t n = std::strlen(path);
  if (n > kPathLimit) {
    std::fprintf(stderr, "zirn_Canon - getdir: path %s is too long (at most %zu characters)\n",
                 path, kPathLimit);
    return -1;
  }
  std::fprintf(stderr, "zirn_Canon - getdir path: %s\n", path);

  uint32_t total = BuildGetDir(transfer, path, n);
  if (CanonCommandWrite(transfer, total) != 0) std::fprintf(stderr, "Error in getdir 1\n");

  std::memset(transfer, 0, kGetDirCommand.replyLength);
  if (CameraUSB == nullptr) {
    std::fprintf(stderr, "getdir: no input endpoint\n");
    return -1;
  }
  // A mend: a failed reply read ends the listing. Logging it and going on, as
  // the listing once did, took the data length from a buffer that was zeroed
  // or half filled: a reply that arrives in two halves then read as a card of
  // 0 pictures, with result 0. A reply that did not come whole is not read on:
  // its length may be any bytes, and the listing that follows would be read
  // out of step.
  if (CanonReadReply(transfer, kGetDirCommand.replyLength) != 0) {
    std::fprintf(stderr, "zirn_Canon - getdir: Error in step 2\n");
    return -1;
  }

  uint32_t length = CanonReplyDataLength(transfer);
  if (length == 0) return -1;
  if (length > kListingLimit) {
    std::fprintf(stderr,
                 "zirn_Canon - getdir: the camera announces a listing of %lu bytes, more than "
                 "the %lu a card can hold; refused\n",
                 static_cast<unsigned long>(length), static_cast<unsigned long>(kListingLimit));
    return -1;
  }
  uint8_t* listing = ReadListing(length);
  if (listing == nullptr) return -1;
  int parsed = CanonParseDir(listing, length);
  std::free(listing);
  return parsed == 0 ? 0 : -1;
}

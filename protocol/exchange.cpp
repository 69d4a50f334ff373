/*
 * Moves a camera command over USB: the command write, the reply read, then a CanonDataReader sized
 * by the length found in that reply. The steps share only the CameraDevice and CameraUSB globals,
 * and nothing here enforces their order.
 */
#include "protocol/exchange.h"

#include <algorithm>

#include "camera/link_state.h"
#include "platform/usb/bulk_reader.h"
#include "platform/usb/usb_device.h"

namespace {

constexpr uint8_t kVendorWrite = 0x40;  // vendor request, host to device, device recipient
constexpr uint8_t kRequestCommand = 0x04;
constexpr uint8_t kRequestOneByte = 0x0C;
constexpr uint16_t kCommandValue = 0x10;
// Largest total the 16-bit length cast below keeps intact; 0x10000 would become 0.
constexpr uint32_t kControlLimit = 0xFFFF;
constexpr uint32_t kDataLengthOffset = 6;

}  // namespace

int CanonCommandWrite(const uint8_t* transfer, uint32_t total) {
  if (CameraDevice == nullptr || total > kControlLimit) return -1;
  uint8_t request = total > 1 ? kRequestCommand : kRequestOneByte;
  // The control call takes a non-const buffer, but an OUT transfer only reads it.
  return CameraDevice->ControlTransfer(kVendorWrite, request, kCommandValue, 0,
                                       static_cast<uint16_t>(total),
                                       const_cast<uint8_t*>(transfer)) == 0
             ? 0
             : -1;
}

int CanonReadReply(uint8_t* buffer, uint32_t length) {
  const USBEndpoint* endpoint = CameraUSB;
  if (endpoint == nullptr) return -1;
  return endpoint->BulkTransfer(buffer, length) == 0 ? 0 : -1;
}

uint32_t CanonReplyDataLength(const uint8_t* reply) {
  return GetLittle32(reply + kDataLengthOffset);
}

CanonDataReader::CanonDataReader(uint32_t total, uint32_t chunkLimit)
    : total_(total), chunkLimit_(chunkLimit) {}

// Defined here because unique_ptr needs the complete USBBulkReader, which the header only
// declares.
CanonDataReader::~CanonDataReader() = default;

// With 10000 bytes and a limit of 4096 the chunks are 4096, 4096, 1808, then 0.
uint32_t CanonDataReader::NextChunk() const {
  return Done() ? 0 : std::min(total_ - offset_, chunkLimit_);
}

int CanonDataReader::ReadNext(uint8_t* destination) {
  uint32_t chunk = NextChunk();
  const USBEndpoint* endpoint = CameraUSB;
  if (chunk == 0 || endpoint == nullptr) return -1;
  // Created on the first read, so a reader that is never read from queues nothing.
  if (reads_ == nullptr) {
    reads_ = std::make_unique<USBBulkReader>(endpoint, total_, chunkLimit_);
    readsEndpoint_ = endpoint;
  }
  if (endpoint != readsEndpoint_ || reads_->Read(destination, chunk) != 0) return -1;
  // Reached only after a successful read, so a loop on Done() must stop at a failure or it never
  // ends.
  offset_ += chunk;
  return 0;
}

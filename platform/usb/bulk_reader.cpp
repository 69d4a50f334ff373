/*
 * Hands out a bulk IN transfer chunk by chunk while keeping further reads queued. Read calls fill
 * to top up the queue, reaps the oldest entry of pending_, copies it out and tops up again.
 * delivered_ counts bytes given to the caller and queued_ bytes asked of the device, so queued_
 * runs ahead by what pending_ holds. The first failure goes through fail, after which the object
 * only refuses.
 */
#include "platform/usb/bulk_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/usb/capture.h"
#include "platform/usb/usb_backend.h"
#include "platform/usb/usb_device.h"

using zirn::usb::CaptureTransfer;

uint32_t USBBulkReader::ReadsInFlight() {
  // The static's initializer runs once, so later changes to the environment have no effect.
  static const uint32_t depth = [] {
    const char* setting = std::getenv("ZIRN_USB_READ_AHEAD");
    return setting != nullptr && std::strcmp(setting, "off") == 0 ? 1u : kReadsInFlight;
  }();
  return depth;
}

USBBulkReader::USBBulkReader(const USBEndpoint* endpoint, uint64_t total, uint32_t chunkLimit)
    : total_(total), chunkLimit_(chunkLimit) {
  if (endpoint == nullptr || !endpoint->IsInput() || chunkLimit_ == 0) {
    failed_ = true;
    return;
  }
  address_ = endpoint->Address();
  const USBDevice* device = endpoint->Interface()->Device();
  // Shared ownership keeps the backend and capture alive even if the device object goes first.
  backend_ = device->backend_;
  capture_ = device->capture_;
  if (backend_ == nullptr) failed_ = true;
}

USBBulkReader::~USBBulkReader() {
  if (queue_ != nullptr) {
    // Cancel comes before the buffers in pending_ are released, since queued reads still point
    // into them.
    queue_->Cancel();
    for (const Pending& read : pending_) complete(read, zirn::usb::kCaptureCancelled);
  }
}

uint32_t USBBulkReader::NextChunk() const {
  if (delivered_ >= total_) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(total_ - delivered_, chunkLimit_));
}

void USBBulkReader::complete(const Pending& read, int status) {
  if (capture_ == nullptr) return;
  CaptureTransfer transfer;
  transfer.bus = backend_->Info().bus;
  transfer.address = backend_->Info().address;
  transfer.type = zirn::usb::kCaptureBulk;
  transfer.endpoint = address_;
  transfer.data = read.buffer.get();
  transfer.length = read.length;
  capture_->Complete(read.urb, transfer, status);
}

// Queues reads of the next chunks until kReadsInFlight are out or the length
// given is all asked for.
void USBBulkReader::fill() {
  if (queue_ == nullptr) queue_ = backend_->OpenBulkQueue(address_);
  const uint32_t depth = ReadsInFlight();
  while (!failed_ && pending_.size() < depth && queued_ < total_) {
    Pending read;
    // This is NextChunk's formula applied to queued_: with total 1000 and limit 400 the reads are
    // 400, 400 and 200, the very lengths the caller will ask for.
    read.length = static_cast<uint32_t>(std::min<uint64_t>(total_ - queued_, chunkLimit_));
    if (!spare_.empty()) {
      read.buffer = std::move(spare_.back());
      spare_.pop_back();
    } else {
      // Buffers have the full chunkLimit_ size even for a short last chunk, so a spare one fits
      // whichever read comes next.
      read.buffer.reset(new (std::nothrow) uint8_t[chunkLimit_]);
      if (read.buffer == nullptr) break;  // the reads already queued go on
    }
    CaptureTransfer transfer;
    transfer.bus = backend_->Info().bus;
    transfer.address = backend_->Info().address;
    transfer.type = zirn::usb::kCaptureBulk;
    transfer.endpoint = address_;
    transfer.length = read.length;
    read.urb = capture_ != nullptr ? capture_->Submit(transfer) : 0;
    if (queue_->Submit(read.buffer.get(), read.length) != 0) {
      // The URB was already recorded as submitted, so it is completed here to keep the capture
      // paired. queued_ has not moved, so the next fill tries the same chunk again.
      complete(read, backend_->Gone() ? zirn::usb::kCaptureGone : zirn::usb::kCaptureStall);
      break;  // reported when the caller comes to this chunk
    }
    queued_ += read.length;
    pending_.push_back(std::move(read));
  }
}

// Cancels and reaps every read still queued; from now on every Read fails.
void USBBulkReader::fail() {
  failed_ = true;
  if (queue_ != nullptr) queue_->Cancel();
  for (const Pending& read : pending_) complete(read, zirn::usb::kCaptureCancelled);
  pending_.clear();
}

int USBBulkReader::Read(void* data, uint32_t length) {
  if (failed_ || length == 0 || length != NextChunk() || data == nullptr) return -1;
  fill();
  // Nothing is pending even after fill, so this very chunk could not be queued.
  if (pending_.empty()) {
    fail();
    return -1;
  }
  // The oldest entry is taken to match what Reap returns, which relies on the queue finishing
  // reads in the order they were submitted.
  Pending read = std::move(pending_.front());
  pending_.pop_front();
  int result = queue_->Reap();
  int status = zirn::usb::kCaptureOk;
  if (result != 0) status = backend_->Gone() ? zirn::usb::kCaptureGone : zirn::usb::kCaptureStall;
  complete(read, status);
  if (result != 0) {
    fail();
    return -1;
  }
  // length equals read.length, because chunks are queued and delivered in the same order with the
  // same sizes.
  std::memcpy(data, read.buffer.get(), length);
  delivered_ += length;
  spare_.push_back(std::move(read.buffer));
  // The next read goes out while the caller handles this chunk; with one read
  // in flight it waits for the caller's next Read.
  if (ReadsInFlight() > 1) fill();
  return 0;
}

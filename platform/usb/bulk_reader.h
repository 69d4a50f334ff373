// Reading data of a known length from a bulk IN endpoint with the next reads
// already queued, so that the bus does not idle while the caller handles a
// chunk.
//
// Why the read-ahead lives here, under the caller's loop, and not in the loop:
// the caller says how many bytes follow and how large its chunks are, and
// goes on taking one chunk at a time exactly as with BulkTransfer (the same
// lengths, in the same order, each handed over before the next is taken). The
// reader queues up to kReadsInFlight reads of those very lengths and never one
// byte past the length it was given, so no byte of a later reply is taken from
// the device. How reads overlap is the backend's business (libusb submits
// them as transfers together; the simulated bus tells its device when each was
// queued), and every loop that reads data (a download, a thumbnail, a
// listing) gets it without a queue of its own.
//
// Failures keep their place: a read that fails is reported by the Read call of
// its own chunk, never earlier; the reads behind it are then cancelled and
// reaped before that call returns, and every later Read fails. Destroying the
// reader cancels and reaps whatever is still queued (a caller that stops
// early). The transfer buffers belong to the reader and go with it; no
// buffer of the caller's is ever handed to the device.
//
// Each read is one URB in a capture: submitted when queued, completed when
// reaped (cancelled reads complete with -ENOENT).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class USBEndpoint;

namespace zirn::usb {
class BackendDevice;
class BulkQueue;
class Capture;
}  // namespace zirn::usb

class USBBulkReader {
 public:
  // Reads in flight at most: enough to cover the host's time between two
  // chunks on any controller, few enough to cancel at once.
  static constexpr uint32_t kReadsInFlight = 3;
  // The reads in flight this process keeps: kReadsInFlight, or 1 (each read
  // asked for only when the caller comes to its chunk, as a plain loop of
  // BulkTransfer calls does) when ZIRN_USB_READ_AHEAD=off, for measuring the
  // two side by side. Read once.
  static uint32_t ReadsInFlight();

  // total bytes follow on endpoint (an IN endpoint; null makes every Read
  // fail), read in chunks of min(bytes left, chunkLimit). Nothing is queued
  // before the first Read. The reader holds the device's backend and capture
  // for its life; the endpoint object is used only here.
  USBBulkReader(const USBEndpoint* endpoint, uint64_t total, uint32_t chunkLimit);
  ~USBBulkReader();
  USBBulkReader(const USBBulkReader&) = delete;
  USBBulkReader& operator=(const USBBulkReader&) = delete;

  // The next chunk's length: min(bytes left, chunkLimit); 0 when all were read.
  uint32_t NextChunk() const;
  // Reads the next chunk into data (length must be NextChunk()). 0 when all
  // of its bytes came; -1 when its read failed, when length is not the next
  // chunk's, after an earlier failure, or when nothing is left.
  int Read(void* data, uint32_t length);

 private:
  struct Pending {
    std::unique_ptr<uint8_t[]> buffer;
    uint32_t length;
    uint64_t urb;
  };
  void fill();
  void fail();
  void complete(const Pending& read, int status);

  uint8_t address_ = 0;  // the endpoint's; the endpoint itself is not touched after
  uint64_t total_;
  uint32_t chunkLimit_;
  uint64_t delivered_ = 0;  // bytes handed to the caller
  uint64_t queued_ = 0;     // bytes asked of the device so far
  bool failed_ = false;
  std::shared_ptr<zirn::usb::BackendDevice> backend_;
  std::shared_ptr<zirn::usb::Capture> capture_;
  std::unique_ptr<zirn::usb::BulkQueue> queue_;
  std::deque<Pending> pending_;
  std::vector<std::unique_ptr<uint8_t[]>> spare_;
};

/*
 * Writes USB transfers to a pcap file in the usbmon layout. Open gives out one shared Capture per
 * path, so devices logging to the same path share a file and a run of URB ids. Submit draws an id
 * and writes an 'S' record; the caller passes that id to Complete, which writes the matching 'C'
 * record. Both go through writeRecord, which puts one whole record out under the capture's mutex.
 */
#include "platform/usb/capture.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

namespace zirn::usb {
namespace {

// pcap global header (24 bytes, host order):
//   magic 0xa1b2c3d4 | version 2.4 | thiszone 0 | sigfigs 0 | snaplen | link type
constexpr uint32_t kPcapMagic = 0xa1b2c3d4;
constexpr uint32_t kSnapLength = 0x40000;
constexpr uint32_t kLinkTypeUsbLinuxMmapped = 220;
constexpr uint32_t kUsbmonHeaderSize = 64;
// What usbmon gives a submit event as its status.
constexpr int32_t kStatusInProgress = -115;

// memcpy keeps host byte order and works at offsets that are not aligned for T.
template <typename T>
void put(uint8_t* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

// Setup packet fields are little-endian on the bus, so the bytes are placed one by one whatever
// the host's order: 0x1234 becomes 34 12.
void putLittle16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// live holds weak pointers, so the registry does not keep a file open; the last user's release
// closes it. opened remembers the path beyond that.
struct Registry {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Capture>> live;
  std::set<std::string> opened;  // paths this process has written to before
};

Registry& registry() {
  static Registry* instance = new Registry;  // outlives every capture at exit
  return *instance;
}

bool writeGlobalHeader(std::FILE* file) {
  uint8_t header[24] = {};
  put<uint32_t>(header + 0, kPcapMagic);
  put<uint16_t>(header + 4, 2);
  put<uint16_t>(header + 6, 4);
  put<int32_t>(header + 8, 0);
  put<uint32_t>(header + 12, 0);
  put<uint32_t>(header + 16, kSnapLength);
  put<uint32_t>(header + 20, kLinkTypeUsbLinuxMmapped);
  // Flushing here brings a write error to light while Open can still give up on the file.
  return std::fwrite(header, sizeof header, 1, file) == 1 && std::fflush(file) == 0;
}

}  // namespace

std::shared_ptr<Capture> Capture::FromEnvironment() {
  const char* path = std::getenv("ZIRN_USB_CAPTURE");
  if (path == nullptr || *path == '\0') return nullptr;
  return Open(path);
}

std::shared_ptr<Capture> Capture::Open(const std::string& path) {
  Registry& reg = registry();
  // Held to the end, so two threads opening the same path cannot both create a Capture for it.
  std::lock_guard lock(reg.mutex);
  if (auto existing = reg.live[path].lock()) return existing;

  // The first open in this process truncates an old file; a later one, after the earlier Capture
  // has closed, appends so that its records survive.
  bool again = reg.opened.count(path) != 0;
  std::FILE* file = std::fopen(path.c_str(), again ? "ab" : "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "zirn: cannot open USB capture file %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return nullptr;
  }
  // A file that already has content keeps its single global header; a second one in the middle
  // would be read as a record.
  bool empty = std::ftell(file) <= 0;
  if (empty && !writeGlobalHeader(file)) {
    std::fprintf(stderr, "zirn: cannot write USB capture file %s\n", path.c_str());
    std::fclose(file);
    return nullptr;
  }
  // Noted only once the header is written, so after a failed attempt the next one starts the file
  // afresh.
  reg.opened.insert(path);
  std::shared_ptr<Capture> capture(new Capture(path, file));
  reg.live[path] = capture;
  return capture;
}

Capture::Capture(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}

Capture::~Capture() { std::fclose(file_); }

uint64_t Capture::Submit(const CaptureTransfer& transfer) {
  uint64_t urb;
  {
    // The block ends before writeRecord, which locks the same mutex. Records of two threads may
    // therefore reach the file in a different order than their ids.
    std::lock_guard lock(mutex_);
    urb = nextUrb_++;
  }
  // Data travels with the event at which it is known: OUT data with the submit, IN data with a
  // successful completion.
  writeRecord(urb, 'S', transfer, kStatusInProgress, !transfer.IsIn());
  return urb;
}

void Capture::Complete(uint64_t urb, const CaptureTransfer& transfer, int status) {
  writeRecord(urb, 'C', transfer, status, transfer.IsIn() && status == kCaptureOk);
}

// One record: the pcap record header (16 bytes), the usbmon header (64 bytes)
// and the data captured with this event.
//
// | offset | usbmon field                                               |
// |  0     | URB id (8)         | 8 event | 9 type | 10 endpoint | 11 address |
// | 12     | bus (2)            | 14 setup flag  | 15 data flag            |
// | 16     | seconds (8)        | 24 microseconds (4) | 28 status (4)      |
// | 32     | URB length (4)     | 36 captured length (4)                   |
// | 40     | setup packet (8, little-endian as on the bus)                 |
// | 48     | interval, start frame, transfer flags, iso descriptors (4 each) |
void Capture::writeRecord(uint64_t urb, char event, const CaptureTransfer& transfer, int status,
                          bool withData) {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now).count();
  int64_t seconds = micros / 1000000;
  int32_t usec = static_cast<int32_t>(micros % 1000000);

  bool submit = event == 'S';
  bool carriesData = withData && transfer.data != nullptr;
  // A failed completion counts as having moved nothing, whatever length the transfer carries.
  uint32_t urbLength = (submit || status == kCaptureOk) ? transfer.length : 0;
  // The usbmon header counts towards the snap length, which leaves 262144 - 64 = 262080 bytes for
  // data. A 300000-byte read is cut to that, while the record's original length still says 300064.
  uint32_t captured = carriesData ? std::min(urbLength, kSnapLength - kUsbmonHeaderSize) : 0;

  uint8_t header[16 + kUsbmonHeaderSize] = {};
  put<uint32_t>(header + 0, static_cast<uint32_t>(seconds));
  put<uint32_t>(header + 4, static_cast<uint32_t>(usec));
  put<uint32_t>(header + 8, kUsbmonHeaderSize + captured);
  put<uint32_t>(header + 12, kUsbmonHeaderSize + (carriesData ? urbLength : 0));

  uint8_t* mon = header + 16;
  put<uint64_t>(mon + 0, urb);
  mon[8] = static_cast<uint8_t>(event);
  mon[9] = transfer.type;
  mon[10] = transfer.endpoint;
  mon[11] = transfer.address;
  put<uint16_t>(mon + 12, transfer.bus);
  bool withSetup = submit && transfer.setup != nullptr;
  // Zero marks a setup packet as present, '-' as absent; only a submit can carry one.
  mon[14] = withSetup ? 0 : '-';
  bool noDataByDirection = submit ? transfer.IsIn() : !transfer.IsIn();
  // Zero stands for data present or nothing to carry. A successful 512-byte IN read has '<' on its
  // submit and 0 on its completion; an OUT write of that size has 0 and then '>'.
  mon[15] = (noDataByDirection && urbLength != 0) ? (submit ? '<' : '>') : 0;
  put<int64_t>(mon + 16, seconds);
  put<int32_t>(mon + 24, usec);
  put<int32_t>(mon + 28, submit ? kStatusInProgress : status);
  put<uint32_t>(mon + 32, urbLength);
  put<uint32_t>(mon + 36, captured);
  if (withSetup) {
    const ControlSetup& setup = *transfer.setup;
    mon[40] = setup.requestType;
    mon[41] = setup.request;
    putLittle16(mon + 42, setup.value);
    putLittle16(mon + 44, setup.index);
    putLittle16(mon + 46, setup.length);
  }

  // One lock covers header, data and flush, so records of different threads do not interleave.
  // Flushing each record hands it to the system at once, so it outlasts a crash of the process.
  std::lock_guard lock(mutex_);
  std::fwrite(header, sizeof header, 1, file_);
  if (captured != 0) std::fwrite(transfer.data, captured, 1, file_);
  std::fflush(file_);
}

}  // namespace zirn::usb

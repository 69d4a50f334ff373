// What a USB capture (zirn --capture, usbmon pcap) shows of the wire: the
// bulk IN bytes that came, the time from the first bulk request to the last
// completion, the share of 1,216,000 B/s (USB 1.1 full-speed bulk) that makes,
// and the wire time of the same transfers on a bus model with a host that
// costs nothing (each transfer asked for when the one before it was seen
// complete, or together with it when the run had queued it):
//
//   wire_share FILE [wire|uhci|ehci|xhci]     (default wire)
//
// prints one line: BYTES SPAN_S SHARE WIRE_S SPAN/WIRE
// bench/wire_bench.sh runs it on paced runs of zirn.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "sim/frame_bus.h"

namespace {

constexpr size_t kGlobalHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr size_t kUsbmonHeader = 64;
constexpr uint8_t kBulk = 3;
constexpr double kWireRate = 1216000.0;

uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

struct Read {
  int64_t submitted = 0;  // microseconds
  int64_t completed = -1;
  uint32_t bytes = 0;
};

// Bulk IN transfers in the order they were submitted.
bool Load(const char* path, std::vector<Read>* reads) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char global[kGlobalHeader];
  if (std::fread(global, 1, sizeof global, file) != sizeof global ||
      Read32(global) != 0xa1b2c3d4u) {
    std::fclose(file);
    return false;
  }
  std::map<uint64_t, size_t> open;
  unsigned char head[kRecordHeader + kUsbmonHeader];
  static unsigned char skip[1 << 16];
  while (std::fread(head, 1, sizeof head, file) == sizeof head) {
    const uint32_t included = Read32(head + 8);
    if (included < kUsbmonHeader) break;
    for (uint32_t left = included - kUsbmonHeader; left > 0;) {
      const size_t n = left < sizeof skip ? left : sizeof skip;
      if (std::fread(skip, 1, n, file) != n) break;
      left -= static_cast<uint32_t>(n);
    }
    const unsigned char* mon = head + kRecordHeader;
    if (mon[9] != kBulk || (mon[10] & 0x80) == 0) continue;
    uint64_t urb;
    std::memcpy(&urb, mon, sizeof urb);
    const int64_t us = int64_t{Read32(head)} * 1000000 + Read32(head + 4);
    if (mon[8] == 'S') {
      open[urb] = reads->size();
      reads->push_back({us, -1, 0});
    } else if (mon[8] == 'C' && open.count(urb) != 0) {
      Read& read = (*reads)[open[urb]];
      read.completed = us;
      int32_t status;
      std::memcpy(&status, mon + 28, sizeof status);
      read.bytes = status == 0 ? Read32(mon + 32) : 0;
      open.erase(urb);
    }
  }
  std::fclose(file);
  return true;
}

// The same transfers on the model with no host time between them.
double WireSeconds(const std::vector<Read>& reads, zirn::sim::BusModel model) {
  uint64_t bytes = 0;
  for (const Read& read : reads) bytes += read.bytes;
  if (model == zirn::sim::BusModel::kWire) return static_cast<double>(bytes) / kWireRate;
  using Clock = zirn::sim::FrameBus::Clock;
  const Clock::time_point origin{};
  zirn::sim::FrameBus bus(model, origin);
  Clock::time_point seen = origin, asked = origin;
  for (size_t i = 0; i < reads.size(); ++i) {
    if (reads[i].completed < 0) continue;
    const bool queued =
        i > 0 && reads[i - 1].completed >= 0 && reads[i].submitted < reads[i - 1].completed;
    if (!queued) asked = seen;
    seen = std::max(seen, bus.Complete(asked, reads[i].bytes));
  }
  return std::chrono::duration<double>(seen - origin).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wire_share FILE [wire|uhci|ehci|xhci]\n");
    return 64;
  }
  auto model = zirn::sim::BusModelFromText(argc > 2 ? argv[2] : "wire");
  if (!model) {
    std::fprintf(stderr, "wire_share: unknown model %s\n", argv[2]);
    return 64;
  }
  std::vector<Read> reads;
  if (!Load(argv[1], &reads)) {
    std::fprintf(stderr, "%s: not a readable pcap file written on this machine\n", argv[1]);
    return 66;
  }
  uint64_t bytes = 0;
  int64_t first = -1, last = -1;
  for (const Read& read : reads) {
    bytes += read.bytes;
    if (first < 0 || read.submitted < first) first = read.submitted;
    if (read.completed > last) last = read.completed;
  }
  if (bytes == 0 || last <= first) {
    std::fprintf(stderr, "%s: no bulk data\n", argv[1]);
    return 65;
  }
  const double span = static_cast<double>(last - first) / 1e6;
  const double wire = WireSeconds(reads, *model);
  std::printf("%llu %.4f %.4f %.4f %.4f\n", static_cast<unsigned long long>(bytes), span,
              static_cast<double>(bytes) / span / kWireRate, wire, span / wire);
  return 0;
}

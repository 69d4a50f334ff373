// The gaps between a USB capture's bulk transfers: from each bulk transfer's
// completion to the next one's submission, in a pcap of the Linux usbmon
// format (zirn --capture). Prints the longest gap and how many gaps were
// longer than a threshold, in milliseconds:
//
//   bulk_gaps FILE [THRESHOLD_MS]     (default threshold 5 ms)
//
// bench/history_gap.sh runs it on paced gets with and without the download history.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kGlobalHeader = 24;
constexpr size_t kRecordHeader = 16;
constexpr size_t kUsbmonHeader = 64;
constexpr uint8_t kBulk = 3;

uint32_t Read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bulk_gaps FILE [THRESHOLD_MS]\n");
    return 64;
  }
  const double threshold = argc > 2 ? std::atof(argv[2]) : 5.0;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::perror(argv[1]);
    return 66;
  }
  unsigned char global[kGlobalHeader];
  if (std::fread(global, 1, sizeof global, file) != sizeof global ||
      Read32(global) != 0xa1b2c3d4u) {
    std::fprintf(stderr, "%s: not a pcap file written on this machine\n", argv[1]);
    return 65;
  }
  double lastComplete = -1, longest = 0, over = 0;
  long gaps = 0, longGaps = 0, transfers = 0;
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
    if (mon[9] != kBulk) continue;
    const double ms = Read32(head) * 1000.0 + Read32(head + 4) / 1000.0;
    if (mon[8] == 'C') {
      lastComplete = ms;
      ++transfers;
    } else if (mon[8] == 'S' && lastComplete >= 0) {
      const double gap = ms - lastComplete;
      ++gaps;
      if (gap > longest) longest = gap;
      if (gap > threshold) {
        ++longGaps;
        over += gap;
      }
    }
  }
  std::fclose(file);
  std::printf("%.3f longest gap (ms); %ld bulk transfers; %ld gaps over %.1f ms, %.1f ms in all\n",
              longest, transfers, longGaps, threshold, over);
  return 0;
}

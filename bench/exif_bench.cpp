// The EXIF scanner and thumbnail retrieval:
// - the scanner over the heads of the sample pictures (as getthumb sends them),
//   over a dense directory of 65536 entries (every byte handled) and over a
//   64 MiB stream whose thumbnail lies far behind its directories (skipped and
//   copied in runs), each through a fake bulk endpoint;
// - getThumbnail of a 160x120 thumbnail through the simulated bus: command,
//   reply, scan and decode.
// Goals: 500 MB/s of scanning, under 1 ms a thumbnail.
//
//   build/default/bin/exif_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_stderr.h"
#include "camera/picture_table.h"
#include "exif/exif_parse.h"
#include "exif/thumbnail_stream.h"
#include "include/zirn/entry_points.h"
#include "platform/be/bitmap.h"
#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "sim/jpeg_head.h"
#include "sim/sim_camera.h"
#include "tests/exif/exif_stream.h"
#include "tests/support/stream_endpoint.h"

namespace {

using zirn::test::Bytes;
using zirn::test::ExifStream;
using zirn::test::StreamEndpoint;

const char* const kSampleFiles[] = {"canon_s40_IMG_0108.jpg", "canon_g2_IMG_0311.jpg",
                                    "canon_s70_IMG_4204.jpg", "canon_s40_CRW_0101.thm.jpg"};

// The bytes getthumb sends for a sample picture; empty when it is not at hand.
Bytes SampleHead(const std::string& name) {
  std::ifstream in(std::string(ZIRN_SAMPLES_DIR) + "/" + name, std::ios::binary);
  Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  uint64_t head = zirn::sim::ThumbnailHeadLength(zirn::sim::ReadJpegHead(file.data(), file.size()),
                                                 file.size());
  file.resize(head);
  return file;
}

// Scans the endpoint's whole stream once per iteration; bytes processed are
// the bytes the scan read.
void ScanRepeatedly(benchmark::State& state, StreamEndpoint& endpoint, uint32_t length) {
  zirn::bench::QuietStderr quiet;
  uint64_t read = 0;
  for (auto _ : state) {
    endpoint.Rewind();
    ThumbnailStream stream;
    canonPictureDesc record{};
    benchmark::DoNotOptimize(exifparse(endpoint.Endpoint(), &stream, length, &record));
    read += endpoint.Served();
  }
  state.SetBytesProcessed(static_cast<int64_t>(read));
}

void BM_ScanSampleHead(benchmark::State& state) {
  const char* name = kSampleFiles[state.range(0)];
  Bytes head = SampleHead(name);
  if (head.empty()) {
    state.SkipWithError("sample pictures not found");
    return;
  }
  state.SetLabel(name);
  StreamEndpoint endpoint(head);
  ScanRepeatedly(state, endpoint, static_cast<uint32_t>(head.size()));
}
BENCHMARK(BM_ScanSampleHead)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// IFD0 with a stored entry count of 0: 65536 entries, every byte handled.
void BM_ScanDenseDirectory(benchmark::State& state) {
  std::vector<zirn::test::IfdEntry> entries(65536, zirn::test::IfdEntry{0x010F, 2, 4, 0});
  ExifStream s;
  s.Ifd(8, entries, 0, 0);
  Bytes stream = s.Build();
  StreamEndpoint endpoint(stream);
  ScanRepeatedly(state, endpoint, static_cast<uint32_t>(stream.size()));
}
BENCHMARK(BM_ScanDenseDirectory)->Unit(benchmark::kMicrosecond);

// 64 MiB: the directories of a picture, a thumbnail offset 60 MiB on, and
// everything from there copied in chunk runs into the bounded stream.
void BM_ScanLargeStream(benchmark::State& state) {
  constexpr uint32_t kTotal = 64u << 20;
  constexpr uint32_t kThumbnailAt = 60u << 20;
  ExifStream s;
  s.Ifd(8, {zirn::test::Long(0x8769, 26)}, 56)
      .Ifd(26, {zirn::test::Short(0xA002, 640), zirn::test::Short(0xA003, 480)}, 0)
      .Ifd(56, {zirn::test::Long(0x0201, kThumbnailAt), zirn::test::Long(0x0202, 5000)}, 0);
  StreamEndpoint endpoint(s.Build(), kTotal, 0x5A);
  ScanRepeatedly(state, endpoint, kTotal);
}
BENCHMARK(BM_ScanLargeStream)->Unit(benchmark::kMillisecond);

// The whole getThumbnail of a demo-card picture (160x120 thumbnail).
void BM_GetThumbnail(benchmark::State& state) {
  auto bus = zirn::usb::SimBus::Create();
  zirn::usb::SetBackend(bus);
  auto camera = std::make_shared<zirn::sim::SimCamera>(zirn::sim::CameraOptions{});
  bus->Plug(camera);
  zirn::bench::QuietStderr quiet;
  int32_t count = 0;
  if (openCamera() != 0 || getNumberofPics(&count) != 0 || setCurrentPicture(0) != 0) {
    state.SkipWithError("no camera attached");
    return;
  }
  for (auto _ : state) {
    BBitmap* bitmap = nullptr;
    if (getThumbnail(&bitmap) != 0 || bitmap == nullptr ||
        bitmap->Bounds().IntegerWidth() + 1 != 160) {
      state.SkipWithError("no 160x120 thumbnail");
      delete bitmap;
      break;
    }
    delete bitmap;
    camera->ClearTransfers();
  }
  closeCamera();
  bus->UnplugAll();
}
BENCHMARK(BM_GetThumbnail)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// The directory listing: parsing a card of N pictures, and the whole
// getNumberofPics for it through the simulated camera. The parser's summary
// (one line a picture) goes to standard error, which is pointed at /dev/null
// while the benchmarks run, so the terminal's speed is not measured.
//
//   build/d2-default/bin/dir_listing_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "include/zirn/entry_points.h"
#include "camera/picture_table.h"
#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "protocol/dir_parser.h"
#include "sim/sim_camera.h"
#include "bench/quiet_stderr.h"
#include "tests/protocol/listing_builder.h"

namespace {

// A card of pictures spread over folders of 100, with a .THM beside every
// fourth picture, as the cameras write them.
std::vector<uint8_t> CardListing(int64_t pictures) {
  zirn::test::ListingBuilder listing;
  listing.Drive("D:").Enter("\\DCIM");
  for (int64_t i = 0; i < pictures; ++i) {
    if (i % 100 == 0) {
      if (i > 0) listing.Leave();
      listing.Enter("\\" + std::to_string(100 + i / 100) + "CANON");
    }
    char name[16];
    std::snprintf(name, sizeof name, "IMG_%04lld.JPG", static_cast<long long>(i % 10000));
    listing.File(name, static_cast<uint32_t>(500000 + i), static_cast<uint32_t>(1000000000 + i));
    if (i % 4 == 0) listing.File(std::string(name, 8) + ".THM", 4096, 1000000000);
  }
  return listing.Leave().Leave().End().Bytes();
}

void BM_ParseDir(benchmark::State& state) {
  std::vector<uint8_t> listing = CardListing(state.range(0));
  zirn::bench::QuietStderr quiet;
  for (auto _ : state) {
    CanonParseDir(listing.data(), static_cast<uint32_t>(listing.size()));
    benchmark::DoNotOptimize(PictureCount);
  }
  if (PictureCount != state.range(0)) state.SkipWithError("wrong picture count");
  PictureTableClear();
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * listing.size()));
}
BENCHMARK(BM_ParseDir)
    ->RangeMultiplier(2)
    ->Range(625, 20000)
    ->Arg(5000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void BM_GetNumberofPics(benchmark::State& state) {
  auto bus = zirn::usb::SimBus::Create();
  zirn::usb::SetBackend(bus);
  auto camera = std::make_shared<zirn::sim::SimCamera>(zirn::sim::CameraOptions{});
  camera->SetListing(CardListing(state.range(0)));
  bus->Plug(camera);
  zirn::bench::QuietStderr quiet;
  if (openCamera() != 0) {
    state.SkipWithError("no camera attached");
    return;
  }
  int32_t count = 0;
  for (auto _ : state) {
    if (getNumberofPics(&count) != 0) {
      state.SkipWithError("getNumberofPics failed");
      break;
    }
    camera->ClearTransfers();
  }
  if (count != state.range(0)) state.SkipWithError("wrong picture count");
  closeCamera();
  bus->UnplugAll();
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetNumberofPics)
    ->RangeMultiplier(2)
    ->Range(625, 20000)
    ->Arg(5000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

// downloadPicture of a large file through the plug-in, the platform layer and
// the simulated camera on the simulated bus: pacing off, the camera keeping no
// record of its transfers, and a progress target whose looper consumes every
// message, as the host's does. The plug-in's diagnostics go to /dev/null.
//
//   build/default/bin/download_bench                       throughput (bytes_per_second)
//   build/default/bin/download_bench --peak-rss MIB        one download of MIB MiB, then
//                                                          the process's peak RSS (VmHWM)
//
// The card and the downloads live in a fresh folder under $ZIRN_BENCH_DIR
// (default /dev/shm when it exists, else /tmp), removed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_stderr.h"
#include "include/zirn/entry_points.h"
#include "platform/be/looper.h"
#include "platform/be/path.h"
#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "sim/sim_camera.h"

namespace {

namespace fs = std::filesystem;

using zirn::bench::QuietStderr;

// The host's progress looper: takes every message and adds up "updateby".
class Progress : public BLooper {
 public:
  ~Progress() override { Quit(); }
  void MessageReceived(BMessage* message) override {
    float updateby = 0;
    if (message->FindFloat("updateby", &updateby) == B_OK) bytes_ += updateby;
  }
  double bytes_ = 0;
};

// A card holding one movie of the given size, a camera serving it, an open
// connection with the picture selected, and the folder downloads go to.
class Session {
 public:
  explicit Session(uint64_t bytes) {
    const char* base = std::getenv("ZIRN_BENCH_DIR");
    std::string pattern = (base != nullptr          ? std::string(base)
                           : fs::exists("/dev/shm") ? std::string("/dev/shm")
                                                    : std::string("/tmp")) +
                          "/zirn_download_bench_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    root_ = pattern;
    fs::create_directories(root_ + "/card/DCIM/100CANON");
    fs::create_directories(root_ + "/out");
    if (!WriteCardFile(root_ + "/card/DCIM/100CANON/MVI_0001.AVI", bytes)) return;

    bus_ = zirn::usb::SimBus::Create();
    zirn::usb::SetBackend(bus_);
    zirn::sim::CameraOptions options;
    options.card = root_ + "/card";
    options.keepTransfers = false;  // a record of every transfer would grow with the file
    bus_->Plug(std::make_shared<zirn::sim::SimCamera>(options));
    QuietStderr quiet;
    int32_t count = 0;
    ok_ = openCamera() == 0 && getNumberofPics(&count) == 0 && count == 1 &&
          setCurrentPicture(0) == 0 && progress_.Run() == B_OK && setMessageTarget(&progress_) == 0;
  }
  ~Session() {
    {
      QuietStderr quiet;
      setMessageTarget(nullptr);
      closeCamera();
    }
    progress_.Quit();
    if (bus_) bus_->UnplugAll();
    std::error_code ignored;
    if (!root_.empty()) fs::remove_all(root_, ignored);
  }
  bool Ok() const { return ok_; }

  // One download into the out folder.
  int32_t Download() {
    const std::string folder = root_ + "/out";
    QuietStderr quiet;
    return downloadPicture(BPath(folder.c_str()));
  }
  // Removes the downloaded file, so that the next download can make it anew.
  void RemoveDownload() {
    std::error_code ignored;
    fs::remove(root_ + "/out/MVI_0001.AVI", ignored);
  }

 private:
  static bool WriteCardFile(const std::string& path, uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + i / 4096);
    for (uint64_t left = bytes; left > 0;) {
      const uint64_t n = std::min<uint64_t>(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    return static_cast<bool>(out);
  }

  std::string root_;
  std::shared_ptr<zirn::usb::SimBus> bus_;
  Progress progress_;
  bool ok_ = false;
};

void BM_Download(benchmark::State& state) {
  const uint64_t bytes = static_cast<uint64_t>(state.range(0)) << 20;
  Session session(bytes);
  if (!session.Ok()) {
    state.SkipWithError("no session: card folder or camera");
    return;
  }
  for (auto _ : state) {
    if (session.Download() != 0) {
      state.SkipWithError("the download failed");
      return;
    }
    state.PauseTiming();  // removing the file is not part of a download
    session.RemoveDownload();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Download)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// The process's peak resident set (VmHWM), in KiB; -1 when unknown.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

int PeakRss(const char* mib) {
  const uint64_t bytes = std::strtoull(mib, nullptr, 10) << 20;
  int32_t result = -1;
  {
    Session session(bytes);
    if (!session.Ok()) {
      std::fprintf(stderr, "no session: card folder or camera\n");
      return 1;
    }
    result = session.Download();
  }
  std::printf("download of %s MiB: result %d, peak RSS %ld KiB\n", mib, result, PeakRssKiB());
  return result == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--peak-rss") == 0) return PeakRss(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

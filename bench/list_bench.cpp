// The host's own cost around the plug-in, as a user meets it: `zirn --json
// list` of a card of 20,000 files (the simulated camera serving a hand-made
// listing to an empty card, unpaced), and `zirn list` with no camera to open, each run as a
// child process. Prints the median wall time of each and the largest resident
// set of the listing runs. Goals: the listing within 50 ms and 32 MB, "no
// camera found" within 100 ms.
//
//   build/default/bin/list_bench [ZIRN]     (default: zirn beside this program)
//   ZIRN_BENCH_RUNS=N runs of each (default 9); ZIRN_BENCH_FILES=N files (20000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "sim/card.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Sample {
  double milliseconds = 0;
  long maxRssKb = 0;
  int status = -1;
};

// A card of files in folders of 100, as the cameras write them.
std::vector<uint8_t> Listing(int files) {
  using zirn::sim::AppendRecord;
  std::vector<uint8_t> l;
  AppendRecord(zirn::sim::kTreeRecord, 0, 0, "D:", &l);
  AppendRecord(zirn::sim::kTreeRecord, 0, 0, ".\\DCIM", &l);
  char name[32];
  for (int i = 0; i < files; ++i) {
    if (i % 100 == 0) {
      if (i > 0) AppendRecord(zirn::sim::kTreeRecord, 0, 0, "..", &l);
      std::snprintf(name, sizeof name, ".\\%03dCANON", 100 + i / 100 % 900);
      AppendRecord(zirn::sim::kTreeRecord, 0, 0, name, &l);
    }
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i % 10000);
    AppendRecord(zirn::sim::kFileRecord, 1000000 + static_cast<uint32_t>(i),
                 1000000000 + static_cast<uint32_t>(i) * 60, name, &l);
  }
  AppendRecord(zirn::sim::kTreeRecord, 0, 0, "..", &l);
  AppendRecord(zirn::sim::kTreeRecord, 0, 0, "..", &l);
  AppendRecord(zirn::sim::kFileRecord, 0, 0, "", &l);
  return l;
}

// Runs zirn with args and the extra variables, its output to /dev/null.
Sample Run(const std::string& zirn, const std::vector<std::string>& args,
           const std::vector<std::string>& extraEnv) {
  std::vector<std::string> words = {zirn};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText(extraEnv);
  for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Sample sample;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, zirn.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    sample.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    sample.maxRssKb = usage.ru_maxrss;
    sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  return sample;
}

double Median(std::vector<Sample> samples) {
  std::sort(samples.begin(), samples.end(),
            [](const Sample& a, const Sample& b) { return a.milliseconds < b.milliseconds; });
  return samples.empty() ? 0 : samples[samples.size() / 2].milliseconds;
}

int Number(const char* variable, int fallback) {
  const char* text = std::getenv(variable);
  return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string zirn = argc > 1 ? argv[1] : (fs::path(argv[0]).parent_path() / "zirn").string();
  const int runs = Number("ZIRN_BENCH_RUNS", 9);
  const int files = Number("ZIRN_BENCH_FILES", 20000);
  char folder[] = "/tmp/zirn-list-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string work = folder;
  const std::string listingPath = work + "/listing";
  const std::vector<uint8_t> listing = Listing(files);
  std::ofstream(listingPath, std::ios::binary)
      .write(reinterpret_cast<const char*>(listing.data()),
             static_cast<std::streamsize>(listing.size()));
  // An empty card: the listing is the hand-made one, and no demo picture is made.
  fs::create_directories(work + "/card/DCIM");
  const std::string card = "--simulate=" + work + "/card";
  const std::vector<std::string> home = {"HOME=" + work, "XDG_STATE_HOME=" + work + "/state",
                                         "XDG_CONFIG_HOME=" + work + "/config"};

  std::vector<Sample> listed, none, noneSimulated;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::string> env = home;
    env.push_back("ZIRN_SIM_LISTING=" + listingPath);
    listed.push_back(Run(zirn, {card, "--json", "list"}, env));
    env = home;
    env.push_back("ZIRN_USB_VENDORS=ffff");
    none.push_back(Run(zirn, {"list"}, env));
    env = home;
    env.push_back("ZIRN_SIM_PLUG=" + work + "/not-plugged");
    noneSimulated.push_back(Run(zirn, {card, "list"}, env));
  }
  long rss = 0;
  bool ok = true;
  for (const Sample& s : listed) {
    rss = std::max(rss, s.maxRssKb);
    ok = ok && s.status == 0;
  }
  for (const Sample& s : none) ok = ok && s.status == 69;
  for (const Sample& s : noneSimulated) ok = ok && s.status == 69;
  std::printf(
      "zirn --json list, %d files:          %7.1f ms median of %d, max RSS %.1f MB (goal 50 ms, 32 "
      "MB)\n",
      files, Median(listed), runs, rss / 1024.0);
  std::printf("no camera on the USB bus:             %7.1f ms median (goal 100 ms)\n",
              Median(none));
  std::printf("no simulated camera plugged in:       %7.1f ms median (goal 100 ms)\n",
              Median(noneSimulated));
  if (!ok)
    std::printf("some runs did not end as expected (0 for the listing, 69 without a camera)\n");
  fs::remove_all(work);
  return ok ? 0 : 1;
}

// `zirn mount` end to end: the built zirn mounting the simulated camera's
// card on a temporary folder of the test's own. Every test unmounts in its
// teardown (lazily, so a test that failed half-way leaves no mount behind),
// every wait is bounded, and the tests skip, saying why, where FUSE cannot be
// used (no /dev/fuse, or no fusermount3).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/sim_camera.h"
#include "tests/host/zirn_process.h"

namespace zirn::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Why FUSE cannot be used here, or "".
inline std::string FuseMissing() {
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no usable /dev/fuse on this machine";
  if (std::system("command -v fusermount3 >/dev/null 2>&1") != 0)
    return "fusermount3 is not installed";
  return "";
}

// Whether dir is a mount point now (the kernel's mount table).
inline bool IsMounted(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == dir) return true;
  }
  return false;
}

// Waits (bounded) until check() holds.
template <typename Check>
bool Eventually(Check check, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

inline int Shell(const std::string& command) {
  const int raw = std::system(command.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128;
}

inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// The regular files under a folder, relative paths, and their bytes.
inline std::map<std::string, std::string> FilesUnder(const fs::path& root, bool hidden = false) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (!hidden && !name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file())
      files[fs::relative(it->path(), root).string()] = ReadFile(it->path().string());
  }
  return files;
}

class MountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = FuseMissing(); !why.empty())
      GTEST_SKIP() << "zirn mount not tested: " << why;
    root_ = home_.Root();
    card_ = root_ / "card";
    ASSERT_TRUE(sim::WriteDemoCard(card_.string()));
    point_ = root_ / "mnt";
    fs::create_directories(point_);
    env_ = home_.Env();
  }

  void TearDown() override {
    if (point_.empty()) return;
    if (zirn_) {
      zirn_->Signal(SIGTERM);
      zirn_->Wait(30s);
    }
    Shell("fusermount3 -u -z " + Quoted(point_.string()) + " 2>/dev/null");
    zirn_.reset();
    EXPECT_FALSE(IsMounted(point_.string())) << "the test left a mount behind";
  }

  // Starts `zirn --json mount` (extra options after the mount point) and
  // waits until the card is listed in it. False when it never was.
  bool Mount(std::vector<std::string> options = {}, std::map<std::string, std::string> env = {}) {
    std::vector<std::string> args = {"--simulate=" + card_.string(), "--json", "mount",
                                     point_.string()};
    args.insert(args.end(), options.begin(), options.end());
    std::map<std::string, std::string> all = env_;
    for (auto& [name, value] : env) all[name] = value;
    zirn_ = std::make_unique<StreamedZirn>(MakeRun(args, all));
    return zirn_->WaitFor("attached", 60s).has_value();
  }

  // The card's camera folder as the mount shows it.
  fs::path CardFolder(const std::string& name) const { return card_ / "DCIM" / name; }
  std::string CacheRoot() const { return root_.string() + "/state/zirn/mount-cache"; }
  // Bytes the cache's files hold now: their length, or the disk they take
  // where that is less (a file given back behind its reader).
  uint64_t CacheBytes() const {
    uint64_t bytes = 0;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(CacheRoot(), e);
         !e && it != fs::recursive_directory_iterator(); it.increment(e)) {
      struct stat st {};
      if (lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
        bytes += std::min<uint64_t>(static_cast<uint64_t>(st.st_size),
                                    static_cast<uint64_t>(st.st_blocks) * 512);
    }
    return bytes;
  }
  // The files left in the cache's folders (partial downloads included).
  std::vector<std::string> CacheFiles() const {
    std::vector<std::string> files;
    std::error_code e;
    for (auto it = fs::recursive_directory_iterator(CacheRoot(), e);
         !e && it != fs::recursive_directory_iterator(); it.increment(e))
      files.push_back(it->path().string());
    return files;
  }

  ZirnHome home_;
  fs::path root_, card_, point_;
  std::map<std::string, std::string> env_;
  std::unique_ptr<StreamedZirn> zirn_;
};

}  // namespace zirn::test

// zirn-usb-emul: runs a command against an emulated Canon camera on an
// emulated USB bus, and exits with the command's status.
//
//   zirn-usb-emul [--timeout SEC] [--product HEX] [--unplugged] [--busy]
//                 [--plug-pause MS] -- COMMAND ARGS...
//
// The harness owns a umockdev testbed with one camera on it (the simulated
// camera, configured from ZIRN_SIM_* as sim/sim_camera.h describes) and runs
// COMMAND under umockdev's preload, so that an unmodified libusb program sees
// the camera. The child steers the bus through the file descriptor named by
// ZIRN_EMUL_CONTROL_FD, one line per command, each answered "ok" or "error ...":
//   plug [denied]     plug a fresh camera in (its node mode 0000 when denied)
//   unplug            pull the camera out
//   unplug-in-flight [N]  let N bulk transfers through (none when N is not
//                     given), hold the next one unanswered, then pull the
//                     camera out; answered "armed" at once, "ok" once it is out
//   short-bulk N      the next bulk transfer moves only N bytes
//   busy on|off       claiming the interface fails with EBUSY (another program)
// --plug-pause holds the harness back for MS milliseconds each time a camera
// has gone on the bus, before it answers or does anything else: the child meets
// the camera while the harness lags behind, as on a loaded machine.
// ZIRN_EMUL_LISTING names a file that holds the listing the camera serves.
// A child that runs past the time limit is killed (status 124).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ftw.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/usb_emul/usbfs_device.h"

#ifdef ZIRN_EMUL_HAVE_SIM
#include "sim/sim_camera.h"
#else
#include "tests/usb_emul/mini_camera.h"
#endif

extern char** environ;

namespace {

constexpr int kDefaultTimeoutSeconds = 60;
volatile sig_atomic_t gStopSignal = 0;
char gTestbedRoot[4096];  // removed if the harness dies before it cleans up

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// umockdev ends the process with abort() on errors of its own; the testbed's
// folder must not stay behind in /tmp.
void OnAbort(int signal) {
  if (gTestbedRoot[0]) nftw(gTestbedRoot, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

struct Options {
  int timeoutSeconds = kDefaultTimeoutSeconds;
  int product = -1;  // -1: the camera's own choice
  int plugPauseMs = 0;
  bool unplugged = false;
  bool busy = false;
  std::vector<char*> command;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string word = argv[i];
    if (word == "--timeout" && i + 1 < argc) {
      options->timeoutSeconds = std::atoi(argv[++i]);
    } else if (word == "--product" && i + 1 < argc) {
      options->product = static_cast<int>(std::strtol(argv[++i], nullptr, 16));
    } else if (word == "--plug-pause" && i + 1 < argc) {
      options->plugPauseMs = std::atoi(argv[++i]);
    } else if (word == "--unplugged") {
      options->unplugged = true;
    } else if (word == "--busy") {
      options->busy = true;
    } else {
      std::fprintf(stderr, "zirn-usb-emul: unknown option %s\n", argv[i]);
      return false;
    }
  }
  for (++i; i < argc; ++i) options->command.push_back(argv[i]);
  options->command.push_back(nullptr);
  return options->command.size() > 1 && options->timeoutSeconds > 0;
}

// A camera, and the listing it serves.
struct Camera {
  std::shared_ptr<zirn::usb::SimDevice> device;
  std::vector<uint8_t> listing;
};

Camera MakeCamera(const Options& options) {
#ifdef ZIRN_EMUL_HAVE_SIM
  auto cameraOptions = zirn::sim::CameraOptions::FromEnvironment();
  if (options.product >= 0) cameraOptions.product = static_cast<uint16_t>(options.product);
  auto camera = std::make_shared<zirn::sim::SimCamera>(cameraOptions);
  return {camera, camera->Listing()};
#else
  auto camera = std::make_shared<zirn::emul::MiniCamera>(
      options.product >= 0 ? static_cast<uint16_t>(options.product) : 0x3055);
  return {camera, camera->Listing()};
#endif
}

class Harness {
 public:
  Harness(const Options& options) : options_(options), testbed_(umockdev_testbed_new()) {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
    std::snprintf(gTestbedRoot, sizeof gTestbedRoot, "%s", root_.c_str());
    std::signal(SIGABRT, OnAbort);
    std::signal(SIGSEGV, OnAbort);
  }
  ~Harness() {
    devices_.clear();
    g_object_unref(testbed_);
    gTestbedRoot[0] = 0;
  }
  std::string ListingPath() const { return root_ + "/zirn-listing.bin"; }
  std::string Command(const std::string& line);
  void Service(int control);
  bool Plug(bool denied, std::string* error);

 private:
  zirn::emul::UsbfsDevice* Current() {
    return plugged_ && !devices_.empty() ? devices_.back().get() : nullptr;
  }
  void Unplug();

  Options options_;
  UMockdevTestbed* testbed_;
  std::string root_;
  // Devices stay until the end: a child may still hold a pulled one open.
  std::vector<std::unique_ptr<zirn::emul::UsbfsDevice>> devices_;
  unsigned nextAddress_ = 2;
  bool plugged_ = false;
  bool busy_ = false;
  bool unplugWhenHeld_ = false;
};

bool Harness::Plug(bool denied, std::string* error) {
  if (plugged_) {
    *error = "already plugged in";
    return false;
  }
  Camera camera = MakeCamera(options_);
  std::ofstream(ListingPath(), std::ios::binary)
      .write(reinterpret_cast<const char*>(camera.listing.data()),
             static_cast<std::streamsize>(camera.listing.size()));
  zirn::emul::BusPlace place{1, nextAddress_++};
  devices_.push_back(std::make_unique<zirn::emul::UsbfsDevice>(camera.device, place));
  // The child may claim the interface as soon as the device shows.
  devices_.back()->SetBusy(busy_);
  if (!devices_.back()->Add(testbed_, denied, error, options_.plugPauseMs)) return false;
  plugged_ = true;
  return true;
}

void Harness::Unplug() {
  if (!plugged_) return;
  devices_.back()->Remove(testbed_);
  plugged_ = false;
}

std::string Harness::Command(const std::string& line) {
  std::string error;
  if (line == "plug" || line == "plug denied") {
    if (!Plug(line != "plug", &error)) return "error " + error;
  } else if (line == "unplug") {
    if (!plugged_) return "error not plugged in";
    Unplug();
  } else if (line == "unplug-in-flight" || line.rfind("unplug-in-flight ", 0) == 0) {
    if (!plugged_) return "error not plugged in";
    const char* count = line.size() > 16 ? line.c_str() + 17 : "0";
    Current()->HoldNextBulk(static_cast<uint32_t>(std::strtoul(count, nullptr, 10)));
    unplugWhenHeld_ = true;
    return "armed";  // and "ok" from Service once the camera is out
  } else if (line.rfind("short-bulk ", 0) == 0) {
    if (!plugged_) return "error not plugged in";
    Current()->ShortenNextBulk(static_cast<uint32_t>(std::strtoul(line.c_str() + 11, nullptr, 10)));
  } else if (line == "busy on" || line == "busy off") {
    busy_ = line == "busy on";
    if (plugged_) Current()->SetBusy(busy_);
  } else {
    return "error unknown command: " + line;
  }
  return "ok";
}

// Work that waits for the child's transfers: a camera that pulled itself out,
// a transfer held in flight that may now be cut.
void Harness::Service(int control) {
  if (plugged_ && Current()->WantsRemoval()) Unplug();
  if (unplugWhenHeld_ && plugged_ && Current()->HoldsBulk()) {
    unplugWhenHeld_ = false;
    Unplug();
    (void)!write(control, "ok\n", 3);
  }
}

// umockdev's testbed side also needs its preload (its uevents are built
// through libudev, which must see the testbed), so the harness runs itself
// again under it. An ASan build would refuse to run with the preload ahead
// of its runtime; the order check is switched off for it and for the child.
void ReexecUnderPreload(char** argv) {
  if (std::getenv("ZIRN_EMUL_PRELOADED")) return;
  const char* preload = std::getenv("LD_PRELOAD");
  std::string value = std::string("libumockdev-preload.so.0") +
                      (preload && *preload ? std::string(":") + preload : "");
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanValue =
      std::string("verify_asan_link_order=0") + (asan && *asan ? std::string(":") + asan : "");
  setenv("LD_PRELOAD", value.c_str(), 1);
  setenv("ASAN_OPTIONS", asanValue.c_str(), 1);
  setenv("ZIRN_EMUL_PRELOADED", "1", 1);
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "zirn-usb-emul: cannot run itself under the umockdev preload: %s\n",
               std::strerror(errno));
  std::exit(1);
}

// The child inherits the preload and UMOCKDEV_DIR, and learns where the
// control channel and the camera's listing are.
std::vector<std::string> ChildEnvironment(const std::string& listing, int control) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ZIRN_EMUL_", 10) != 0) env.push_back(*e);
  }
  env.push_back("ZIRN_EMUL_CONTROL_FD=" + std::to_string(control));
  env.push_back("ZIRN_EMUL_LISTING=" + listing);
  return env;
}

pid_t SpawnChild(const Options& options, const std::vector<std::string>& env, int keep) {
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    fcntl(keep, F_SETFD, 0);
    execvpe(options.command[0], options.command.data(), envp.data());
    std::fprintf(stderr, "zirn-usb-emul: cannot run %s: %s\n", options.command[0],
                 std::strerror(errno));
    _exit(127);
  }
  return pid;
}

// Reads complete lines from the child; false when the channel closed.
bool ReadCommands(int control, std::string* buffer, std::vector<std::string>* lines) {
  char chunk[256];
  ssize_t n = read(control, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer->append(chunk, static_cast<size_t>(n));
  size_t end;
  while ((end = buffer->find('\n')) != std::string::npos) {
    lines->push_back(buffer->substr(0, end));
    buffer->erase(0, end + 1);
  }
  return true;
}

int WaitStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int Supervise(Harness& harness, const Options& options, pid_t child, int control) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  std::string buffer;
  bool open = true;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WaitStatus(status);
    if (gStopSignal || std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "zirn-usb-emul: %s; killing %s\n",
                   gStopSignal ? "stopped by a signal" : "time limit reached", options.command[0]);
      kill(-child, SIGKILL);
      waitpid(child, &status, 0);
      return 124;
    }
    pollfd fd{control, POLLIN, 0};
    if (open && poll(&fd, 1, 20) > 0) {
      std::vector<std::string> lines;
      open = ReadCommands(control, &buffer, &lines);
      for (const auto& line : lines) {
        std::string answer = harness.Command(line);
        if (!answer.empty()) (void)!write(control, (answer + "\n").c_str(), answer.size() + 1);
      }
    } else if (!open) {
      usleep(20 * 1000);
    }
    harness.Service(control);
  }
}

void OnStopSignal(int signal) { gStopSignal = signal; }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: zirn-usb-emul [--timeout SEC] [--product HEX] [--unplugged] [--busy] "
                 "[--plug-pause MS] -- COMMAND ARGS...\n");
    return 2;
  }
  ReexecUnderPreload(argv);
  signal(SIGINT, OnStopSignal);
  signal(SIGTERM, OnStopSignal);
  signal(SIGPIPE, SIG_IGN);
  int status = 1;
  {
    Harness harness(options);
    std::string error;
    if (!options.unplugged && !harness.Plug(false, &error)) {
      std::fprintf(stderr, "zirn-usb-emul: cannot plug the camera in: %s\n", error.c_str());
      return 1;
    }
    if (options.busy) harness.Command("busy on");
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 1;
    pid_t child =
        SpawnChild(options, ChildEnvironment(harness.ListingPath(), sockets[1]), sockets[1]);
    close(sockets[1]);
    if (child < 0) return 1;
    status = Supervise(harness, options, child, sockets[0]);
    close(sockets[0]);
  }
  return status;
}

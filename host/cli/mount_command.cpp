// `zirn mount DIR [--cache-size SIZE] [--time-shift SHIFT] [--allow-delete[=any]]`:
// the camera's card as a folder for every program, until `fusermount3 -u DIR`,
// Ctrl-C or SIGTERM. It runs in the foreground (it is a session with a
// camera); with --json it tells of the mount and of the camera coming and
// going as JSON Lines events.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "host/cli/command.h"
#include "host/cli/get_command.h"
#include "host/mount/file_cache.h"
#include "host/mount/fuse_fs.h"
#include "host/mount/mount_desk.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"
#include "host/transfer/camera_clock.h"
#include "host/transfer/destination.h"
#include "host/transfer/interrupt.h"

namespace zirn::host {
namespace {

// "1G", "512M", "300K", "1048576": bytes; "" when it parses, else why not.
std::string ParseSize(const std::string& text, uint64_t* bytes) {
  size_t used = 0;
  unsigned long long n = 0;
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0])))
    return "a size is a number of bytes, with K, M or G after it for KiB, MiB or GiB";
  try {
    n = std::stoull(text, &used);
  } catch (const std::exception&) {
    return "the size is too large";
  }
  std::string unit = text.substr(used);
  if (unit.size() > 1 && (unit.back() == 'B' || unit.back() == 'b') && unit.size() <= 3)
    unit.pop_back();
  int shift = 0;
  if (unit.empty())
    shift = 0;
  else if (unit == "K" || unit == "k" || unit == "Ki")
    shift = 10;
  else if (unit == "M" || unit == "m" || unit == "Mi")
    shift = 20;
  else if (unit == "G" || unit == "g" || unit == "Gi")
    shift = 30;
  else
    return "'" + unit + "' is not a unit (K, M or G)";
  if (n == 0) return "the cache needs room for at least one byte";
  if (n > (UINT64_MAX >> shift)) return "the size is too large";
  *bytes = static_cast<uint64_t>(n) << shift;
  return "";
}

// The folder as the kernel's mount table names it: its parent's real path
// and its own name (a stale mount cannot be resolved itself).
std::string MountPoint(const std::string& given) {
  std::string dir = AbsolutePath(given);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const size_t slash = dir.rfind('/');
  const std::string parent = slash == 0 ? "/" : dir.substr(0, slash);
  const std::string name = dir.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    char* real = realpath(dir.c_str(), nullptr);
    if (real == nullptr) return dir;
    std::string resolved = real;
    std::free(real);
    return resolved;
  }
  char* real = realpath(parent.c_str(), nullptr);
  if (real == nullptr) return dir;
  std::string resolved = real;
  std::free(real);
  return (resolved == "/" ? "" : resolved) + "/" + name;
}

// Ctrl-C, SIGTERM and SIGHUP end the mount (see interrupt.h: a second one
// stops at once); a thread of its own passes the first to the desk.
class StopSignals {
 public:
  explicit StopSignals(int userFd) : guard_(userFd) {
    thread_ = std::thread([this] {
      while (!done_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::lock_guard<std::mutex> hold(mutex_);
        if (desk_ != nullptr && InterruptGuard::Requested()) desk_->Stop();
      }
    });
  }
  ~StopSignals() {
    done_ = true;
    thread_.join();
  }
  // The desk a stop signal stops (null: none any more).
  void Stop(mount::MountDesk* desk) {
    std::lock_guard<std::mutex> hold(mutex_);
    desk_ = desk;
  }

 private:
  InterruptGuard guard_;
  std::atomic<bool> done_{false};
  std::mutex mutex_;
  mount::MountDesk* desk_ = nullptr;
  std::thread thread_;
};

class MountCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app.add_option("dir", dir_, "The folder to show the card in (an empty folder)")
        ->required()
        ->type_name("DIR");
    app.add_option_function<std::string>(
           "--cache-size", [this](const std::string& text) { ParseSize(text, &cacheSize_); },
           "Room for the files read, the least recently read given up first (default 1G)")
        ->type_name("SIZE")
        ->check(
            [](const std::string& text) {
              uint64_t bytes = 0;
              return ParseSize(text, &bytes);
            },
            "", "SIZE");
    AddTimeShiftOption(app, &timeShift_);
    app.add_flag("--allow-delete{downloaded}", deletes_,
                 "Let unlink (rm) delete on the camera what the download history knows was "
                 "downloaded; =any: every file")
        ->check(CLI::IsMember({"downloaded", "any"}));
    app.add_flag("--foreground", foreground_, "Stay in the foreground (the default)");
  }

  int Run(Session& session) override {
    Output& out = session.Out();
    const std::string dir = MountPoint(dir_);
    if (std::string there = mount::MountedAt(dir); !there.empty()) {
      out.Error(Printable(there));
      return kExitCantCreate;
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      out.Error(Printable(dir) + " is not a folder: make it first (mkdir)");
      return kExitNoInput;
    }
    StopSignals signals(out.UserFd());
    if (int status = session.Load(); status != kExitOk) return status;
    mount::DeskOptions options;
    options.cacheRoot = mount::DefaultCacheRoot();
    options.cacheSize = cacheSize_;
    options.timeShift = timeShift_;
    options.deletes = deletes_.empty()    ? mount::DeleteRule::kNever
                      : deletes_ == "any" ? mount::DeleteRule::kAny
                                          : mount::DeleteRule::kDownloaded;
    options.mountPoint = dir;
    mount::MountDesk desk(session, options);
    std::string why;
    if (desk.Prepare(&why) != 0) {
      out.Error(why);
      return kExitCantCreate;
    }
    mount::FuseMount fs(desk, options.deletes != mount::DeleteRule::kNever);
    if (why = fs.Mount(dir); !why.empty()) {
      out.Error(Printable(why));
      return kExitCantCreate;
    }
    desk.OnCardChange([&fs](const mount::CardTree& gone) { fs.Forget(gone); });
    signals.Stop(&desk);
    fs.Start([&desk] { desk.Stop(); });
    if (out.Json())
      out.Event({{"event", "mounted"}, {"mount_point", dir}});
    else
      out.Note("zirn mount: the card is in " + Printable(dir) + " (fusermount3 -u " +
               Printable(dir) + " or Ctrl-C ends it)");
    std::fflush(stdout);
    desk.Run();
    signals.Stop(nullptr);
    const bool ended = fs.Detach();
    session.Close();
    if (out.Json())
      out.Event({{"event", "unmounted"}, {"mount_point", dir}});
    else
      out.Note("zirn mount: " + Printable(dir) + " unmounted");
    if (!ended) {
      // A reader still holds a file open: the mount is already detached,
      // and the connection ends with the process.
      out.FinishData();
      desk.DropCache();
      std::_Exit(kExitOk);
    }
    return kExitOk;
  }

 private:
  std::string dir_;
  uint64_t cacheSize_ = 1ull << 30;
  int timeShift_ = 0;
  std::string deletes_;
  bool foreground_ = true;
};

}  // namespace

std::unique_ptr<Command> MakeMountCommand() { return std::make_unique<MountCommand>(); }

}  // namespace zirn::host

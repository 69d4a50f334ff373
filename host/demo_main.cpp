// zirn-demo: plugs the simulated camera into the simulated bus, loads the
// plug-in and lists the camera's pictures through its entry points.
//
//   zirn-demo [--card FOLDER] [--plugin PATH] [--verbose]
//
// The plug-in's diagnostics go to a log file (shown with --verbose or when
// something fails), so the listing stays readable.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/plugin_loader.h"
#include "platform/usb/sim_bus.h"
#include "platform/usb/usb_backend.h"
#include "sim/sim_camera.h"

namespace {

struct Args {
  std::string card;
  std::string plugin;
  bool verbose = false;
};

// A --card or --plugin with no word after it fails the i + 1 < argc test and ends in the usage
// message, as an unknown word does. A repeated option keeps its last value.
bool ParseArgs(int argc, char** argv, Args* args) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--verbose" || a == "-v") {
      args->verbose = true;
    } else if ((a == "--card" || a == "--plugin") && i + 1 < argc) {
      (a == "--card" ? args->card : args->plugin) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: zirn-demo [--card FOLDER] [--plugin PATH] [--verbose]\n");
      return false;
    }
  }
  return true;
}

// Sends standard error to a fresh log file; gives the file's descriptor.
int DivertDiagnostics(int* savedStderr) {
  // mkstemp writes the chosen name over the Xs, so this must be a writable array.
  char name[] = "/tmp/zirn-demo-XXXXXX";
  int log = mkstemp(name);
  if (log < 0) return -1;
  // The file has no name from here on but lives while a descriptor is open, so no way out of the
  // program leaves it behind.
  unlink(name);
  std::fflush(stderr);
  *savedStderr = dup(STDERR_FILENO);
  dup2(log, STDERR_FILENO);
  return log;
}

void ShowDiagnostics(int log, int savedStderr) {
  std::fflush(stderr);
  dup2(savedStderr, STDERR_FILENO);
  char buffer[4096];
  off_t offset = 0;
  ssize_t n;
  // The log shares its file offset with the diverted standard error, whose writes left it at the
  // end; pread goes by its own offset, from 0.
  while ((n = pread(log, buffer, sizeof buffer, offset)) > 0) {
    std::fwrite(buffer, 1, static_cast<size_t>(n), stderr);
    offset += n;
  }
}

// Returns 0, or 1 at the first call that fails, on which main shows the diverted diagnostics. The
// name and date strings are this function's to free.
int ListPictures(const zirn::host::Plugin& plugin) {
  int32_t count = 0;
  if (plugin.getNumberofPics(&count) != 0) {
    std::printf("The camera's listing could not be read.\n");
    return 1;
  }
  std::printf("%d pictures on the camera\n\n", count);
  std::printf("%-14s %10s  %s\n", "name", "bytes", "taken (camera clock)");
  for (int32_t i = 0; i < count; ++i) {
    // The getters below take no index, so the picture has to be selected first.
    if (plugin.setCurrentPicture(i) != 0) return 1;
    char* name = nullptr;
    char* date = nullptr;
    int32_t size = 0;
    if (plugin.getImageName(&name) != 0 || plugin.getImageSize(&size) != 0 ||
        plugin.getImageDate(&date) != 0) {
      // The || chain stops at the first failure, so either pointer may still be null, which free
      // accepts.
      std::free(name);
      std::free(date);
      return 1;
    }
    std::printf("%-14s %10d  %s\n", name, size, date);
    std::free(name);
    std::free(date);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!ParseArgs(argc, argv, &args)) return 2;

  auto bus = zirn::usb::SimBus::Create();
  zirn::usb::SetBackend(bus);
  zirn::sim::CameraOptions options = zirn::sim::CameraOptions::FromEnvironment();
  if (!args.card.empty()) options.card = args.card;
  bus->Plug(std::make_shared<zirn::sim::SimCamera>(options));

  zirn::host::Plugin plugin;
  std::string error;
  std::string path = args.plugin.empty() ? zirn::host::DefaultPluginPath() : args.plugin;
  if (!zirn::host::LoadPlugin(path, &plugin, &error)) {
    std::fprintf(stderr, "zirn-demo: %s\n", error.c_str());
    return 1;
  }

  int savedStderr = -1;
  // log is -1 with --verbose or when no log file could be made; diagnostics then stay on standard
  // error and the restoring block below is skipped.
  int log = args.verbose ? -1 : DivertDiagnostics(&savedStderr);
  int status = 1;
  if (plugin.openCamera() != 0) {
    std::printf("No camera answered.\n");
  } else {
    status = ListPictures(plugin);
    plugin.closeCamera();
  }
  if (log >= 0) {
    if (status != 0) ShowDiagnostics(log, savedStderr);
    else dup2(savedStderr, STDERR_FILENO);
    close(log);
    close(savedStderr);
  }
  zirn::host::UnloadPlugin(&plugin);
  bus->UnplugAll();
  return status;
}

// `zirn serve [-o DIR] [--folders PATTERN] [--name TEMPLATE] [--port N] [--no-open]`: the camera
// on a local web page. The page lists every file of the card with its
// thumbnail, and imports (through the get pipeline, into the destination fixed
// here) and deletes what the user picks. The address printed carries a secret
// token; the server listens on the loopback address only.
#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "host/cli/command.h"
#include "host/cli/get_command.h"
#include "host/files/files.h"
#include "host/files/spawn.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"
#include "host/transfer/destination.h"
#include "host/transfer/space_check.h"
#include "host/transfer/name_template.h"
#include "host/web/camera_desk.h"
#include "host/web/stop_signal.h"
#include "host/web/web_server.h"

namespace zirn::host {
namespace {

// The page that sends the browser on to the address with the token, in a
// file only the user can read ($XDG_RUNTIME_DIR/zirn/serve-PORT.html, 0600),
// so the token is on no command line (every local user can read those). The
// file is removed when the server stops.
class BrowserDoor {
 public:
  BrowserDoor(int port, const std::string& url) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return;
    const std::string folder = std::string(runtime) + "/zirn";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
    const std::string path = folder + "/serve-" + std::to_string(port) + ".html";
    unlink(path.c_str());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    // The address is digits, hex and ASCII punctuation only: nothing to escape.
    const std::string page =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"refresh\" content=\"0;url=" +
        url +
        "\">\n"
        "<title>zirn serve</title></head>\n"
        "<body><p>Opening <a href=\"" +
        url + "\">the camera's page</a>...</p></body></html>\n";
    const bool written = write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size());
    if (close(fd) != 0 || !written) {
      unlink(path.c_str());
      return;
    }
    path_ = path;
  }
  ~BrowserDoor() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  BrowserDoor(const BrowserDoor&) = delete;
  BrowserDoor& operator=(const BrowserDoor&) = delete;
  // The file, or "" when it could not be made.
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// xdg-open target in the background (its own output to /dev/null); false
// when it could not be started.
bool OpenInBrowser(const std::string& target) {
  pid_t pid = -1;
  if (SpawnProgram({"xdg-open", target}, {kSpawnDiscard, kSpawnDiscard}, &pid) != 0) return false;
  // Reaped beside the server, whenever it ends.
  std::thread([pid] { WaitForProgram(pid); }).detach();
  return true;
}

class ServeCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app_ = &app;
    app.add_option("-o,--output", get_.outputDir,
                   "Destination folder of imports, fixed for the run (default: the settings "
                   "file's, else your pictures folder)")
        ->type_name("DIR");
    app.add_option("--folders", get_.folders,
                   "Subfolders from each picture's date, with strftime codes (\"%Y/%Y-%m-%d\")")
        ->type_name("PATTERN")
        ->check(CheckFolderPattern, "", "PATTERN");
    app.add_option("--name", get_.nameTemplate,
                   "File names from a template: strftime codes and {name} {stem} {ext} {folder} "
                   "{model} {seq} {seq:N} (\"%Y%m%d-{seq:4}.{ext}\")")
        ->type_name("TEMPLATE")
        ->check(CheckNameTemplate, "", "TEMPLATE");
    app.add_option("--port", port_, "Port on the loopback address (default 0: a free one)")
        ->type_name("N")
        ->check(CLI::Range(0, 65535));
    app.add_flag("--no-open", noOpen_, "Print the address only; do not open a browser");
  }

  int Run(Session& session) override {
    Output& out = session.Out();
    // The settings file gives what the command line left unset, as for get.
    if (int status = ApplySettings(*app_, out, &get_); status != kExitOk) return status;
    // The page imports the files the user picked, whatever their kind.
    get_.kinds.clear();
    if (int status = CheckGetOptions(session, get_); status != kExitOk) return status;
    const std::string destination =
        AbsolutePath(get_.outputDir.empty() ? PicturesFolder() : get_.outputDir);
    // The destination is made by the first import that places something.
    if (std::string why = NotAFolder(destination); !why.empty()) {
      out.Error("cannot use the folder " + Printable(destination) + ": " + why);
      return kExitCantCreate;
    }
    if (int status = session.Load(); status != kExitOk) return status;
    web::CameraDesk desk(session, {destination, get_});
    web::WebServer server(desk);
    std::string why;
    if (!server.Listen(port_, &why)) {
      out.Error(why);
      return kExitNoCamera;
    }
    web::InstallStopSignals();
    // The address is said as soon as the port is ours: the browser's
    // connection waits for the server being started meanwhile.
    const std::string url = server.Address();
    if (out.Json()) {
      out.Event({{"event", "serving"},
                 {"url", url},
                 {"port", server.Port()},
                 {"destination", destination}});
    } else {
      out.Data("zirn serve: " + url);
    }
    std::fflush(stdout);
    // The server starts on a thread of its own while this one opens the
    // camera and reads its listing. The camera stays on the main thread,
    // which Linux gives the process's signals to: the stop signals' handlers
    // and the get pipeline's own work beside the code they interrupt.
    bool opened = false;
    std::thread opening([&] {
      opened = server.Open(&why);
      if (opened)
        server.Start();
      else
        desk.Stop();
    });
    out.Note("Imports go to " + Printable(destination) + ". Ctrl-C stops the server.");
    std::unique_ptr<BrowserDoor> door;
    if (!noOpen_) door = std::make_unique<BrowserDoor>(server.Port(), server.BrowserAddress());
    if (!noOpen_ && (door->Path().empty() || !OpenInBrowser(door->Path())))
      out.Note("Open the address above in your browser.");
    desk.Run();
    opening.join();
    if (!opened) {
      out.Error(why);
      return kExitNoCamera;
    }
    server.Stop();
    session.Close();
    out.Note("zirn serve: stopped");
    return kExitOk;
  }

 private:
  CLI::App* app_ = nullptr;
  GetOptions get_;
  int port_ = 0;
  bool noOpen_ = false;
};

}  // namespace

std::unique_ptr<Command> MakeServeCommand() { return std::make_unique<ServeCommand>(); }

}  // namespace zirn::host

// `zirn watch [get options] [--exec CMD]`: import on plug-in. It opens the
// camera connection once and keeps it open: the plug-in's roster goes on
// watching the bus, attaches each camera that is plugged in and lets go of it
// when it is pulled out. Each time a camera is attached the new pictures are
// downloaded (as `get --new` with the same options), the summary printed, and
// CMD run for each file placed; then it waits for the camera to leave and the
// next one to come.
//
// How it sees a camera come and go: the session's camera events, which the
// plug-in counts itself when it offers them and which are otherwise read from
// its diagnostics. The entry points give no cheaper sign: with no camera
// attached getNumberofPics answers 0 pictures and keeps its old table, and
// asking the camera itself every few seconds would cost a listing each time.
#include <CLI/CLI.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host/cli/command.h"
#include "host/files/spawn.h"
#include "host/session/exit_codes.h"
#include "host/cli/get_command.h"
#include "host/history/history_hooks.h"
#include "host/transfer/interrupt.h"
#include "host/term/safe_text.h"
#include "host/session/session.h"
#include "host/transfer/exec_words.h"

namespace zirn::host {
namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(100);

// Runs the command for one file and waits for it; its exit status, or -1 when
// it did not start.
int RunExec(const std::vector<std::string>& words, const std::string& path, Output& out) {
  // Standard error is the user's (ours carries the plug-in's diagnostics to
  // the log); with --json standard output carries events, so the command's
  // output goes to the user's standard error too.
  SpawnOutputs outputs;
  if (out.Json()) outputs.out = out.UserFd();
  outputs.err = out.UserFd();
  pid_t pid = -1;
  if (SpawnProgram(ExecArguments(words, path), outputs, &pid) != 0) return -1;
  return WaitForProgram(pid);
}

// Why the command's program cannot be run, or "": a name without '/' is
// looked for on PATH as posix_spawnp looks for it, a path must be an
// executable file. A program named by the file's path ({}) is not known yet.
std::string MissingProgram(const std::vector<std::string>& words) {
  if (words.empty() || words[0].find("{}") != std::string::npos) return "";
  const std::string& program = words[0];
  auto runnable = [](const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos)
    return runnable(program) ? "" : Printable(program) + " is not a program that can be run";
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0;;) {
    const size_t colon = folders.find(':', start);
    std::string folder = folders.substr(start, colon == std::string::npos ? colon : colon - start);
    if (folder.empty()) folder = ".";
    if (runnable(folder + "/" + program)) return "";
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return "no program " + Printable(program) + " on PATH";
}

// Whether a status from one import ends the watch: a destination that cannot
// be written, a history that cannot be used or a stop signal (128 + its
// number) would end the next one just the same; a camera that failed or left
// is waited out.
bool EndsWatch(int status) {
  return status > 128 || status == kExitCantCreate || status == kExitIo || status == kExitUsage ||
         status == kExitHistory;
}

class WatchCommand : public Command {
 public:
  void Setup(CLI::App& app) override {
    app_ = &app;
    AddGetOptions(app, &options_, /*withNew=*/false);
    app.add_option("--exec", exec_,
                   "Run CMD for each downloaded file: its path in place of {}, else last "
                   "(quoted as in a shell; no shell runs)")
        ->type_name("CMD");
  }

  int Run(Session& session) override;

 private:
  int importOnce(Session& session, GetHistory& history);
  void announce(Session& session, const char* state);

  CLI::App* app_ = nullptr;
  GetOptions options_;
  std::string exec_;
  std::vector<std::string> words_;  // exec_ split into words
};

void WatchCommand::announce(Session& session, const char* state) {
  Output& out = session.Out();
  out.Event({{"event", "camera"}, {"state", state}, {"model", session.Model()}});
  if (out.Json()) return;
  if (std::string(state) == "attached") {
    out.Note("Camera attached: " + Printable(session.Model()));
  } else if (std::string(state) == "left") {
    out.Note("The camera left; waiting for the next one (Ctrl-C to stop).");
  } else {
    out.Note("Waiting for a camera (Ctrl-C to stop).");
  }
}

int WatchCommand::importOnce(Session& session, GetHistory& history) {
  announce(session, "attached");
  history.ClearPlaced();
  const int status = RunGet(session, options_, history.Hooks(session), nullptr);
  // --seq-start numbers the first import; the next ones go on from the folder.
  options_.seqStart = 0;
  for (const std::string& path : history.Placed()) {
    // Ctrl-C reached the command too (it is in our process group): run no more.
    if (words_.empty() || InterruptGuard::Requested()) break;
    const int code = RunExec(words_, path, session.Out());
    session.Out().Event({{"event", "exec"}, {"path", path}, {"status", code}});
    if (code != 0) {
      session.Out().Error(
          Printable(exec_) + " " + Printable(path) +
          (code < 0 ? ": could not be run" : ": exit status " + std::to_string(code)));
    }
  }
  return status;
}

int WatchCommand::Run(Session& session) {
  if (int status = ApplySettings(*app_, session.Out(), &options_); status != kExitOk) return status;
  std::string why;
  if (!SplitCommandWords(exec_, &words_, &why)) {
    session.Out().Error("--exec " + Printable(exec_) + ": " + why);
    return kExitUsage;
  }
  if (!exec_.empty() && words_.empty()) {
    session.Out().Error("--exec needs a command");
    return kExitUsage;
  }
  if (std::string missing = MissingProgram(words_); !missing.empty()) {
    session.Out().Error("--exec " + Printable(exec_) + ": " + missing);
    return kExitUsage;
  }
  if (int status = CheckGetOptions(session, options_); status != kExitOk) return status;
  GetHistory history;
  // Without a place for the history (no HOME, no XDG_STATE_HOME) the watch
  // goes on after a warning: what is already on disk is still skipped, as the
  // same picture.
  if (int status = history.Open(session, !DefaultHistoryPath().empty(), options_.dryRun);
      status != kExitOk)
    return status;
  InterruptGuard interrupts(session.Out().UserFd());

  if (int status = session.Load(); status != kExitOk) return status;
  announce(session, "waiting");
  // Each try waits up to 5 s for a camera; once one came the connection stays open.
  for (;;) {
    const int status = session.Open(false);
    if (status == kExitOk) break;
    // A card or capture file that cannot be used is not waited out.
    if (status != kExitNoCamera) return status;
    if (InterruptGuard::Requested()) return kExitOk;
  }
  int removedSeen = 0;
  for (;;) {
    CameraEvents::Counts imported;  // this camera's attach is counted in it
    session.Events().Read(&imported);
    const int status = importOnce(session, history);
    if (EndsWatch(status)) return status;
    if (InterruptGuard::Requested()) return kExitOk;
    // Until another attach than the one just imported.
    for (;;) {
      std::this_thread::sleep_for(kPollInterval);
      if (InterruptGuard::Requested()) return kExitOk;
      CameraEvents::Counts now;
      session.Events().Read(&now);
      if (now.removals > removedSeen) {
        removedSeen = now.removals;
        announce(session, "left");
      }
      if (now.attaches > imported.attaches) break;
    }
  }
}

}  // namespace

std::unique_ptr<Command> MakeWatchCommand() { return std::make_unique<WatchCommand>(); }

}  // namespace zirn::host

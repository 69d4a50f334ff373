/*
 * Starts zirn in the background and hands its output over line by line, and lets tests count and
 * add pictures on the simulated card. The constructor spawns the child with standard output on a
 * pipe and standard error in a temporary file. NextEvent moves bytes from the pipe into pending_
 * and cuts lines off its front, and WaitFor loops over NextEvent. pid_ and status_ together tell
 * whether the child must still be reaped: Wait fills status_, and after that Signal and the
 * destructor send it nothing.
 */
#include "tests/host/zirn_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

extern char** environ;

namespace zirn::test {
namespace {

// The map holds one value for a name and later steps win: the inherited variables, then the
// plug-in path, then env. With TZ=UTC inherited and TZ=Europe/Berlin in env, the child sees
// Berlin.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  all["ZIRN_PLUGIN_PATH"] = ZIRN_CANON_PATH;
  for (const auto& [name, value] : env) all[name] = value;
  std::vector<std::string> merged;
  for (const auto& [name, value] : all) merged.push_back(name + "=" + value);
  return merged;
}

// The pointers reach into texts, which must outlive them and stay unchanged meanwhile. The closing
// null marks the end of the list for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int StatusOf(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ZirnRun MakeRun(std::vector<std::string> args, std::map<std::string, std::string> env) {
  ZirnRun run;
  run.args = std::move(args);
  run.env = std::move(env);
  return run;
}

StreamedZirn::StreamedZirn(const ZirnRun& run) {
  int fds[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copy dup2 puts on standard
  // output does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  errPath_ = "/tmp/zirn-test-err-XXXXXX";
  const int errFd = mkstemp(errPath_.data());
  if (errFd >= 0) close(errFd);
  std::vector<std::string> argv = {ZIRN_BINARY};
  argv.insert(argv.end(), run.args.begin(), run.args.end());
  std::vector<std::string> envp = ChildEnvironment(run.env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath_.c_str(), O_WRONLY | O_TRUNC,
                                   0);
  std::vector<char*> argp = Pointers(argv), envpp = Pointers(envp);
  if (posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envpp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write end closed, reading meets the end of the stream once the child has
  // gone, or at once if the spawn failed.
  close(fds[1]);
  outFd_ = fds[0];
}

StreamedZirn::~StreamedZirn() {
  // A reaped child's number may already belong to another process, so a set status_ rules out the
  // kill.
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (!errPath_.empty()) unlink(errPath_.c_str());
}

std::optional<nlohmann::json> StreamedZirn::NextEvent(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come first, so they are still returned with no time left or after
    // CloseOutput.
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      const std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      // Parsing does not throw here: a malformed line becomes a discarded value, which WaitFor
      // skips because it is not an object.
      return nlohmann::json::parse(line, nullptr, false);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || outFd_ < 0) return std::nullopt;
    pollfd fd{outFd_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(outFd_, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

std::optional<nlohmann::json> StreamedZirn::WaitFor(const std::string& name,
                                                    std::chrono::milliseconds timeout,
                                                    std::vector<nlohmann::json>* skipped) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One deadline covers the whole wait, so a stream of other events cannot stretch it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    std::optional<nlohmann::json> event = NextEvent(left);
    if (!event) return std::nullopt;
    if (event->is_object() && event->value("event", "") == name) return event;
    if (skipped) skipped->push_back(*event);
  }
}

void StreamedZirn::Signal(int signal) {
  if (pid_ > 0 && status_ < 0) kill(pid_, signal);
}

void StreamedZirn::CloseOutput() {
  if (outFd_ >= 0) close(outFd_);
  outFd_ = -1;
}

int StreamedZirn::Wait(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (status_ < 0 && pid_ > 0) {
    int raw = 0;
    // WNOHANG returns at once while the child runs, so even a timeout of 0 checks it once. The
    // status is kept, and a second Wait returns it without another waitpid.
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
      status_ = StatusOf(raw);
      break;
    }
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string StreamedZirn::Err() const { return ReadFile(errPath_); }

size_t CardPictures(const std::string& card) {
  ZirnResult run = RunZirn(MakeRun({"--simulate=" + card, "--json", "list"}));
  nlohmann::json list = nlohmann::json::parse(run.out, nullptr, false);
  return run.status == 0 && list.is_object()
             ? list.value("pictures", std::vector<nlohmann::json>{}).size()
             : 0;
}

bool AddPicture(const std::string& card, const std::string& name, size_t extra) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(card)) {
    if (entry.path().extension() == ".JPG") {
      std::ofstream out(entry.path().parent_path() / name, std::ios::binary);
      // The added zeros follow the copied JPEG, so with extra = 5 the new file is 5 bytes longer
      // and its picture data is unchanged.
      out << ReadFile(entry.path().string()) << std::string(extra, '\0');
      return static_cast<bool>(out);
    }
  }
  return false;
}

}  // namespace zirn::test

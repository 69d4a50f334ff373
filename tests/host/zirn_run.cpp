/*
 * Runs zirn as a child process and collects its output and exit status, and gives tests a
 * temporary home and small file helpers. Arguments and environment are laid out in Prepared before
 * the fork, so that the child has just descriptors to arrange before Exec. ZirnProcess then holds
 * the parent's ends of the pipes or the terminal, and Wait drains them to their end before it
 * reaps the child. RunZirn does both steps in one call.
 */
#include "tests/host/zirn_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zirn::test {
namespace {

// The order decides who wins: inherited variables, the plug-in path, NO_COLOR dropped, run.env,
// and run.unset last. A name in both run.env and run.unset is therefore absent from the child,
// while a test can still set NO_COLOR through run.env.
std::vector<std::string> Environment(const ZirnRun& run) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (eq != nullptr) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  env["ZIRN_PLUGIN_PATH"] = ZIRN_CANON_PATH;
  env.erase("NO_COLOR");
  for (const auto& [k, v] : run.env) env[k] = v;
  for (const std::string& name : run.unset) env.erase(name);
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// What the child runs, made before the fork: a child of a process with
// threads may only make async-signal-safe calls (an allocation there can wait
// forever on a lock another thread held at the fork).
struct Prepared {
  explicit Prepared(const ZirnRun& run) : cwd(run.cwd) {
    args = {ZIRN_BINARY};
    args.insert(args.end(), run.args.begin(), run.args.end());
    env = Environment(run);
    // The pointers are taken once args and env are complete, because a vector that grows moves its
    // strings. Copying a Prepared would leave the copy pointing into the first one.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  std::vector<std::string> args, env;
  std::vector<char*> argv, envp;
  std::string cwd;
};

// Status 127 stands for a failed chdir as well as a failed execve. _exit skips the exit handlers
// and the buffered output that the child inherited from the test.
[[noreturn]] void Exec(const Prepared& run) {
  if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0) _exit(127);
  execve(ZIRN_BINARY, run.argv.data(), run.envp.data());
  _exit(127);
}

}  // namespace

ZirnHome::ZirnHome() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a
  // literal.
  char templ[] = "/tmp/zirn-host-test-XXXXXX";
  root_ = mkdtemp(templ);
  std::filesystem::create_directories(root_ + "/home");
}

ZirnHome::~ZirnHome() {
  std::error_code ignored;
  // Folders a test made unwritable are made writable again first.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // The mode is changed before the iterator steps into the folder, so a folder that could not be
    // read can be walked too.
    if (it->is_directory(ignored)) chmod(it->path().c_str(), 0755);
  }
  std::filesystem::remove_all(root_, ignored);
}

std::map<std::string, std::string> ZirnHome::Env() const {
  return {{"HOME", root_ + "/home"},
          {"XDG_STATE_HOME", root_ + "/state"},
          {"XDG_CONFIG_HOME", root_ + "/config"}};
}

ZirnProcess::ZirnProcess(const ZirnRun& run) : terminal_(run.terminal) {
  const Prepared prepared(run);
  if (run.terminal) {
    int master = -1;
    struct winsize size {};
    size.ws_row = 40;
    size.ws_col = run.columns;
    // The child gets the terminal as its standard input, output and error, so both kinds of output
    // arrive mixed through master and errFd_ stays -1.
    pid_ = forkpty(&master, nullptr, nullptr, &size);
    if (pid_ == 0) Exec(prepared);
    outFd_ = master;
    if (!run.input.empty()) {
      ssize_t ignored = write(master, run.input.data(), run.input.size());
      (void)ignored;
    }
    return;
  }
  int out[2], err[2], in[2];
  if (pipe(out) != 0 || pipe(err) != 0 || pipe(in) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The file replaces the pipe on descriptor 1, so result.out stays empty for such a run.
    if (!run.stdoutFile.empty()) {
      const int file = open(run.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (file < 0 || dup2(file, 1) < 0) _exit(127);
      close(file);
    }
    dup2(err[1], 2);
    // The child must drop its copy of in[1] above all: while it held a write end, its own standard
    // input would never end.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    Exec(prepared);
  }
  // The parent gives up the write ends, or Wait would not see the end of the output after the
  // child exits.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  outFd_ = out[0];
  errFd_ = err[0];
  inFd_ = in[1];
  if (!run.input.empty()) {
    ssize_t ignored = write(inFd_, run.input.data(), run.input.size());
    (void)ignored;
  }
  // Closing the pipe ends the child's standard input, at once when run.input is empty.
  close(inFd_);
  inFd_ = -1;
}

ZirnProcess::~ZirnProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait();
  }
}

void ZirnProcess::Signal(int signal) { kill(pid_, signal); }

ZirnResult ZirnProcess::Wait() {
  ZirnResult result;
  std::vector<pollfd> fds;
  if (outFd_ >= 0) fds.push_back({outFd_, POLLIN, 0});
  if (errFd_ >= 0) fds.push_back({errFd_, POLLIN, 0});
  while (!fds.empty()) {
    // The limit is 120 seconds without any output, not 120 seconds for the whole run.
    if (poll(fds.data(), fds.size(), 120000) <= 0) break;
    // The index advances only when nothing was erased, since erasing moves the next descriptor
    // into the same place.
    for (size_t i = 0; i < fds.size();) {
      char buffer[4096];
      ssize_t n = (fds[i].revents & (POLLIN | POLLHUP | POLLERR))
                      ? read(fds[i].fd, buffer, sizeof buffer)
                      : 0;
      if (n > 0) {
        (fds[i].fd == outFd_ ? result.out : result.err).append(buffer, static_cast<size_t>(n));
        ++i;
      } else if (fds[i].revents != 0) {
        // The end (a pseudo-terminal answers EIO once the child has gone).
        fds.erase(fds.begin() + static_cast<long>(i));
      } else {
        ++i;
      }
    }
  }
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Clearing pid_ tells the destructor that there is no child left to kill.
  pid_ = -1;
  for (int* fd : {&outFd_, &errFd_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  return result;
}

ZirnResult RunZirn(const ZirnRun& run) { return ZirnProcess(run).Wait(); }

std::vector<std::string> Tree(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // A file a.txt in a folder sub appears as "sub/" and "sub/a.txt". Folder iteration has no
    // fixed order, hence the sort below.
    std::string rel = std::filesystem::relative(it->path(), folder).string();
    out.push_back(it->is_directory() ? rel + "/" : rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace zirn::test

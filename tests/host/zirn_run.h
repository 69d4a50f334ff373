// Runs the built zirn as a user would: a child process with its own HOME and
// state folders, on a pipe or on a pseudo-terminal.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zirn::test {

struct ZirnResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output (on a terminal: everything the terminal showed)
  std::string err;  // standard error (empty on a terminal)
};

struct ZirnRun {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to (or replacing) the test's environment
  bool terminal = false;                   // run on a pseudo-terminal
  unsigned short columns = 120;            // the pseudo-terminal's width
  std::string input;                       // typed on standard input
  std::string cwd;                         // the folder it runs in ("": the test's)
  std::vector<std::string> unset;          // variables taken out of its environment (env -u)
  std::string stdoutFile;                  // standard output to this file instead ("/dev/full")
};

// A private home for one test: HOME, XDG_STATE_HOME, XDG_CONFIG_HOME under a
// fresh temporary folder, removed when the object goes.
class ZirnHome {
 public:
  ZirnHome();
  ~ZirnHome();
  const std::string& Root() const { return root_; }
  std::string LogPath() const { return root_ + "/state/zirn/zirn.log"; }
  std::map<std::string, std::string> Env() const;

 private:
  std::string root_;
};

// Starts zirn; Wait collects it. The child's environment is the test's plus
// ZIRN_PLUGIN_PATH (the built plug-in) and run.env.
class ZirnProcess {
 public:
  explicit ZirnProcess(const ZirnRun& run);
  ~ZirnProcess();
  pid_t Pid() const { return pid_; }
  void Signal(int signal);
  ZirnResult Wait();

 private:
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1, inFd_ = -1;
  bool terminal_ = false;
};

ZirnResult RunZirn(const ZirnRun& run);

// The files under a folder (relative paths, sorted), folders marked with a trailing '/'.
std::vector<std::string> Tree(const std::string& folder);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace zirn::test

// The plug-in writes its diagnostics to standard error. The host keeps file
// descriptor 2 for them: it points at a pipe whose reader appends every line
// to the log file ($XDG_STATE_HOME/zirn/zirn.log, else
// ~/.local/state/zirn/zirn.log), echoes it to the user's terminal with
// --verbose (made printable), and keeps the last lines for a failure report.
// The host's own messages go to a copy of the original standard error.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zirn::host {

class PluginLog {
 public:
  PluginLog() = default;
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // Diverts fd 2. heading is written to the log first (the command line).
  // The log file may be unavailable (an unwritable home): the lines are then
  // only kept in memory and echoed.
  void Start(const std::string& heading, bool echo);
  // Puts fd 2 back and waits until every line written so far is handled.
  void Stop();

  // A descriptor of the original standard error, for the host's messages.
  int UserFd() const { return userFd_; }
  std::string Path() const { return path_; }
  // The last lines of this run, at most n.
  std::vector<std::string> LastLines(size_t n) const;
  // The model the plug-in named when it attached the camera ("Camera
  // initialized (MODEL)"), or "".
  std::string AttachedModel() const;
  // Waits until every line written to fd 2 before the call has been handled.
  void Sync();
  // Counts, from now on, the lines that contain text; CountOf gives the
  // count so far (-1 for a text never asked to be counted).
  void Count(const std::string& text);
  int CountOf(const std::string& text) const;

  // The log file's path for this user; "" when neither XDG_STATE_HOME nor
  // HOME is an absolute path (the lines are then kept in memory only).
  static std::string DefaultPath();

 private:
  void readLoop(int readFd);
  void handleLine(const std::string& line);
  // Appends the lines handled since the last call to the log file, in one
  // write (the plug-in writes a line at a time, often thousands a picture).
  void writeLog();

  int userFd_ = -1;
  int savedFd_ = -1;
  int logFd_ = -1;
  bool echo_ = false;
  bool running_ = false;
  std::string path_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string unwritten_;  // lines read but not yet in the log file
  std::deque<std::string> last_;
  std::string model_;
  std::condition_variable synced_;
  uint64_t marksSent_ = 0, marksSeen_ = 0;
  std::vector<std::pair<std::string, int>> counted_;
};

}  // namespace zirn::host

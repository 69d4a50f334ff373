// The plug-in writes its diagnostics to standard error. The host keeps file
// descriptor 2 for them: it points at a pipe whose reader appends every line
// to the log file ($XDG_STATE_HOME/zirn/zirn.log, else
// ~/.local/state/zirn/zirn.log) with its time, echoes it to the user's
// terminal with --verbose (made printable), and keeps the last lines for a
// failure report. The host's own messages go to a copy of the original
// standard error.
//
// The log stays under kLogLimit: a log found larger when a run starts, or one
// that grows past it during a run, is moved to zirn.log.1 (replacing the one
// before) and started afresh. A run moves it once: should the same run fill
// it again (a huge listing, a long watch), zirn.log is cut and starts again,
// so that zirn.log.1 keeps the run's beginning and the runs before it. Every
// fresh file starts with the run's heading.
#pragma once

#include <sys/types.h>

#include <chrono>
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
  static constexpr off_t kLogLimit = 4 << 20;
  // How long the host waits for the reader to catch up with fd 2.
  static constexpr std::chrono::seconds kSyncBound{10};

  PluginLog() = default;
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // Diverts fd 2. heading is the run's first line in the log (zirn's version,
  // the command, the camera), repeated at the top of a file started afresh.
  // The log file may be unavailable (an unwritable home): the lines are then
  // only kept in memory and echoed.
  void Start(const std::string& heading, bool echo);
  // Puts fd 2 back and waits until every line written so far is handled (for
  // a bounded time: a process that inherited fd 2 may keep the pipe open).
  void Stop();

  // A descriptor of the original standard error, for the host's messages.
  int UserFd() const { return userFd_; }
  std::string Path() const { return path_; }
  // The last lines of this run, at most n.
  std::vector<std::string> LastLines(size_t n) const;
  // The model the plug-in named when it attached the camera ("Camera
  // initialized (MODEL)"), or "".
  std::string AttachedModel() const;
  // Waits until every line written to fd 2 before the call has been handled:
  // true; false when that did not happen within kSyncBound (the reader is
  // stuck, on a log file that does not take writes), after a message to the
  // user that says so.
  bool Sync();
  // Counts, from now on, the lines that contain text; CountOf gives the
  // count so far (-1 for a text never asked to be counted).
  void Count(const std::string& text);
  int CountOf(const std::string& text) const;

  // The log file's path for this user; "" when neither XDG_STATE_HOME nor
  // HOME is an absolute path (the lines are then kept in memory only).
  static std::string DefaultPath();

 private:
  void readLoop(int readFd);
  // Splits what came through the pipe into lines (a line the plug-in did not
  // end is ended by the host's sync mark after it).
  void handleText(const std::string& text);
  void handleLine(const std::string& line);
  // Appends the lines handled since the last call to the log file, in one
  // write (the plug-in writes a line at a time, often thousands a picture).
  void writeLog();
  void rotate();
  void openLog(bool fresh);
  std::string stamp();

  int userFd_ = -1;
  int savedFd_ = -1;
  int logFd_ = -1;
  int stopFd_ = -1;  // an eventfd: the reader stops once what is there is read
  bool echo_ = false;
  bool running_ = false;
  bool rotated_ = false;  // this run moved the log to zirn.log.1 already
  bool readerDone_ = false;
  bool stalled_ = false;
  off_t logSize_ = 0;
  uint64_t cut_ = 0;  // bytes of this run left out of the log by cutting it
  std::string heading_;
  std::string path_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::string unwritten_;  // lines read but not yet in the log file
  std::deque<std::string> last_;
  std::string model_;
  std::condition_variable synced_;
  uint64_t marksSent_ = 0, marksSeen_ = 0;
  std::vector<std::pair<std::string, int>> counted_;
  time_t stampSecond_ = -1;
  std::string stampText_;
};

}  // namespace zirn::host

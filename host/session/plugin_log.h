// The plug-in writes its diagnostics to standard error. The host keeps file
// descriptor 2 for them: it points at a pipe whose reader appends every line
// to the log file ($XDG_STATE_HOME/zirn/zirn.log, else
// ~/.local/state/zirn/zirn.log) with its time, echoes it to the user's
// terminal with --verbose (made printable), and keeps the last lines for a
// failure report. The host's own messages go to a copy of the original
// standard error. While the log runs, the process's stderr stream is fully
// buffered (line buffered with --verbose): the plug-in's many small messages
// reach the pipe in few writes, at each Flush or Sync and when the buffer fills.
//
// The log file is written by a thread of its own, never by the reader, and
// never while a lock is held that the reader or a caller waits for: a log file
// that takes no writes (a stalled network or FUSE mount, a FIFO nobody reads)
// holds up nothing but itself. What it cannot take in time is left out (up to
// kPendingLimit waits for it), and the user is told once.
//
// The log stays under kLogLimit: a log found larger when a run starts, or one
// that grows past it during a run, is moved to zirn.log.1 (replacing the one
// before) and started afresh. A run moves it once: should the same run fill
// it again (a huge listing, a long watch), zirn.log is cut and starts again,
// so that zirn.log.1 keeps the run's beginning and the runs before it. Every
// fresh file starts with the run's heading.
//
// The plug-in's answers to the per-picture queries (a picture's name, size and
// date: three lines for every picture of every listing) are left out of the
// file unless the log echoes (--verbose); the file gets their count at the end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zirn::host {

class PluginLog {
 public:
  static constexpr off_t kLogLimit = 4 << 20;
  // How long the host waits for the reader to catch up with fd 2.
  static constexpr std::chrono::seconds kSyncBound{10};
  // Text read but not yet taken by the log file beyond which lines are left
  // out: room for a listing's burst (a card of 20,000 files gives some 2 MB of
  // lines within milliseconds, faster than a writer on a loaded machine gets
  // its turn), twice what the file keeps of a run before it is moved aside.
  static constexpr size_t kPendingLimit = 2 * static_cast<size_t>(kLogLimit);

  PluginLog() = default;
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;

  // Diverts fd 2. heading is the run's first line in the log (zirn's version,
  // the command, the camera), repeated at the top of a file started afresh.
  // The log file may be unavailable (an unwritable home): the lines are then
  // only kept in memory and echoed.
  void Start(const std::string& heading, bool echo);
  // Puts fd 2 back and waits until every line written so far is handled and
  // in the file, each for a bounded time: a process that inherited fd 2 may
  // keep the pipe open, and a log file may take no writes (then the user is
  // told, once, and the file misses the run's last lines).
  void Stop();

  // A descriptor of the original standard error, for the host's messages.
  int UserFd() const { return userFd_; }
  std::string Path() const { return path_; }
  // The last lines of this run, at most n.
  std::vector<std::string> LastLines(size_t n) const;
  // Hands what the stderr stream holds to the reader, without waiting for it.
  void Flush();
  // Waits until every line written to fd 2 before the call has been handled
  // (counted, kept, echoed and handed to the log file's writer): true; false
  // when that did not happen within kSyncBound (the reader is stuck), after a
  // message to the user that says so.
  bool Sync();
  // Counts, from now on, the lines that contain text; CountOf gives the
  // count so far (-1 for a text never asked to be counted), LastLineWith the
  // last such line ("" before one).
  void Count(const std::string& text);
  int CountOf(const std::string& text) const;
  std::string LastLineWith(const std::string& text) const;
  // Words about the camera for the heading of a file started afresh
  // ("camera attached: Canon PowerShot G2"); "" for none.
  void NoteCamera(const std::string& note);

  // The log file's path for this user; "" when neither XDG_STATE_HOME nor
  // HOME is an absolute path (the lines are then kept in memory only).
  static std::string DefaultPath();

 private:
  struct LogFile;
  void readLoop(int readFd);
  // Splits what came through the pipe into lines (a line the plug-in did not
  // end is ended by the host's sync mark after it).
  void handleText(std::string_view text);
  void handleLine(std::string_view line);
  // Keeps line among the last lines (LastLines).
  void keep(std::string_view line);
  // Hands the lines handled since the last call to the log file's writer.
  void handOver();
  void tellFileStuck();

  int userFd_ = -1;
  int savedFd_ = -1;
  int stopFd_ = -1;  // an eventfd: the reader stops once what is there is read
  bool echo_ = false;
  bool running_ = false;
  bool readerDone_ = false;
  bool stalled_ = false;
  std::atomic<bool> fileStuckTold_{false};
  std::string path_;
  std::shared_ptr<LogFile> file_;  // shared with its writer, which may outlive a stuck Stop
  std::unique_ptr<char[]> stderrBuffer_;
  std::thread reader_;
  std::thread writer_;
  mutable std::mutex mutex_;
  std::string unwritten_;  // lines handled but not yet handed to the writer
  uint64_t queriesLeftOut_ = 0;
  std::vector<std::string> last_;  // the last lines, a ring: when full, the oldest at lastNext_
  size_t lastNext_ = 0;
  std::condition_variable synced_;
  uint64_t marksSent_ = 0, marksSeen_ = 0;
  struct Counted {
    std::string text;
    int count = 0;
    std::string last;
  };
  std::vector<Counted> counted_;
  time_t stampSecond_ = -1;
  std::string stampText_;
  std::string stamp();
  void appendStamp(std::string* out);
};

}  // namespace zirn::host

#include "host/session/plugin_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/files/files.h"
#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

constexpr size_t kKeptLines = 50;
// A line the plug-in never ends grows no further than this.
constexpr size_t kLongestLine = 4096;
constexpr char kAttachedMark[] = "USB Roster: Camera initialized (";
// Written by Sync through fd 2 and never logged; no plug-in line holds it. It
// may come glued to a line the plug-in left unended ("exif parse failed").
constexpr char kSyncMark[] = "\x01zirn-log-sync\x01";
constexpr size_t kSyncMarkLength = sizeof kSyncMark - 1;
// How long Stop waits for the pipe's other writers to go.
constexpr std::chrono::seconds kStopBound{2};

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

std::string PluginLog::DefaultPath() {
  const std::string folder = StateFolder();
  return folder.empty() ? "" : folder + "/zirn.log";
}

PluginLog::~PluginLog() { Stop(); }

// "2026-12-24 11:25:03.123", local time.
std::string PluginLog::stamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != stampSecond_) {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    stampText_ = text;
    stampSecond_ = now.tv_sec;
  }
  char millis[24];
  std::snprintf(millis, sizeof millis, ".%03d", static_cast<int>(now.tv_nsec / 1000000) % 1000);
  return stampText_ + millis;
}

void PluginLog::openLog(bool fresh) {
  logFd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (fresh ? O_TRUNC : 0),
                0600);
  struct stat st;
  logSize_ = logFd_ >= 0 && fstat(logFd_, &st) == 0 ? st.st_size : 0;
}

void PluginLog::Start(const std::string& heading, bool echo) {
  if (running_) return;
  echo_ = echo;
  heading_ = heading;
  userFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  path_ = DefaultPath();
  std::string folder = path_.substr(0, path_.rfind('/'));
  if (!path_.empty() && MakeFolders(folder, 0700) == 0) {
    struct stat st;
    // Moved before the heading is written when it would pass the bound with
    // it: a move during the run then keeps the run's start in zirn.log.1.
    if (stat(path_.c_str(), &st) == 0 &&
        st.st_size + static_cast<off_t>(heading.size()) + 128 > kLogLimit)
      rename(path_.c_str(), (path_ + ".1").c_str());
    openLog(false);
  }
  if (logFd_ < 0) {
    path_.clear();
  } else {
    tm local{};
    time_t now = time(nullptr);
    localtime_r(&now, &local);
    char zone[16];
    std::strftime(zone, sizeof zone, " %z", &local);
    unwritten_ = "==== " + stamp() + zone + " · " + heading_ + "\n";
    writeLog();
  }

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // The reader never blocks in read: it waits in poll, so that Stop can end it.
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  std::fflush(stderr);
  savedFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  running_ = true;
  readerDone_ = false;
  reader_ = std::thread([this, readFd = fds[0]] { readLoop(readFd); });
}

void PluginLog::Stop() {
  if (running_) {
    std::fflush(stderr);
    // The pipe's last writer goes: the reader sees the end once it has read
    // everything written before. A process started meanwhile may hold a copy
    // of fd 2 for longer: then the reader takes what is there and stops.
    dup2(savedFd_, STDERR_FILENO);
    close(savedFd_);
    savedFd_ = -1;
    {
      std::unique_lock<std::mutex> hold(mutex_);
      synced_.wait_for(hold, kStopBound, [&] { return readerDone_; });
    }
    uint64_t one = 1;
    if (stopFd_ >= 0 && write(stopFd_, &one, sizeof one) < 0) {
      // Nothing to do: an eventfd takes the write unless its counter is full.
    }
    reader_.join();
    running_ = false;
  }
  if (stopFd_ >= 0) close(stopFd_);
  stopFd_ = -1;
  if (logFd_ >= 0) close(logFd_);
  logFd_ = -1;
  if (userFd_ >= 0) close(userFd_);
  userFd_ = -1;
}

void PluginLog::readLoop(int readFd) {
  std::string pending;
  char buffer[4096];
  pollfd fds[2] = {{readFd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  bool stopping = false;
  for (;;) {
    if (!stopping) {
      if (poll(fds, stopFd_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      stopping = (fds[1].revents & POLLIN) != 0;
    }
    ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (stopping) break;
      continue;
    }
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      handleText(pending.substr(start, nl - start));
    pending.erase(0, start);
    if (pending.size() > kLongestLine) {
      // Cut, but not inside a sync mark whose end is still on its way.
      size_t keep = pending.size();
      for (size_t k = kSyncMarkLength - 1; k > 0; --k) {
        if (pending.compare(pending.size() - k, k, kSyncMark, k) == 0) {
          keep = pending.size() - k;
          break;
        }
      }
      handleText(pending.substr(0, keep));
      pending.erase(0, keep);
    }
    std::lock_guard<std::mutex> hold(mutex_);
    writeLog();
  }
  if (!pending.empty()) handleText(pending);
  close(readFd);
  std::lock_guard<std::mutex> hold(mutex_);
  writeLog();
  // Whoever waits for a mark now waits for nothing more to come.
  marksSeen_ = marksSent_;
  readerDone_ = true;
  synced_.notify_all();
}

void PluginLog::handleText(const std::string& text) {
  size_t from = 0;
  for (size_t at; (at = text.find(kSyncMark, from)) != std::string::npos;
       from = at + kSyncMarkLength) {
    if (at > from) handleLine(text.substr(from, at - from));
    // Whoever waits may show the log next: it holds every line before the mark.
    std::lock_guard<std::mutex> hold(mutex_);
    writeLog();
    ++marksSeen_;
    synced_.notify_all();
  }
  if (from < text.size() || from == 0) handleLine(text.substr(from));
}

void PluginLog::handleLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (logFd_ >= 0) unwritten_ += stamp() + " " + line + "\n";
  for (auto& [text, count] : counted_)
    if (line.find(text) != std::string::npos) ++count;
  last_.push_back(line);
  if (last_.size() > kKeptLines) last_.pop_front();
  size_t mark = line.find(kAttachedMark);
  if (mark != std::string::npos) {
    size_t from = mark + sizeof kAttachedMark - 1;
    size_t to = line.rfind(')');
    if (to != std::string::npos && to >= from) model_ = line.substr(from, to - from);
  }
  if (echo_ && userFd_ >= 0) WriteAll(userFd_, Printable(line) + "\n");
}

void PluginLog::writeLog() {
  if (logFd_ >= 0 && !unwritten_.empty()) {
    if (logSize_ > 0 && logSize_ + static_cast<off_t>(unwritten_.size()) > kLogLimit) rotate();
    if (logFd_ >= 0) {
      WriteAll(logFd_, unwritten_);
      logSize_ += static_cast<off_t>(unwritten_.size());
    }
  }
  unwritten_.clear();
}

void PluginLog::rotate() {
  std::string note;
  if (!rotated_) {
    // The first time: the log so far (the runs before, this run's start) is kept.
    rotated_ = true;
    close(logFd_);
    rename(path_.c_str(), (path_ + ".1").c_str());
    openLog(true);
    note = "its start and the runs before it are in zirn.log.1";
  } else {
    // Again in the same run: zirn.log.1 keeps the run's start; the middle goes.
    cut_ += static_cast<uint64_t>(logSize_);
    if (ftruncate(logFd_, 0) != 0) {
      close(logFd_);
      openLog(true);
    }
    logSize_ = 0;
    note = std::to_string((cut_ + (1 << 19)) >> 20) +
           " MiB of this run's lines left out, its start is in zirn.log.1";
  }
  if (logFd_ < 0) return;
  std::string head = "==== " + stamp() + " · " + heading_;
  if (!model_.empty()) head += " · camera attached: " + model_;
  head += " (continued; " + note + ")\n";
  WriteAll(logFd_, head);
  logSize_ += static_cast<off_t>(head.size());
}

std::vector<std::string> PluginLog::LastLines(size_t n) const {
  std::lock_guard<std::mutex> hold(mutex_);
  size_t from = last_.size() > n ? last_.size() - n : 0;
  return std::vector<std::string>(last_.begin() + static_cast<long>(from), last_.end());
}

std::string PluginLog::AttachedModel() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return model_;
}

bool PluginLog::Sync() {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!running_ || readerDone_) return true;
  uint64_t mark = ++marksSent_;
  hold.unlock();
  std::fflush(stderr);
  WriteAll(STDERR_FILENO, std::string(kSyncMark) + "\n");
  hold.lock();
  // Once the reader was seen stuck, later waits (watch asks every moment) are short.
  const auto bound = stalled_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(kSyncBound);
  if (synced_.wait_for(hold, bound, [&] { return marksSeen_ >= mark; })) return true;
  if (!stalled_) {
    stalled_ = true;
    const std::string why =
        "zirn: the camera plug-in's diagnostics stopped coming through (waited " +
        std::to_string(kSyncBound.count()) + " s for them); the log misses its last lines\n";
    hold.unlock();
    if (userFd_ >= 0) WriteAll(userFd_, why);
  }
  return false;
}

int PluginLog::CountOf(const std::string& text) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [known, count] : counted_)
    if (known == text) return count;
  return -1;
}

void PluginLog::Count(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  counted_.emplace_back(text, 0);
}

}  // namespace zirn::host

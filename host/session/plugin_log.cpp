#include "host/session/plugin_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

constexpr size_t kKeptLines = 50;
// The plug-in writes some 150 lines a picture: past this size the log starts
// afresh, the earlier one kept as zirn.log.1 (replacing the one before).
constexpr off_t kLogLimit = 4 << 20;
constexpr char kAttachedMark[] = "USB Roster: Camera initialized (";
// Written by Sync through fd 2 and never logged; no plug-in line looks like it.
constexpr char kSyncMark[] = "\x01zirn-log-sync\x01";

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool MakeFolders(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (mkdir(path.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string PluginLog::DefaultPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/zirn/zirn.log";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/zirn/zirn.log";
  return "";
}

PluginLog::~PluginLog() { Stop(); }

void PluginLog::Start(const std::string& heading, bool echo) {
  if (running_) return;
  echo_ = echo;
  userFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  path_ = DefaultPath();
  std::string folder = path_.substr(0, path_.rfind('/'));
  if (!path_.empty() && MakeFolders(folder)) {
    struct stat st;
    if (stat(path_.c_str(), &st) == 0 && st.st_size > kLogLimit)
      rename(path_.c_str(), (path_ + ".1").c_str());
    logFd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  if (logFd_ < 0) path_.clear();
  else WriteAll(logFd_, heading + "\n");

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  std::fflush(stderr);
  savedFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  running_ = true;
  reader_ = std::thread([this, readFd = fds[0]] { readLoop(readFd); });
}

void PluginLog::Stop() {
  if (running_) {
    std::fflush(stderr);
    // The pipe's last writer goes: the reader sees the end once it has read
    // everything written before.
    dup2(savedFd_, STDERR_FILENO);
    close(savedFd_);
    savedFd_ = -1;
    reader_.join();
    running_ = false;
  }
  if (logFd_ >= 0) close(logFd_);
  logFd_ = -1;
  if (userFd_ >= 0) close(userFd_);
  userFd_ = -1;
}

void PluginLog::readLoop(int readFd) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(readFd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      handleLine(pending.substr(start, nl - start));
    pending.erase(0, start);
    // A line the plug-in never ends grows no further than a page.
    if (pending.size() > 4096) {
      handleLine(pending);
      pending.clear();
    }
    writeLog();
  }
  if (!pending.empty()) handleLine(pending);
  writeLog();
  close(readFd);
  std::lock_guard<std::mutex> hold(mutex_);
  marksSeen_ = marksSent_;
  synced_.notify_all();
}

void PluginLog::handleLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (line == kSyncMark) {
    // Whoever waits may show the log next: it holds every line before the mark.
    writeLog();
    ++marksSeen_;
    synced_.notify_all();
    return;
  }
  if (logFd_ >= 0) unwritten_ += line + "\n";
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
  if (logFd_ >= 0 && !unwritten_.empty()) WriteAll(logFd_, unwritten_);
  unwritten_.clear();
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

}  // namespace zirn::host

namespace zirn::host {

void PluginLog::Sync() {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!running_) return;
  uint64_t mark = ++marksSent_;
  hold.unlock();
  std::fflush(stderr);
  WriteAll(STDERR_FILENO, std::string(kSyncMark) + "\n");
  hold.lock();
  synced_.wait(hold, [&] { return marksSeen_ >= mark; });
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

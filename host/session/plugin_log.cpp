#include "host/session/plugin_log.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "host/files/files.h"
#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

constexpr size_t kKeptLines = 50;
// A line the plug-in never ends grows no further than this.
constexpr size_t kLongestLine = 4096;
// Written by Sync through fd 2 and never logged; no plug-in line holds it. It
// may come glued to a line the plug-in left unended ("exif parse failed").
constexpr char kSyncMark[] = "\x01zirn-log-sync\x01";
constexpr size_t kSyncMarkLength = sizeof kSyncMark - 1;
// How long Stop waits for the pipe's other writers to go, and for the log
// file to take what is left.
constexpr std::chrono::seconds kStopBound{2};
// The stderr stream's buffer while the log runs.
constexpr size_t kStderrBuffer = 1 << 16;
// The plug-in's answers to the per-picture queries, kept out of the file.
constexpr const char* kQueryLines[] = {"zirn_Canon - Get name of picture ",
                                       "zirn_Canon - Get size of picture ",
                                       "zirn_Canon - Get date of picture "};

// False when the file refused the rest (no space, a FIFO whose reader went).
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// "2026-12-24 11:25:03", local time.
std::string LocalTime(time_t when) {
  tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

bool IsQueryLine(std::string_view line) {
  for (const char* prefix : kQueryLines)
    if (line.substr(0, std::char_traits<char>::length(prefix)) == prefix) return true;
  return false;
}

// Opens the log for appending without waiting: a FIFO that nobody reads is
// refused (ENXIO) instead of holding the run at its start.
int OpenForAppend(const std::string& path, bool fresh) {
  const int fd =
      open(path.c_str(),
           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | (fresh ? O_TRUNC : 0), 0600);
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

// The log file and its writer's queue. The file's fields are the writer's
// alone once it runs; the queue is guarded by mutex. Held by the writer thread
// too, so that a writer stuck in a write may be left behind by Stop.
struct PluginLog::LogFile {
  std::string path;
  std::string heading;
  int fd = -1;
  off_t size = 0;
  bool regular = true;   // a FIFO or a device is never moved aside nor cut
  bool rotated = false;  // this run moved the log to zirn.log.1 already
  uint64_t cut = 0;      // bytes of this run left out of the log by cutting it

  std::mutex mutex;
  std::condition_variable wake, idle;
  std::string pending;
  uint64_t dropped = 0;  // bytes left out because the file did not take them in time
  std::string camera;
  bool stop = false;
  bool done = false;

  // Queues text for the file: false when it was left out.
  bool Offer(std::string text);
  void Run();
  void Write(const std::string& text, const std::string& cameraNote);
  void Rotate(const std::string& cameraNote);
  void Reopen(bool fresh);
};

bool PluginLog::LogFile::Offer(std::string text) {
  std::lock_guard<std::mutex> hold(mutex);
  if (pending.size() + text.size() > kPendingLimit) {
    dropped += text.size();
    return false;
  }
  pending += text;
  wake.notify_one();
  return true;
}

void PluginLog::LogFile::Run() {
  // A FIFO whose reader goes gives this thread EPIPE, not the process SIGPIPE.
  sigset_t pipeSignal;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
  std::unique_lock<std::mutex> hold(mutex);
  for (;;) {
    wake.wait(hold, [&] { return !pending.empty() || stop; });
    if (pending.empty()) break;
    std::string text;
    text.swap(pending);
    const uint64_t lost = dropped;
    dropped = 0;
    const std::string cameraNote = camera;
    hold.unlock();
    if (lost > 0)
      text = "==== " + LocalTime(time(nullptr)) + " · " + std::to_string(lost) +
             " bytes of lines left out: the log file took no writes for a while\n" + text;
    Write(text, cameraNote);
    hold.lock();
  }
  if (fd >= 0) close(fd);
  fd = -1;
  done = true;
  idle.notify_all();
}

void PluginLog::LogFile::Reopen(bool fresh) {
  fd = OpenForAppend(path, fresh);
  struct stat st;
  size = fd >= 0 && fstat(fd, &st) == 0 ? st.st_size : 0;
}

void PluginLog::LogFile::Write(const std::string& text, const std::string& cameraNote) {
  if (fd < 0 || text.empty()) return;
  if (regular && size > 0 && size + static_cast<off_t>(text.size()) > kLogLimit) Rotate(cameraNote);
  if (fd < 0) return;
  if (!WriteAll(fd, text) && errno == EPIPE) {
    close(fd);  // nobody reads it any more: the rest of the run is not written
    fd = -1;
    return;
  }
  size += static_cast<off_t>(text.size());
}

void PluginLog::LogFile::Rotate(const std::string& cameraNote) {
  std::string note;
  if (!rotated) {
    // The first time: the log so far (the runs before, this run's start) is kept.
    rotated = true;
    close(fd);
    rename(path.c_str(), (path + ".1").c_str());
    Reopen(true);
    note = "its start and the runs before it are in zirn.log.1";
  } else {
    // Again in the same run: zirn.log.1 keeps the run's start; the middle goes.
    cut += static_cast<uint64_t>(size);
    if (ftruncate(fd, 0) != 0) {
      close(fd);
      Reopen(true);
    }
    size = 0;
    note = std::to_string((cut + (1 << 19)) >> 20) +
           " MiB of this run's lines left out, its start is in zirn.log.1";
  }
  if (fd < 0) return;
  std::string head = "==== " + LocalTime(time(nullptr)) + " · " + heading;
  if (!cameraNote.empty()) head += " · " + cameraNote;
  head += " (continued; " + note + ")\n";
  WriteAll(fd, head);
  size += static_cast<off_t>(head.size());
}

std::string PluginLog::DefaultPath() {
  const std::string folder = StateFolder();
  return folder.empty() ? "" : folder + "/zirn.log";
}

PluginLog::~PluginLog() { Stop(); }

// "2026-12-24 11:25:03.123", local time.
std::string PluginLog::stamp() {
  std::string text;
  appendStamp(&text);
  return text;
}

void PluginLog::appendStamp(std::string* out) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec != stampSecond_) {
    stampText_ = LocalTime(now.tv_sec);
    stampSecond_ = now.tv_sec;
  }
  const int millis = static_cast<int>(now.tv_nsec / 1000000) % 1000;
  const char tail[] = {'.', static_cast<char>('0' + millis / 100),
                       static_cast<char>('0' + millis / 10 % 10),
                       static_cast<char>('0' + millis % 10)};
  *out += stampText_;
  out->append(tail, sizeof tail);
}

void PluginLog::Start(const std::string& heading, bool echo) {
  if (running_ || file_) return;
  echo_ = echo;
  userFd_ = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  path_ = DefaultPath();
  auto file = std::make_shared<LogFile>();
  file->path = path_;
  file->heading = heading;
  std::string folder = path_.substr(0, path_.rfind('/'));
  if (!path_.empty() && MakeFolders(folder, 0700) == 0) {
    struct stat st;
    // Moved before the heading is written when it would pass the bound with
    // it: a move during the run then keeps the run's start in zirn.log.1.
    file->regular = stat(path_.c_str(), &st) != 0 || S_ISREG(st.st_mode);
    if (file->regular && stat(path_.c_str(), &st) == 0 &&
        st.st_size + static_cast<off_t>(heading.size()) + 128 > kLogLimit)
      rename(path_.c_str(), (path_ + ".1").c_str());
    file->Reopen(false);
  }
  if (file->fd < 0) {
    path_.clear();
  } else {
    tm local{};
    time_t now = time(nullptr);
    localtime_r(&now, &local);
    char zone[16];
    std::strftime(zone, sizeof zone, " %z", &local);
    file->pending = "==== " + stamp() + zone + " · " + heading + "\n";
    file_ = file;
    writer_ = std::thread([file] { file->Run(); });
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
  stderrBuffer_ = std::make_unique<char[]>(kStderrBuffer);
  std::setvbuf(stderr, stderrBuffer_.get(), echo_ ? _IOLBF : _IOFBF, kStderrBuffer);
  running_ = true;
  readerDone_ = false;
  reader_ = std::thread([this, readFd = fds[0]] { readLoop(readFd); });
}

void PluginLog::Stop() {
  if (running_) {
    std::fflush(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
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
  stderrBuffer_.reset();
  if (stopFd_ >= 0) close(stopFd_);
  stopFd_ = -1;
  if (file_) {
    if (queriesLeftOut_ > 0)
      file_->Offer(stamp() + " (" + std::to_string(queriesLeftOut_) +
                   " answers to the per-picture queries of name, size and date left out of "
                   "the log; zirn --verbose logs them)\n");
    std::unique_lock<std::mutex> hold(file_->mutex);
    file_->stop = true;
    file_->wake.notify_one();
    const bool done = file_->idle.wait_for(hold, kStopBound, [&] { return file_->done; });
    hold.unlock();
    if (done) {
      writer_.join();
    } else {
      // Stuck in a write that may never return: it keeps the file to itself.
      writer_.detach();
      tellFileStuck();
    }
    file_.reset();
  }
  queriesLeftOut_ = 0;
  if (userFd_ >= 0) close(userFd_);
  userFd_ = -1;
}

void PluginLog::tellFileStuck() {
  if (fileStuckTold_.exchange(true) || userFd_ < 0) return;
  WriteAll(userFd_, "zirn: the log file " + Printable(path_) +
                        " takes no writes; it misses this run's last lines\n");
}

void PluginLog::readLoop(int readFd) {
  std::string pending;
  // As much as the pipe holds: a listing's lines come in few reads.
  std::vector<char> buffer(kStderrBuffer);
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
    ssize_t n = read(readFd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (stopping) break;
      continue;
    }
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<size_t>(n));
    const std::string_view lines(pending);
    size_t start = 0;
    for (size_t nl; (nl = lines.find('\n', start)) != std::string_view::npos; start = nl + 1)
      handleText(lines.substr(start, nl - start));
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
      handleText(std::string_view(pending).substr(0, keep));
      pending.erase(0, keep);
    }
    handOver();
  }
  if (!pending.empty()) handleText(pending);
  close(readFd);
  handOver();
  std::lock_guard<std::mutex> hold(mutex_);
  // Whoever waits for a mark now waits for nothing more to come.
  marksSeen_ = marksSent_;
  readerDone_ = true;
  synced_.notify_all();
}

void PluginLog::handleText(std::string_view text) {
  size_t from = 0;
  for (size_t at; (at = text.find(kSyncMark, from)) != std::string_view::npos;
       from = at + kSyncMarkLength) {
    if (at > from) handleLine(text.substr(from, at - from));
    // Whoever waits may show the log next: every line before the mark is kept.
    handOver();
    std::lock_guard<std::mutex> hold(mutex_);
    ++marksSeen_;
    synced_.notify_all();
  }
  if (from < text.size() || from == 0) handleLine(text.substr(from));
}

void PluginLog::handleLine(std::string_view line) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!echo_ && IsQueryLine(line)) {
    ++queriesLeftOut_;
  } else if (file_) {
    appendStamp(&unwritten_);
    unwritten_ += ' ';
    unwritten_ += line;
    unwritten_ += '\n';
  }
  for (Counted& counted : counted_) {
    if (line.find(counted.text) == std::string_view::npos) continue;
    ++counted.count;
    counted.last = line;
  }
  keep(line);
  if (echo_ && userFd_ >= 0) WriteAll(userFd_, Printable(std::string(line)) + "\n");
}

void PluginLog::keep(std::string_view line) {
  // A ring of kKeptLines texts, reused: a listing's many lines allocate nothing.
  if (last_.size() < kKeptLines) {
    last_.emplace_back(line);
  } else {
    last_[lastNext_].assign(line);
  }
  lastNext_ = (lastNext_ + 1) % kKeptLines;
}

void PluginLog::handOver() {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    text.swap(unwritten_);
  }
  if (file_ && !text.empty() && !file_->Offer(std::move(text))) tellFileStuck();
}

std::vector<std::string> PluginLog::LastLines(size_t n) const {
  std::lock_guard<std::mutex> hold(mutex_);
  // Oldest first: a full ring's oldest line is the one written next.
  const size_t kept = last_.size();
  const size_t oldest = kept < kKeptLines ? 0 : lastNext_;
  std::vector<std::string> lines;
  for (size_t i = kept > n ? kept - n : 0; i < kept; ++i)
    lines.push_back(last_[(oldest + i) % kept]);
  return lines;
}

void PluginLog::Flush() { std::fflush(stderr); }

bool PluginLog::Sync() {
  std::unique_lock<std::mutex> hold(mutex_);
  if (!running_ || readerDone_) return true;
  uint64_t mark = ++marksSent_;
  hold.unlock();
  std::fflush(stderr);
  WriteAll(STDERR_FILENO, std::string(kSyncMark) + "\n");
  hold.lock();
  // Once the reader was seen stuck, later waits (watch asks every moment) are short.
  const auto bound =
      stalled_ ? std::chrono::milliseconds(200) : std::chrono::milliseconds(kSyncBound);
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
  for (const Counted& counted : counted_)
    if (counted.text == text) return counted.count;
  return -1;
}

std::string PluginLog::LastLineWith(const std::string& text) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Counted& counted : counted_)
    if (counted.text == text) return counted.last;
  return "";
}

void PluginLog::Count(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  counted_.push_back({text, 0, ""});
}

void PluginLog::NoteCamera(const std::string& note) {
  if (!file_) return;
  std::lock_guard<std::mutex> hold(file_->mutex);
  file_->camera = note;
}

}  // namespace zirn::host

#include "host/history/history_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "host/files/files.h"
#include "host/session/exit_codes.h"
#include "host/session/session.h"
#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// Rows wait this long at most: a crash loses the rows of the last moment (the
// next --new sees those pictures as new), never keeps one for a file that is
// not on disk.
constexpr auto kRecordEvery = std::chrono::seconds(1);

// The file's data and its name in the folder reach the disk.
void SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    fdatasync(fd);
    close(fd);
  }
  const std::string folder = std::filesystem::path(path).parent_path().string();
  const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
}

// The files of the entries reach the disk before the rows that say they are
// there: one syncfs for each file system they are on (a sync per file costs a
// disk flush per picture), a sync per file where syncfs fails.
void SyncFiles(const std::vector<HistoryEntry>& entries) {
  std::set<dev_t> synced;
  for (const HistoryEntry& entry : entries) {
    const std::string folder = std::filesystem::path(entry.savedPath).parent_path().string();
    const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    bool done = false;
    if (dir >= 0 && fstat(dir, &st) == 0) {
      done = synced.count(st.st_dev) != 0;
      if (!done && syncfs(dir) == 0) {
        synced.insert(st.st_dev);
        done = true;
      }
    }
    if (dir >= 0) close(dir);
    if (!done) SyncFile(entry.savedPath);
  }
}

std::string UnrecordedLine(int pictures) {
  return "the download history could not be written: " + std::to_string(pictures) +
         (pictures == 1 ? " picture" : " pictures") +
         " in place are not recorded in it (a later get into the same folder records them)";
}

}  // namespace

int GetHistory::Open(Session& session, bool onlyNew, bool dryRun) {
  onlyNew_ = onlyNew;
  dryRun_ = dryRun;
  const std::string path = DefaultHistoryPath();
  if (dryRun) {
    std::string error;
    history_ = History::OpenToRead(path, &error);
    if (history_ || error.empty()) return 0;
    session.Out().Error(Printable(error));
    return onlyNew ? kExitHistory : 0;
  }
  if (path.empty()) {
    // cron, a bare service: no home for the history (nor for the log).
    if (onlyNew) {
      session.Out().Error(
          "--new needs the download history, kept under XDG_STATE_HOME or HOME: "
          "set one of them");
      return kExitUsage;
    }
    session.Out().Note(
        "warning: neither XDG_STATE_HOME nor HOME is set: this run keeps no download "
        "history and no log");
    return 0;
  }
  path_ = path;
  std::string error;
  bool busy = false;
  // A history is made only when its first row comes (a picture is placed):
  // a run that places nothing leaves none behind. One that is there is
  // checked now, so that a file that cannot be a history stops --new before
  // anything is fetched.
  const bool there = std::filesystem::exists(std::filesystem::symlink_status(path));
  madeByRun_ = !there;
  if (there) history_ = History::Open(path, &error, &busy);
  if (!there || history_) {
    recording_ = true;
    lastCommit_ = std::chrono::steady_clock::now();
    try {
      flusher_ = std::thread([this] { flusherLoop(); });
    } catch (const std::system_error&) {
      // No thread to spare: the run's thread records, between pictures.
    }
    return 0;
  }
  session.Out().Error(Printable(error));
  if (onlyNew) return kExitHistory;
  session.Out().Note("the pictures of this run are not recorded in the download history");
  // Pictures placed but not recorded end the run with the history's status,
  // whatever kept the history from use (another process holding it, a file
  // that is no history, a folder in its place).
  unusable_ = true;
  return 0;
}

History* GetHistory::lookups() {
  // One this run makes holds nothing to look up before its first rows are in.
  const bool empty = madeByRun_ && !committed_.load();
  if (!history_ && recording_ && !empty && std::filesystem::exists(path_)) {
    std::string error;
    history_ = History::Open(path_, &error);
  }
  return history_.get();
}

// The flusher's own connection, opened (and the history made) with the first row.
bool GetHistory::openWriter(std::string* error) {
  if (!writer_) writer_ = History::Open(path_, error);
  return writer_ != nullptr;
}

GetHistory::~GetHistory() {
  if (!flusher_.joinable()) {
    if (recording_) work(true);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  flusher_.join();
}

GetHooks GetHistory::Hooks(Session& session) {
  GetHooks hooks;
  if (unusable_ && !dryRun_) {
    auto placed = std::make_shared<int>(0);
    hooks.placed = [this, placed](const PictureInfo&, const std::string& path) {
      ++*placed;
      placed_.push_back(path);
    };
    hooks.placedUnrecorded = [this](const PictureInfo&, const std::string& path) {
      placed_.push_back(path);
    };
    hooks.recordStatus = [placed, &session] {
      if (*placed == 0) return 0;
      session.Out().Error(UnrecordedLine(*placed));
      return kExitHistory;
    };
  }
  if (!history_ && !recording_) return hooks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    unrecorded_ = 0;
  }
  // The camera of this run, asked once (the hooks come after the listing,
  // when the plug-in has named it).
  auto model = std::make_shared<std::string>();
  auto identity = [model, &session](const PictureInfo& picture) {
    if (model->empty()) *model = session.Model();
    return PictureIdentity{*model, picture.name, picture.size, picture.dateText};
  };
  if (onlyNew_) {
    hooks.skip = [this, identity, &session](const PictureInfo& picture) {
      std::string error;
      History* known_to = lookups();
      const bool known = known_to != nullptr && known_to->Contains(identity(picture), &error);
      if (!error.empty()) session.Out().Error(Printable(error));
      return known;
    };
    hooks.skipWhy = "already downloaded";
  }
  hooks.copies = [this, identity, &session](const PictureInfo& picture) {
    std::vector<HistoryEntry> rows;
    std::string error;
    History* known_to = lookups();
    if (known_to != nullptr && !known_to->Copies(identity(picture), &rows, &error))
      session.Out().Error(Printable(error));
    std::vector<KnownCopy> copies;
    for (const HistoryEntry& row : rows) copies.push_back({row.savedPath, row.sha256});
    return copies;
  };
  if (dryRun_) return hooks;
  hooks.hashed = [this](const std::string& path, const StagedDigest& sha256) {
    hashedBytes_[path] = sha256;
  };
  hooks.placed = [this, identity](const PictureInfo& picture, const std::string& path) {
    placed_.push_back(path);
    queue(identity(picture), path,
          picture.filedDate.empty() ? picture.dateText : picture.filedDate);
  };
  // In place without its backup copy: not recorded, so that the next run
  // with the backup makes the copy from this one (and records it then).
  hooks.placedUnrecorded = [this](const PictureInfo&, const std::string& path) {
    placed_.push_back(path);
    hashedBytes_.erase(path);
  };
  // A picture whole in its place that the history does not know: an earlier
  // run placed it and was stopped before its row went in.
  hooks.found = [this, identity, &session](const PictureInfo& picture, const std::string& path) {
    std::string error;
    const PictureIdentity picked = identity(picture);
    // Known by this copy: a copy elsewhere is a row of its own.
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(path, ec).string();
    if (History* known_to = lookups();
        known_to != nullptr && known_to->ContainsCopy(picked, ec ? path : absolute, &error))
      return;
    if (!error.empty()) session.Out().Error(Printable(error));
    queue(picked, path, picture.filedDate.empty() ? picture.dateText : picture.filedDate);
  };
  hooks.finished = [this, &session] { Flush(session); };
  hooks.recordStatus = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return unrecorded_ > 0 ? kExitHistory : 0;
  };
  return hooks;
}

void GetHistory::queue(const PictureIdentity& picture, const std::string& path,
                       const std::string& taken) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  Pending pending;
  pending.entry.picture = picture;
  pending.entry.savedPath = ec ? path : absolute;
  pending.entry.downloadedAt = UtcTimestampNow();
  pending.entry.taken = taken;
  pending.path = path;
  if (auto found = hashedBytes_.find(path); found != hashedBytes_.end()) {
    pending.staged = found->second;
    hashedBytes_.erase(found);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(pending));
  }
  if (flusher_.joinable()) {
    wake_.notify_all();
  } else {
    work(false);
  }
}

void GetHistory::flusherLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const bool due = wake_.wait_until(lock, lastCommit_ + kRecordEvery,
                                      [this] { return quit_ || drain_ || !queue_.empty(); });
    const bool all = drain_ || quit_;
    const bool quit = quit_;
    lock.unlock();
    (void)due;
    work(all);
    lock.lock();
    if (all && queue_.empty()) {
      drain_ = false;
      drained_.notify_all();
    }
    if (quit && queue_.empty()) return;
  }
}

void GetHistory::work(bool all) {
  std::vector<Pending> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    taken.swap(queue_);
  }
  for (Pending& pending : taken) {
    std::string error;
    // The staged bytes' hash, or (none, or they could not be read) the copy's in place.
    std::string sha256 = pending.staged.Wait();
    if (sha256.empty()) sha256 = Sha256OfFile(pending.path, &error);
    if (sha256.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(Printable(error));
      notes_.push_back(Printable(pending.entry.picture.cameraPath) +
                       " is in place but not recorded in the download history");
      ++unrecorded_;
      continue;
    }
    // The file's way to the disk starts now, so the sync before its row has
    // less left to wait for.
    if (const int fd = open(pending.path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      close(fd);
    }
    pending.entry.sha256 = std::move(sha256);
    hashed_.push_back(std::move(pending.entry));
  }
  // The history is opened (made, when it is new) as its first row comes,
  // while the download goes on, not when that row is committed at the end;
  // an error here is said by the commit, which tries once more.
  if (!hashed_.empty() && !writer_) {
    std::string notYet;
    openWriter(&notYet);
  }
  if (all || std::chrono::steady_clock::now() - lastCommit_ >= kRecordEvery) commit();
}

void GetHistory::commit() {
  lastCommit_ = std::chrono::steady_clock::now();
  if (hashed_.empty()) return;
  std::vector<HistoryEntry> entries;
  entries.swap(hashed_);
  SyncFiles(entries);
  std::string error;
  if (openWriter(&error) && writer_->Record(entries, &error)) {
    committed_.store(true);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(Printable(error));
  for (const HistoryEntry& entry : entries)
    notes_.push_back(Printable(entry.picture.cameraPath) +
                     " is in place but not recorded in the download history");
  unrecorded_ += static_cast<int>(entries.size());
}

int GetHistory::Flush(Session& session) {
  if (!recording_) return 0;
  if (flusher_.joinable()) {
    std::unique_lock<std::mutex> lock(mutex_);
    drain_ = true;
    wake_.notify_all();
    drained_.wait(lock, [this] { return !drain_; });
  } else {
    work(true);
  }
  std::vector<std::string> errors, notes;
  int unrecorded = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    errors.swap(errors_);
    notes.swap(notes_);
    unrecorded = unrecorded_;
  }
  for (const std::string& error : errors) session.Out().Error(error);
  for (const std::string& note : notes) session.Out().Note(note);
  if (unrecorded == 0) return 0;
  session.Out().Error(UnrecordedLine(unrecorded));
  return kExitHistory;
}

}  // namespace zirn::host

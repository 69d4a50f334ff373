#include "host/history/history_hooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <system_error>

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
      session.Out().Error("--new needs the download history, kept under XDG_STATE_HOME or HOME: "
                          "set one of them");
      return kExitUsage;
    }
    session.Out().Note("warning: neither XDG_STATE_HOME nor HOME is set: this run keeps no download "
                       "history and no log");
    return 0;
  }
  std::string error;
  history_ = History::Open(path, &error);
  lastFlush_ = std::chrono::steady_clock::now();
  if (history_) return 0;
  session.Out().Error(Printable(error));
  if (onlyNew) return kExitHistory;
  session.Out().Note("the pictures of this run are not recorded in the download history");
  return 0;
}

GetHooks GetHistory::Hooks(Session& session) {
  GetHooks hooks;
  if (!history_) return hooks;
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
      const bool known = history_->Contains(identity(picture), &error);
      if (!error.empty()) session.Out().Error(Printable(error));
      return known;
    };
  }
  if (dryRun_) return hooks;
  hooks.verified = [this](const std::string& path, const std::string& sha256) {
    verified_[path] = sha256;
  };
  hooks.placed = [this, identity, &session](const PictureInfo& picture, const std::string& path) {
    placed_.push_back(path);
    queue(session, identity(picture), path,
          picture.filedDate.empty() ? picture.dateText : picture.filedDate);
  };
  hooks.finished = [this, &session] { Flush(session); };
  return hooks;
}

void GetHistory::queue(Session& session, const PictureIdentity& picture, const std::string& path,
                       const std::string& taken) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  Pending pending;
  pending.entry.picture = picture;
  pending.entry.savedPath = ec ? path : absolute;
  pending.entry.downloadedAt = UtcTimestampNow();
  pending.entry.taken = taken;
  std::string known;
  if (auto found = verified_.find(path); found != verified_.end()) {
    known = found->second;
    verified_.erase(found);
  }
  auto hash = [path, known] {
    std::string error;
    std::string sha256 = known.empty() ? Sha256OfFile(path, &error) : known;
    // The file's way to the disk starts now, so the sync before its row has
    // less left to wait for.
    if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      close(fd);
    }
    return std::make_pair(std::move(sha256), std::move(error));
  };
  try {
    pending.sha256 = std::async(std::launch::async, hash);
  } catch (const std::system_error&) {
    pending.sha256 = std::async(std::launch::deferred, hash);
  }
  pending_.push_back(std::move(pending));
  if (std::chrono::steady_clock::now() - lastFlush_ >= kRecordEvery) Flush(session);
}

void GetHistory::Flush(Session& session) {
  lastFlush_ = std::chrono::steady_clock::now();
  if (pending_.empty()) return;
  std::vector<HistoryEntry> entries;
  for (Pending& pending : pending_) {
    auto [sha256, error] = pending.sha256.get();
    if (sha256.empty()) {
      session.Out().Error(Printable(error));
      session.Out().Note(Printable(pending.entry.picture.cameraPath) +
                         " is in place but not recorded in the download history");
      continue;
    }
    pending.entry.sha256 = std::move(sha256);
    entries.push_back(std::move(pending.entry));
  }
  pending_.clear();
  if (entries.empty()) return;
  SyncFiles(entries);
  std::string error;
  if (!history_->Record(entries, &error)) {
    session.Out().Error(Printable(error));
    for (const HistoryEntry& entry : entries)
      session.Out().Note(Printable(entry.picture.cameraPath) +
                         " is in place but not recorded in the download history");
  }
}

}  // namespace zirn::host

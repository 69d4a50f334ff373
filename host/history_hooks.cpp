/*
 * Ties a get run to the download history: pictures already known can be skipped, and each one
 * placed gets a row. Open comes first, since Hooks gives back empty hooks while no history is
 * open. The placed hook notes the path, then hashes the file, syncs it and writes its row before
 * it returns to the run. The hooks hold on to this object and the session, so both must outlive
 * them.
 */
#include "host/history_hooks.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "host/safe_text.h"
#include "host/session.h"

namespace zirn::host {
namespace {

// The file's data and its name in the folder reach the disk before the row
// that says they are there.
void Flush(const std::string& path) {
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

}  // namespace

int GetHistory::Open(Session& session, bool onlyNew) {
  onlyNew_ = onlyNew;
  std::string error;
  history_ = History::Open(DefaultHistoryPath(), &error);
  if (history_) return 0;
  session.Out().Error(Printable(error));
  // With --new there would be nothing to tell old pictures from new; otherwise only the rows are
  // lost.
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
    // The name is shared by the copies of this lambda in both hooks, and asked for again only
    // while it is empty.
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
  hooks.placed = [this, identity, &session](const PictureInfo& picture, const std::string& path) {
    // Listed before the row is tried, so Placed() has the file even when recording fails.
    placed_.push_back(path);
    record(session, identity(picture), path);
  };
  return hooks;
}

bool GetHistory::record(Session& session, const PictureIdentity& picture, const std::string& path) {
  std::error_code ec;
  const std::string absolute = std::filesystem::absolute(path, ec).string();
  std::string error;
  HistoryEntry entry;
  entry.picture = picture;
  entry.savedPath = ec ? path : absolute;
  entry.sha256 = Sha256OfFile(path, &error);
  entry.downloadedAt = UtcTimestampNow();
  // Without a hash neither the sync nor the row is tried, and the error is shown below.
  if (!entry.sha256.empty()) {
    Flush(path);
    if (history_->Record(entry, &error)) return true;
  }
  session.Out().Error(Printable(error));
  session.Out().Note(Printable(picture.cameraPath) + " is in place but not recorded in the download history");
  return false;
}

}  // namespace zirn::host

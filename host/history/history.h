// The download history: one row for every picture zirn has placed on disk, so
// that `get --new` fetches only pictures never downloaded before from this
// camera, wherever the earlier copies went since.
//
// A picture is known by its identity: the camera model, its path on the camera
// (the entry points give the host the file name only, which the camera keeps
// unique within its numbering), its size and its camera date. Rows live in a
// SQLite database (WAL mode, a busy time-out, so several zirn processes can
// share it). A file that is not a SQLite database, a database that is not a
// zirn history, or one of a newer layout is refused with a clear error and
// left untouched.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/session/exit_codes.h"

struct sqlite3;

namespace zirn::host {

struct PictureIdentity {
  std::string cameraModel;
  std::string cameraPath;
  int64_t size = 0;
  std::string cameraDate;  // as the camera gives it: "YYYY-MM-DD hh:mm:ss"
};

struct HistoryEntry {
  PictureIdentity picture;
  std::string savedPath;     // absolute path of the file when it was placed
  std::string sha256;        // lower-case hex of the file's contents
  std::string downloadedAt;  // UTC, ISO 8601: "2026-12-24T02:31:19Z"
  // When the picture was taken as zirn filed it: the camera's reading
  // corrected by --time-shift, or the download date for a clock never set
  // ("YYYY-MM-DD hh:mm:ss"); "" in rows of the first layout, where it is the
  // camera date.
  std::string taken;
  // The row's number, kept for good (a row forgotten leaves a gap); 0 for a
  // row not yet written.
  int64_t id = 0;
};

// $XDG_STATE_HOME/zirn/history.sqlite3, else ~/.local/state/zirn/history.sqlite3.
// Empty when neither XDG_STATE_HOME nor HOME is set to an absolute path.
std::string DefaultHistoryPath();

// The current time as HistoryEntry::downloadedAt wants it.
std::string UtcTimestampNow();

class History {
 public:
  // The layout this build writes, kept in PRAGMA user_version.
  // 1: the first; 2: the taken column; 3: a row for every copy (the same
  // picture placed in two folders keeps both). A file of an older layout is
  // brought to this one, its rows and their numbers kept, when it is opened
  // to be written; one is read as it is.
  static constexpr int kLayout = 3;

  // Opens the history at path, creating it (and its folders) when absent.
  // Any number of them may be open on one file at once, on threads of this
  // process and in other processes: a row one of them recorded stays.
  // nullptr with a message naming the file when it cannot be used; busy
  // (when given) tells that another process held it past the busy time-out
  // (ZIRN_HISTORY_BUSY_MS, default 10 s).
  static std::unique_ptr<History> Open(const std::string& path, std::string* error,
                                       bool* busy = nullptr);
  // Opens an existing history for look-ups alone (a dry run): nothing is
  // created, laid out or written. nullptr with error empty when there is no
  // file, or an empty one (another zirn is making it); with a message when it
  // cannot be read.
  static std::unique_ptr<History> OpenToRead(const std::string& path, std::string* error);
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // True when this picture has been downloaded before. A failed look-up
  // counts as "not known", so the picture is fetched rather than lost, and
  // fills error.
  bool Contains(const PictureIdentity& picture, std::string* error);
  // The copies of this picture the history knows (saved path and SHA-256
  // of each), the latest first; none for a picture never downloaded. A
  // failed look-up fills error and gives none.
  bool Copies(const PictureIdentity& picture, std::vector<HistoryEntry>* copies,
              std::string* error);
  // True when this copy of the picture (its file at savedPath) is recorded.
  bool ContainsCopy(const PictureIdentity& picture, const std::string& savedPath,
                    std::string* error);
  // Records placed pictures in one transaction (all or none): a row for each
  // copy; a picture downloaded again to the same path replaces that row.
  bool Record(const std::vector<HistoryEntry>& entries, std::string* error);
  bool Record(const HistoryEntry& entry, std::string* error) {
    return Record(std::vector<HistoryEntry>{entry}, error);
  }
  // Every row, oldest download first.
  bool List(std::vector<HistoryEntry>* entries, std::string* error);
  // Removes the rows of these pictures in one transaction (all or none), so
  // that `get --new` fetches them again; *removed counts the rows that went.
  bool Forget(const std::vector<PictureIdentity>& pictures, int* removed, std::string* error);
  // Removes these rows (by HistoryEntry::id) in one transaction.
  bool ForgetRows(const std::vector<int64_t>& ids, int* removed, std::string* error);

  const std::string& path() const { return path_; }

 private:
  History(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  static std::unique_ptr<History> OpenFile(const std::string& path, Result* failure);
  bool Prepare(Result* failure);
  bool LayOut(Result* failure);
  bool SwitchToWal(Result* failure);

  sqlite3* db_;
  std::string path_;
};

}  // namespace zirn::host

#include "host/history/history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "host/files/files.h"
#include "host/session/exit_codes.h"

namespace zirn::host {
namespace {

// How long a writer waits for another process holding the database
// (ZIRN_HISTORY_BUSY_MS, default 10 s).
int BusyTimeoutMs() {
  const char* text = std::getenv("ZIRN_HISTORY_BUSY_MS");
  if (text == nullptr || *text == '\0') return 10000;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end == '\0' && ms >= 0 && ms <= 3600000 ? static_cast<int>(ms) : 10000;
}

// This layout's table and its index, which a new file is made with and an
// older one is rebuilt into.
#define ZIRN_DOWNLOADS_TABLE         \
  "CREATE TABLE downloads("          \
  " id INTEGER PRIMARY KEY,"         \
  " camera_model TEXT NOT NULL,"     \
  " camera_path TEXT NOT NULL,"      \
  " size INTEGER NOT NULL,"          \
  " camera_date TEXT NOT NULL,"      \
  " saved_path TEXT NOT NULL,"       \
  " sha256 TEXT NOT NULL,"           \
  " downloaded_at TEXT NOT NULL,"    \
  " taken TEXT NOT NULL DEFAULT ''," \
  " UNIQUE(camera_model, camera_path, size, camera_date, saved_path));"
#define ZIRN_DOWNLOADS_INDEX \
  "CREATE INDEX downloads_picture ON downloads(camera_model, camera_path, size, camera_date);"

constexpr char kCreateLayout[] = ZIRN_DOWNLOADS_TABLE ZIRN_DOWNLOADS_INDEX;

// From the first layout: the time the picture was filed by.
constexpr char kAddTaken[] = "ALTER TABLE downloads ADD COLUMN taken TEXT NOT NULL DEFAULT ''";

// From the second layout: a row for every copy (the same picture in two
// folders), the rows and their ids kept. SQLite changes no constraint in
// place: the table is built anew and the rows copied over.
constexpr char kRowPerCopy[] =
    "ALTER TABLE downloads RENAME TO downloads_layout2;" ZIRN_DOWNLOADS_TABLE
    "INSERT INTO downloads SELECT id, camera_model, camera_path, size, camera_date, saved_path,"
    " sha256, downloaded_at, taken FROM downloads_layout2;"
    "DROP TABLE downloads_layout2;" ZIRN_DOWNLOADS_INDEX;

// One prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK; }
  int rc() const { return rc_; }
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
  int Step() { return rc_ = sqlite3_step(stmt_); }
  // Ready to run again with new bindings.
  void Reset() { sqlite3_reset(stmt_); }
  std::string Text(int column) const {
    const unsigned char* text = sqlite3_column_text(stmt_, column);
    return text ? reinterpret_cast<const char*>(text) : "";
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
};

// SQLite's last failure on db: kExitBusy when another process held the file
// past the busy time-out, else kExitHistory; why names the file.
Result Failed(sqlite3* db, const std::string& path, const char* doing) {
  const bool busy = (sqlite3_errcode(db) & 0xff) == SQLITE_BUSY;
  return {busy ? kExitBusy : kExitHistory,
          "download history " + path + ": " + doing + ": " + sqlite3_errmsg(db)};
}

std::string Describe(sqlite3* db, const std::string& path, const char* doing) {
  return Failed(db, path, doing).why;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Brings a file of an older layout to this one, a step at a time; false on failure.
bool Migrate(sqlite3* db, int64_t layout) {
  if (layout == 0) return Exec(db, kCreateLayout);
  if (layout == 1 && !Exec(db, kAddTaken)) return false;
  return Exec(db, kRowPerCopy);
}

// A single integer from a query; false when the query fails.
bool QueryInt(sqlite3* db, const char* sql, int64_t* value, int* rc) {
  Statement statement(db, sql);
  if (!statement.ok()) {
    *rc = statement.rc();
    return false;
  }
  *rc = statement.Step();
  if (*rc != SQLITE_ROW) return false;
  *value = statement.Int(0);
  return true;
}

// Held while this process has a descriptor of its own on the history, and
// taken before any connection to it is opened.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

// The history names every picture's path: it is for the user alone, as the
// log is (0600), an older file too. SQLite gives its journal files the
// database's mode; ones left from before are set the same way.
//
// SQLite keeps its locks on the file as POSIX record locks, which belong to
// the process: closing any descriptor of the file drops every lock this
// process holds on it, those of its open connections too. A connection that
// lost its lock looks absent to other processes, and the last of them to
// close takes the log away from under it, with the rows it holds. So the file
// is only ever opened here when it is made (O_EXCL: none of our connections
// can have it open then), under a lock that every connection of this process
// waits for; one that is there is set by its name.
void CreateForUserAlone(const std::string& path) {
  std::lock_guard<std::mutex> hold(CreationLock());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  struct stat st;
  if (fd < 0 && errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    // A link to a file not made yet (O_EXCL never follows one): none of our
    // connections can have that file open either.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  }
  if (fd >= 0) {
    fchmod(fd, 0600);  // whatever the umask
    close(fd);
  } else if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    chmod(path.c_str(), 0600);
  }
  for (const char* journal : {"-wal", "-shm", "-journal"}) chmod((path + journal).c_str(), 0600);
}

// A connection opened now finds no descriptor of ours on the file that could
// be closed under its locks.
void WaitForCreation() { std::lock_guard<std::mutex> hold(CreationLock()); }

}  // namespace

std::string DefaultHistoryPath() {
  const std::string folder = StateFolder();
  return folder.empty() ? "" : folder + "/history.sqlite3";
}

std::string UtcTimestampNow() {
  const time_t now = time(nullptr);
  struct tm fields {};
  gmtime_r(&now, &fields);
  char text[32];
  strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &fields);
  return text;
}

std::unique_ptr<History> History::Open(const std::string& path, std::string* error, bool* busy) {
  Result failure;
  std::unique_ptr<History> history = OpenFile(path, &failure);
  if (!history) *error = failure.why;
  if (busy != nullptr) *busy = !history && failure.status == kExitBusy;
  return history;
}

std::unique_ptr<History> History::OpenFile(const std::string& path, Result* failure) {
  if (path.empty()) {
    *failure = {kExitHistory,
                "download history: no place for it (neither XDG_STATE_HOME nor HOME is set)"};
    return nullptr;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos || slash == 0 ? "" : path.substr(0, slash);
  if (const int e = folder.empty() ? 0 : MakeFolders(folder); e != 0) {
    *failure = {kExitHistory,
                "download history " + path + ": cannot create " + folder + ": " + std::strerror(e)};
    return nullptr;
  }
  CreateForUserAlone(path);
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  std::unique_ptr<History> history(new History(db, path));
  if (rc != SQLITE_OK) {
    *failure = Failed(db, path, "cannot open");
    return nullptr;
  }
  if (!history->Prepare(failure)) return nullptr;
  return history;
}

std::unique_ptr<History> History::OpenToRead(const std::string& path, std::string* error) {
  error->clear();
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return nullptr;
  // A history whose rows are all in its main file (no write-ahead log: no
  // other zirn is writing it) is read as an immutable file, which makes
  // SQLite create no log and no shared-memory file beside it; one with a log
  // is read through it, as the writer left it.
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '?' || c == '#' || c == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  uri += stat((path + "-wal").c_str(), &st) == 0 ? "?mode=ro" : "?mode=ro&immutable=1";
  WaitForCreation();
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
  std::unique_ptr<History> history(new History(db, path));
  if (rc != SQLITE_OK) {
    *error = Describe(db, path, "cannot open");
    return nullptr;
  }
  sqlite3_busy_timeout(db, BusyTimeoutMs());
  int64_t layout = 0;
  int queried = SQLITE_OK;
  if (!QueryInt(db, "PRAGMA user_version", &layout, &queried)) {
    *error = queried == SQLITE_NOTADB || queried == SQLITE_CORRUPT
                 ? "download history " + path + " is not a SQLite database"
                 : Describe(db, path, "cannot read");
    return nullptr;
  }
  // Empty: another zirn has just made it and not laid it out yet. Nothing is
  // recorded in it, as in none at all.
  int64_t tables = 0;
  if (layout == 0 && QueryInt(db, "SELECT count(*) FROM sqlite_master", &tables, &queried) &&
      tables == 0)
    return nullptr;
  if (layout < 1 || layout > kLayout) {
    *error = "download history " + path + " has layout " + std::to_string(layout) +
             ", not one this zirn knows (1 to " + std::to_string(kLayout) + ")";
    return nullptr;
  }
  return history;
}

// Checks what the file holds before anything is written to it, lays the table
// out if the file is new, then switches to WAL.
bool History::Prepare(Result* failure) {
  sqlite3_busy_timeout(db_, BusyTimeoutMs());
  int64_t layout = 0;
  int rc = SQLITE_OK;
  if (!QueryInt(db_, "PRAGMA user_version", &layout, &rc)) {
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
      *failure = {kExitHistory, "download history " + path_ +
                                    " is not a SQLite database; it is left as it is (move it away "
                                    "to start a new history)"};
    } else {
      *failure = Failed(db_, path_, "cannot read");
    }
    return false;
  }
  if (layout != kLayout && !LayOut(failure)) return false;
  return SwitchToWal(failure);
}

// Under the write lock, so that two processes starting together on a new file
// lay it out once, and a file of another layout is never touched.
bool History::LayOut(Result* failure) {
  if (!Exec(db_, "BEGIN IMMEDIATE")) {
    *failure = Failed(db_, path_, "cannot lay out");
    return false;
  }
  int64_t layout = 0, tables = 0;
  int rc = SQLITE_OK;
  bool done = QueryInt(db_, "PRAGMA user_version", &layout, &rc) &&
              QueryInt(db_, "SELECT count(*) FROM sqlite_master", &tables, &rc);
  if (done && layout > kLayout) {
    *failure = {kExitHistory, "download history " + path_ + " has layout " +
                                  std::to_string(layout) + ", newer than this zirn knows (" +
                                  std::to_string(kLayout) +
                                  "); it is left as it is (use a newer zirn)"};
  } else if (done && layout == 0 && tables > 0) {
    *failure = {kExitHistory, "download history " + path_ +
                                  " is a SQLite database of something else; it is left as it is"};
  } else if (!done || (layout < kLayout &&
                       !(Migrate(db_, layout) &&
                         Exec(db_, ("PRAGMA user_version=" + std::to_string(kLayout)).c_str()) &&
                         Exec(db_, "COMMIT")))) {
    *failure = Failed(db_, path_, "cannot lay out");
  } else {
    if (layout == kLayout) Exec(db_, "COMMIT");
    return true;
  }
  Exec(db_, "ROLLBACK");
  return false;
}

// The switch needs the file to itself for a moment and does not wait through
// the busy handler, so it is retried while another process holds it. Once a
// file is in WAL mode it stays so, and the switch costs nothing.
bool History::SwitchToWal(Result* failure) {
  for (int waited = 0;; waited += 10) {
    const int rc = sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) break;
    if (rc != SQLITE_BUSY || waited >= BusyTimeoutMs()) {
      *failure = Failed(db_, path_, "cannot switch to WAL mode");
      return false;
    }
    usleep(10000);
  }
  // In WAL mode NORMAL never leaves the file damaged; a power cut may lose
  // the last rows, which only means those pictures count as new once more.
  // (The caller flushes each picture before its row, so no row outlives its file.)
  Exec(db_, "PRAGMA synchronous=NORMAL");
  return true;
}

History::~History() { sqlite3_close_v2(db_); }

bool History::Contains(const PictureIdentity& picture, std::string* error) {
  Statement query(db_,
                  "SELECT 1 FROM downloads WHERE camera_model=?1 AND camera_path=?2 AND size=?3"
                  " AND camera_date=?4");
  if (!query.ok()) {
    *error = Describe(db_, path_, "cannot look up");
    return false;
  }
  query.Bind(1, picture.cameraModel);
  query.Bind(2, picture.cameraPath);
  query.Bind(3, picture.size);
  query.Bind(4, picture.cameraDate);
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) *error = Describe(db_, path_, "cannot look up");
  return false;
}

bool History::Copies(const PictureIdentity& picture, std::vector<HistoryEntry>* copies,
                     std::string* error) {
  copies->clear();
  Statement query(db_,
                  "SELECT saved_path, sha256, downloaded_at, taken, id FROM downloads WHERE"
                  " camera_model=?1 AND camera_path=?2 AND size=?3 AND camera_date=?4"
                  " ORDER BY downloaded_at DESC, id DESC");
  if (!query.ok()) {
    *error = Describe(db_, path_, "cannot look up");
    return false;
  }
  query.Bind(1, picture.cameraModel);
  query.Bind(2, picture.cameraPath);
  query.Bind(3, picture.size);
  query.Bind(4, picture.cameraDate);
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    HistoryEntry entry;
    entry.picture = picture;
    entry.savedPath = query.Text(0);
    entry.sha256 = query.Text(1);
    entry.downloadedAt = query.Text(2);
    entry.taken = query.Text(3);
    entry.id = query.Int(4);
    copies->push_back(std::move(entry));
  }
  if (rc != SQLITE_DONE) {
    copies->clear();
    *error = Describe(db_, path_, "cannot look up");
    return false;
  }
  return true;
}

bool History::ContainsCopy(const PictureIdentity& picture, const std::string& savedPath,
                           std::string* error) {
  Statement query(db_,
                  "SELECT 1 FROM downloads WHERE camera_model=?1 AND camera_path=?2 AND size=?3"
                  " AND camera_date=?4 AND saved_path=?5");
  if (!query.ok()) {
    *error = Describe(db_, path_, "cannot look up");
    return false;
  }
  query.Bind(1, picture.cameraModel);
  query.Bind(2, picture.cameraPath);
  query.Bind(3, picture.size);
  query.Bind(4, picture.cameraDate);
  query.Bind(5, savedPath);
  const int rc = query.Step();
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) *error = Describe(db_, path_, "cannot look up");
  return false;
}

bool History::ForgetRows(const std::vector<int64_t>& ids, int* removed, std::string* error) {
  *removed = 0;
  if (!Exec(db_, "BEGIN IMMEDIATE")) {
    *error = Describe(db_, path_, "cannot forget");
    return false;
  }
  Statement remove(db_, "DELETE FROM downloads WHERE id=?1");
  bool done = remove.ok();
  for (size_t i = 0; done && i < ids.size(); ++i) {
    if (i > 0) remove.Reset();
    remove.Bind(1, ids[i]);
    done = remove.Step() == SQLITE_DONE;
    if (done) *removed += sqlite3_changes(db_);
  }
  if (!done || !Exec(db_, "COMMIT")) {
    *error = Describe(db_, path_, "cannot forget");
    Exec(db_, "ROLLBACK");
    *removed = 0;
    return false;
  }
  return true;
}

bool History::Record(const std::vector<HistoryEntry>& entries, std::string* error) {
  if (!Exec(db_, "BEGIN IMMEDIATE")) {
    *error = Describe(db_, path_, "cannot record");
    return false;
  }
  Statement insert(db_,
                   "INSERT INTO downloads(camera_model, camera_path, size, camera_date, saved_path,"
                   " sha256, downloaded_at, taken) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
                   " ON CONFLICT(camera_model, camera_path, size, camera_date, saved_path)"
                   " DO UPDATE SET sha256=excluded.sha256,"
                   " downloaded_at=excluded.downloaded_at, taken=excluded.taken");
  bool done = insert.ok();
  for (size_t i = 0; done && i < entries.size(); ++i) {
    const HistoryEntry& entry = entries[i];
    if (i > 0) insert.Reset();
    insert.Bind(1, entry.picture.cameraModel);
    insert.Bind(2, entry.picture.cameraPath);
    insert.Bind(3, entry.picture.size);
    insert.Bind(4, entry.picture.cameraDate);
    insert.Bind(5, entry.savedPath);
    insert.Bind(6, entry.sha256);
    insert.Bind(7, entry.downloadedAt);
    insert.Bind(8, entry.taken);
    done = insert.Step() == SQLITE_DONE;
  }
  if (!done || !Exec(db_, "COMMIT")) {
    *error = Describe(db_, path_, "cannot record");
    Exec(db_, "ROLLBACK");
    return false;
  }
  return true;
}

bool History::List(std::vector<HistoryEntry>* entries, std::string* error) {
  Statement query(db_,
                  "SELECT camera_model, camera_path, size, camera_date, saved_path, sha256,"
                  " downloaded_at, taken, id FROM downloads ORDER BY downloaded_at, id");
  if (!query.ok()) {
    *error = Describe(db_, path_, "cannot read");
    return false;
  }
  int rc;
  while ((rc = query.Step()) == SQLITE_ROW) {
    HistoryEntry entry;
    entry.picture = {query.Text(0), query.Text(1), query.Int(2), query.Text(3)};
    entry.savedPath = query.Text(4);
    entry.sha256 = query.Text(5);
    entry.downloadedAt = query.Text(6);
    entry.taken = query.Text(7);
    entry.id = query.Int(8);
    entries->push_back(std::move(entry));
  }
  if (rc != SQLITE_DONE) {
    *error = Describe(db_, path_, "cannot read");
    return false;
  }
  return true;
}

bool History::Forget(const std::vector<PictureIdentity>& pictures, int* removed,
                     std::string* error) {
  *removed = 0;
  if (!Exec(db_, "BEGIN IMMEDIATE")) {
    *error = Describe(db_, path_, "cannot forget");
    return false;
  }
  Statement remove(db_,
                   "DELETE FROM downloads WHERE camera_model=?1 AND camera_path=?2 AND size=?3"
                   " AND camera_date=?4");
  bool done = remove.ok();
  for (size_t i = 0; done && i < pictures.size(); ++i) {
    if (i > 0) remove.Reset();
    remove.Bind(1, pictures[i].cameraModel);
    remove.Bind(2, pictures[i].cameraPath);
    remove.Bind(3, pictures[i].size);
    remove.Bind(4, pictures[i].cameraDate);
    done = remove.Step() == SQLITE_DONE;
    if (done) *removed += sqlite3_changes(db_);
  }
  if (!done || !Exec(db_, "COMMIT")) {
    *error = Describe(db_, path_, "cannot forget");
    Exec(db_, "ROLLBACK");
    *removed = 0;
    return false;
  }
  return true;
}

}  // namespace zirn::host

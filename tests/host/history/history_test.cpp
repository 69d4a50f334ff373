/*
 * Checks the download history against real SQLite files: what is recorded and found again, how
 * older layouts are upgraded, which files are refused, and how several processes share one file.
 * Apart from the default path cases, the tests build on one fixture that gives each of them a
 * fresh folder and a path inside it. A test either lets the history make the file or plants one
 * there first, then opens it, records, looks up or forgets. The outcome is checked through the
 * history's own calls and through separate SQLite connections, so that the file's content is
 * confirmed independently of the class that wrote it.
 */
#include "host/history/history.h"

#include "host/files/files.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zirn::host::History;
using zirn::host::HistoryEntry;
using zirn::host::PictureIdentity;

// GoogleTest makes a new fixture object for each test, so nothing recorded in one test can be
// found by another, and the parameterized tests below inherit the same isolation.
class HistoryTest : public ::testing::Test {
 protected:
  // mkdtemp writes the folder's final name over the six X characters, so the pattern has to be a
  // writable array and not a pointer to a literal.
  void SetUp() override {
    char pattern[] = "/tmp/zirn-history-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The two folders above the file are not made here. A test that starts by opening the history
    // relies on Open to make them; one that plants a file creates them itself.
    path_ = dir_ + "/state/zirn/history.sqlite3";
  }
  // Runs after the test body has returned, when its local histories are destroyed and their
  // connections closed, so the side files go with the folder.
  void TearDown() override { fs::remove_all(dir_); }

  // The fatal ASSERT macros cannot be used in a function that returns a value, so a failure is
  // noted here and the caller still has to check for null before using the result.
  std::unique_ptr<History> OpenOrFail() {
    std::string error;
    auto history = History::Open(path_, &error);
    EXPECT_NE(history, nullptr) << error;
    return history;
  }

  // Two calls with the same name give the same identity and the same saved path, that is, the same
  // copy. Different names differ in both cameraPath and savedPath. The id is left out because the
  // database assigns it, and no file is created at the saved path.
  static HistoryEntry Entry(const std::string& name, int64_t size = 1000) {
    return {{"Canon PowerShot G2", name, size, "2002-06-01 12:00:00"},
            "/home/u/Pictures/" + name,
            std::string(64, 'a'),
            "2026-12-24T02:31:19Z",
            "2002-06-01 13:30:00"};
  }

  std::string dir_;
  std::string path_;
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string, the
// same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// One SQL statement on a connection of its own; the first column of the first row.
std::string RawQuery(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  std::string result;
  // The callback runs once per row and overwrites the result, so queries passed here should yield
  // a single row. If the statement fails, the result stays empty and the caller's comparison fails
  // with it.
  sqlite3_exec(
      db, sql.c_str(),
      [](void* out, int, char** values, char**) {
        // SQLite hands a NULL column over as a null pointer, which must not be assigned to a
        // string.
        if (values[0]) *static_cast<std::string*>(out) = values[0];
        return 0;
      },
      &result, nullptr);
  sqlite3_close(db);
  return result;
}

TEST_F(HistoryTest, RecordedPictureIsKnownAfterReopeningAndListsWhole) {
  {
    // This history is destroyed at the end of the block, so whatever the second one finds must
    // have come from the file and not from memory.
    auto history = OpenOrFail();
    ASSERT_NE(history, nullptr);
    std::string error;
    EXPECT_FALSE(history->Contains(Entry("IMG_0001.JPG").picture, &error));
    ASSERT_TRUE(history->Record(Entry("IMG_0001.JPG"), &error)) << error;
  }
  auto history = OpenOrFail();
  ASSERT_NE(history, nullptr);
  std::string error;
  EXPECT_TRUE(history->Contains(Entry("IMG_0001.JPG").picture, &error));
  std::vector<HistoryEntry> entries;
  ASSERT_TRUE(history->List(&entries, &error)) << error;
  ASSERT_EQ(entries.size(), 1u);
  const HistoryEntry expected = Entry("IMG_0001.JPG");
  EXPECT_EQ(entries[0].picture.cameraModel, expected.picture.cameraModel);
  EXPECT_EQ(entries[0].picture.cameraPath, expected.picture.cameraPath);
  EXPECT_EQ(entries[0].picture.size, expected.picture.size);
  EXPECT_EQ(entries[0].picture.cameraDate, expected.picture.cameraDate);
  EXPECT_EQ(entries[0].savedPath, expected.savedPath);
  EXPECT_EQ(entries[0].sha256, expected.sha256);
  EXPECT_EQ(entries[0].downloadedAt, expected.downloadedAt);
  EXPECT_EQ(entries[0].taken, expected.taken);
  // Both the WAL mode and the layout number are stored in the database file itself, which is why
  // an unrelated connection can read them.
  EXPECT_EQ(RawQuery(path_, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(RawQuery(path_, "PRAGMA user_version"), std::to_string(History::kLayout));
}

// Each variant changes one of the four identity fields and leaves the other three equal to the
// recorded picture. A lookup that ignored a field would find the variant that differs there.
TEST_F(HistoryTest, EveryPartOfTheIdentityCounts) {
  auto history = OpenOrFail();
  ASSERT_NE(history, nullptr);
  std::string error;
  const PictureIdentity known = Entry("IMG_0001.JPG").picture;
  ASSERT_TRUE(history->Record(Entry("IMG_0001.JPG"), &error)) << error;
  PictureIdentity otherModel = known, otherPath = known, otherSize = known, otherDate = known;
  otherModel.cameraModel = "Canon PowerShot S40";
  otherPath.cameraPath = "IMG_0002.JPG";
  otherSize.size = known.size + 1;
  otherDate.cameraDate = "2002-06-01 12:00:01";
  for (const PictureIdentity& other : {otherModel, otherPath, otherSize, otherDate}) {
    EXPECT_FALSE(history->Contains(other, &error)) << other.cameraModel << " " << other.cameraPath
                                                   << " " << other.size << " " << other.cameraDate;
  }
  // An empty error shows that the false answers above mean "not recorded" and not "the lookup
  // failed".
  EXPECT_TRUE(error.empty()) << error;
}

// A copy in another folder is a row of its own, with its own number; the
// same path downloaded again replaces its row and keeps the number.
TEST_F(HistoryTest, DownloadingAgainKeepsARowPerCopy) {
  auto history = OpenOrFail();
  ASSERT_NE(history, nullptr);
  std::string error;
  // Same identity as the first entry but another saved path, so recording it adds row 2 beside row
  // 1.
  HistoryEntry again = Entry("IMG_0001.JPG");
  again.savedPath = "/elsewhere/IMG_0001.JPG";
  ASSERT_TRUE(history->Record(Entry("IMG_0001.JPG"), &error)) << error;
  ASSERT_TRUE(history->Record(again, &error)) << error;
  // Identity and saved path both equal those of row 1, so this record replaces that row: its date
  // moves to 25 December and its id stays 1.
  HistoryEntry later = Entry("IMG_0001.JPG");
  later.downloadedAt = "2026-12-25T08:00:00Z";
  ASSERT_TRUE(history->Record(later, &error)) << error;
  std::vector<HistoryEntry> entries;
  ASSERT_TRUE(history->List(&entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  // The list does not follow the ids: row 2, downloaded on 24 December, comes before row 1, whose
  // download date is now the 25th.
  EXPECT_EQ(entries[0].savedPath, "/elsewhere/IMG_0001.JPG");
  EXPECT_EQ(entries[0].id, 2);
  EXPECT_EQ(entries[1].savedPath, "/home/u/Pictures/IMG_0001.JPG");
  EXPECT_EQ(entries[1].id, 1);
  EXPECT_EQ(entries[1].downloadedAt, "2026-12-25T08:00:00Z");
  // ContainsCopy also compares the saved path, so a known picture at a path that was not recorded
  // gives false, where Contains would give true.
  EXPECT_TRUE(history->ContainsCopy(again.picture, again.savedPath, &error)) << error;
  EXPECT_FALSE(history->ContainsCopy(again.picture, "/third/IMG_0001.JPG", &error)) << error;
  // A row forgotten leaves its number unused: the others keep theirs.
  int removed = 0;
  // Rows are named by id here, not by picture. With row 1 gone, the next record gets 3, one above
  // the highest id left, and not the freed 1.
  ASSERT_TRUE(history->ForgetRows({1}, &removed, &error)) << error;
  EXPECT_EQ(removed, 1);
  ASSERT_TRUE(history->Record(Entry("IMG_0002.JPG"), &error)) << error;
  // Emptied first, so that the size checked below does not depend on whether List replaces or
  // appends.
  entries.clear();
  ASSERT_TRUE(history->List(&entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, 2);
  EXPECT_EQ(entries[1].id, 3);
  // Row 1 is gone, but row 2 carries the same identity, and one remaining copy is enough for the
  // picture to count as known.
  EXPECT_TRUE(history->Contains(again.picture, &error)) << "its other copy is still recorded";
}

// Forgetting removes exactly the rows of the pictures named (the whole
// identity counts) and says how many went; a picture not there counts none.
TEST_F(HistoryTest, ForgetRemovesOnlyThePicturesNamed) {
  auto history = OpenOrFail();
  ASSERT_NE(history, nullptr);
  std::string error;
  // This overload takes several entries in one call.
  ASSERT_TRUE(history->Record({Entry("IMG_0001.JPG"), Entry("IMG_0002.JPG"), Entry("IMG_0003.JPG")},
                              &error))
      << error;
  // Size 1001 instead of 1000 makes this a different picture, so the request below must leave
  // IMG_0003.JPG in place.
  PictureIdentity otherSize = Entry("IMG_0003.JPG").picture;
  otherSize.size += 1;
  // Starts at a value no count can have, so the 1 expected below can only have been written by
  // Forget.
  int removed = -1;
  // Three pictures are asked for and one matches: the second has the wrong size and the third was
  // not recorded. Requests without a match are no error.
  ASSERT_TRUE(history->Forget(
      {Entry("IMG_0001.JPG").picture, otherSize, Entry("IMG_0009.JPG").picture}, &removed, &error))
      << error;
  EXPECT_EQ(removed, 1);
  EXPECT_FALSE(history->Contains(Entry("IMG_0001.JPG").picture, &error));
  EXPECT_TRUE(history->Contains(Entry("IMG_0002.JPG").picture, &error));
  EXPECT_TRUE(history->Contains(Entry("IMG_0003.JPG").picture, &error));
  ASSERT_TRUE(history->Forget({Entry("IMG_0002.JPG").picture, Entry("IMG_0003.JPG").picture},
                              &removed, &error));
  EXPECT_EQ(removed, 2);
  std::vector<HistoryEntry> entries;
  // Listing an empty table succeeds and gives no entries.
  ASSERT_TRUE(history->List(&entries, &error)) << error;
  EXPECT_TRUE(entries.empty());
}

// A file zirn cannot use is refused with a message and keeps every byte.
struct RefusedFile {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything and get the path
  // as their argument.
  void (*make)(const std::string& path);
  // Part of the expected error text; the test searches for it within the whole message.
  const char* message;
};

// Runs one or more statements separated by semicolons, on a new file or on one already there. The
// folder must exist, since SQLite does not create it. A failed ASSERT leaves this helper but not
// its caller, though the test is still marked as failed.
void MakeSqlite(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

// Each case fails on a different ground, so each has its own message. The last one keeps SQLite's
// default user_version of 0, so what marks it as foreign is its table and not its number.
const RefusedFile kRefused[] = {
    {"text_file",
     [](const std::string& path) {
       // More than 5000 bytes, far longer than SQLite's 100-byte header, so the file is refused
       // for its content and not for being too short.
       std::ofstream(path) << std::string(5000, 'x') << "\nnot a database\n";
     },
     "is not a SQLite database"},
    {"newer_layout",
     [](const std::string& path) {
       // The table has the name the history uses, which leaves the layout number, one above the
       // known one, as the ground for refusal.
       MakeSqlite(path, ("CREATE TABLE downloads(x); PRAGMA user_version=" +
                         std::to_string(History::kLayout + 1) + ";")
                            .c_str());
     },
     "newer than this zirn knows"},
    {"other_database",
     [](const std::string& path) { MakeSqlite(path, "CREATE TABLE contacts(name TEXT);"); },
     "of something else"},
};

// A history of the first layout keeps its rows and gains the taken column
// (empty: the camera date) when it is opened.
TEST_F(HistoryTest, FirstLayoutIsBroughtToTheTakenColumn) {
  fs::create_directories(fs::path(path_).parent_path());
  // The planted row has the same model, path, size and date as Entry("IMG_0001.JPG"), so Contains
  // can be asked for it after the upgrade.
  MakeSqlite(path_.c_str(),
             "CREATE TABLE downloads( id INTEGER PRIMARY KEY, camera_model TEXT NOT NULL,"
             " camera_path TEXT NOT NULL, size INTEGER NOT NULL, camera_date TEXT NOT NULL,"
             " saved_path TEXT NOT NULL, sha256 TEXT NOT NULL, downloaded_at TEXT NOT NULL,"
             " UNIQUE(camera_model, camera_path, size, camera_date));"
             "INSERT INTO downloads(camera_model, camera_path, size, camera_date, saved_path,"
             " sha256, downloaded_at) VALUES('Canon PowerShot G2', 'IMG_0001.JPG', 1000,"
             " '2002-06-01 12:00:00', '/p/IMG_0001.JPG', 'ab', '2026-12-01T10:00:00Z');"
             "PRAGMA user_version=1;");
  std::string error;
  auto history = History::Open(path_, &error);
  ASSERT_TRUE(history) << error;
  // Open alone has raised the number; nothing has been recorded yet.
  EXPECT_EQ(RawQuery(path_, "PRAGMA user_version"), std::to_string(History::kLayout));
  EXPECT_TRUE(history->Contains(Entry("IMG_0001.JPG").picture, &error)) << error;
  ASSERT_TRUE(history->Record(Entry("IMG_0002.JPG"), &error)) << error;
  std::vector<HistoryEntry> entries;
  ASSERT_TRUE(history->List(&entries, &error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  // The upgraded row had no taken value to carry over, while the one recorded afterwards keeps its
  // own.
  EXPECT_EQ(entries[0].taken, "");
  EXPECT_EQ(entries[1].taken, "2002-06-01 13:30:00");
}

// A history of the second layout (a row per picture) with two rows, numbered 4 and 9.
constexpr char kSecondLayout[] =
    "CREATE TABLE downloads( id INTEGER PRIMARY KEY, camera_model TEXT NOT NULL,"
    " camera_path TEXT NOT NULL, size INTEGER NOT NULL, camera_date TEXT NOT NULL,"
    " saved_path TEXT NOT NULL, sha256 TEXT NOT NULL, downloaded_at TEXT NOT NULL,"
    " taken TEXT NOT NULL DEFAULT '',"
    " UNIQUE(camera_model, camera_path, size, camera_date));"
    "INSERT INTO downloads VALUES(4, 'Canon PowerShot G2', 'IMG_0001.JPG', 1000,"
    " '2002-06-01 12:00:00', '/home/u/Pictures/IMG_0001.JPG', 'ab', '2026-12-01T10:00:00Z', '');"
    "INSERT INTO downloads VALUES(9, 'Canon PowerShot G2', 'IMG_0007.JPG', 1000,"
    " '2002-06-01 12:00:00', '/p/IMG_0007.JPG', 'cd', '2026-12-02T10:00:00Z', 'x');"
    "PRAGMA user_version=2;";

// A history of the second layout (a row per picture) keeps its rows and their
// numbers, and takes a second copy of a picture from then on.
TEST_F(HistoryTest, SecondLayoutIsBroughtToARowPerCopy) {
  fs::create_directories(fs::path(path_).parent_path());
  MakeSqlite(path_.c_str(), kSecondLayout);
  std::string error;
  {
    // Read as it is, before anything writes to it.
    auto reader = History::OpenToRead(path_, &error);
    ASSERT_TRUE(reader) << error;
    EXPECT_TRUE(reader->Contains(Entry("IMG_0001.JPG").picture, &error)) << error;
  }
  // Still 2 after the reader is gone: the upgrade belongs to Open.
  EXPECT_EQ(RawQuery(path_, "PRAGMA user_version"), "2");
  auto history = History::Open(path_, &error);
  ASSERT_TRUE(history) << error;
  EXPECT_EQ(RawQuery(path_, "PRAGMA user_version"), "3");
  // Shares all four identity fields with row 4. The UNIQUE constraint of the second layout has no
  // room for both, so a third row proves that the table was rebuilt with the saved path counted
  // in.
  HistoryEntry elsewhere = Entry("IMG_0001.JPG");
  elsewhere.savedPath = "/backup/IMG_0001.JPG";
  ASSERT_TRUE(history->Record(elsewhere, &error)) << error;
  std::vector<HistoryEntry> entries;
  ASSERT_TRUE(history->List(&entries, &error)) << error;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, 4);
  EXPECT_EQ(entries[0].savedPath, "/home/u/Pictures/IMG_0001.JPG");
  EXPECT_EQ(entries[1].id, 9);
  EXPECT_EQ(entries[1].sha256, "cd");
  EXPECT_EQ(entries[1].taken, "x");
  // One above the highest kept id. Had the rebuild renumbered the rows as 1 and 2, this would be
  // 3.
  EXPECT_EQ(entries[2].id, 10);
  EXPECT_EQ(entries[2].savedPath, "/backup/IMG_0001.JPG");
  // The rebuild must not leave a table of this name behind in the schema.
  EXPECT_EQ(RawQuery(path_, "SELECT count(*) FROM sqlite_master WHERE name='downloads_layout2'"),
            "0");
}

// Another zirn has just made the file and not laid it out: a reader finds
// nothing recorded, as with no history at all, and leaves the file to it.
TEST_F(HistoryTest, ReaderTakesAFileBeingMadeForNoHistory) {
  fs::create_directories(fs::path(path_).parent_path());
  std::ofstream(path_).close();
  // Preset to some text so that the empty string below is known to come from OpenToRead. Null with
  // an empty error means "no history", as opposed to null with a message for a refused file.
  std::string error = "untouched";
  EXPECT_EQ(History::OpenToRead(path_, &error), nullptr);
  EXPECT_EQ(error, "");
  // Still zero bytes and without a WAL file: the reader has written nothing that could disturb the
  // process laying it out.
  EXPECT_EQ(fs::file_size(path_), 0u);
  EXPECT_FALSE(fs::exists(path_ + "-wal"));
}

// The history names every picture's path: it is the user's alone, however it
// came to be there, and so are the files SQLite keeps beside it.
struct ModeCase {
  const char* name;
  void (*make)(const std::string& path);  // what is at the path before
};

// The starting points differ in who decides the file's mode: Open creates the file, finds it with
// a wider mode, or creates it through a link.
const ModeCase kModes[] = {
    {"new_file", [](const std::string&) {}},
    {"older_file_open_to_all",
     [](const std::string& path) {
       // A database without tables, then opened to everyone's reading. Open has to accept it as a
       // history to be laid out and narrow its mode as well.
       MakeSqlite(path, "PRAGMA user_version=0");
       chmod(path.c_str(), 0644);
     }},
    {"link_to_a_file_not_made_yet",
     [](const std::string& path) {
       // The link sits in state/zirn, so its relative target resolves to
       // state/synced/history.sqlite3. The folder is made but the file is not, which leaves the
       // link dangling until Open creates its target.
       fs::create_directories(fs::path(path).parent_path().parent_path() / "synced");
       fs::create_symlink("../synced/history.sqlite3", path);
     }},
};

// HistoryTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class HistoryModeTest : public HistoryTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(HistoryModeTest, IsTheUsersAlone) {
  fs::create_directories(fs::path(path_).parent_path());
  GetParam().make(path_);
  // With a mask of 0 the system takes no permission bits away, so the 0600 found below must come
  // from the history's own code. The mask belongs to the whole process and is put back afterwards.
  const mode_t umask_before = umask(0);
  // Declared outside the block so that the connection is still open during the checks: SQLite
  // removes the -wal and -shm files when the last connection closes.
  std::unique_ptr<History> history;
  {
    std::string error;
    history = History::Open(path_, &error);
    ASSERT_NE(history, nullptr) << error;
    ASSERT_TRUE(history->Record(Entry("IMG_0001.JPG"), &error)) << error;
  }
  umask(umask_before);
  // SQLite keeps its files beside the file a link leads to.
  const std::string file = fs::canonical(path_).string();
  // The empty suffix stands for the database itself.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st;
    ASSERT_EQ(stat((file + suffix).c_str(), &st), 0) << suffix;
    // The mask keeps the set-id and sticky bits in the comparison, so exactly read and write for
    // the owner is accepted and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "history" << suffix;
  }
}

INSTANTIATE_TEST_SUITE_P(Before, HistoryModeTest, ::testing::ValuesIn(kModes),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class RefusedHistoryTest : public HistoryTest, public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedHistoryTest, IsAnErrorAndLeftUntouched) {
  fs::create_directories(fs::path(path_).parent_path());
  GetParam().make(path_);
  // Taken before Open, so that the comparison below covers every byte, including header fields
  // such as the layout number and the journal mode.
  const std::string before = ReadFile(path_);
  std::string error;
  EXPECT_EQ(History::Open(path_, &error), nullptr);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  // The message must also name the file, so that the user can tell which one was refused.
  EXPECT_NE(error.find(path_), std::string::npos) << error;
  EXPECT_EQ(ReadFile(path_), before);
  // Switching a foreign file to WAL would already alter it, so the refusal has to come before
  // that.
  EXPECT_FALSE(fs::exists(path_ + "-wal"));
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedHistoryTest, ::testing::ValuesIn(kRefused),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Several processes record at once, each its own pictures and some that all of
// them download: nothing is lost, nothing fails on a lock, the file stays sound.
TEST_F(HistoryTest, ProcessesRecordingAtOnceLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kOwn = 60;
  constexpr int kShared = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    // No history is open at this point, because an SQLite connection must not be carried across a
    // fork. The file does not exist yet either, so the children also compete to create it and lay
    // it out.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      auto history = History::Open(path_, &error);
      bool ok = history != nullptr;
      for (int i = 0; ok && i < kOwn + kShared; ++i) {
        // Values of i from 0 to 59 give names of the child's own, such as P2_17. Values from 60 to
        // 79 give SHARED_60 to SHARED_79, the same in every child.
        const std::string name = i < kOwn ? "P" + std::to_string(p) + "_" + std::to_string(i)
                                          : "SHARED_" + std::to_string(i);
        ok = history->Record(Entry(name), &error) && history->Contains(Entry(name).picture, &error);
      }
      if (!ok) fprintf(stderr, "child %d: %s\n", p, error.c_str());
      // _exit ends the child without returning into GoogleTest, whose TearDown would delete the
      // folder the others are still using.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 4 * 60 + 20 = 260: the shared entries agree in identity and saved path, so the four recordings
  // of each end up in one row.
  EXPECT_EQ(RawQuery(path_, "SELECT count(*) FROM downloads"),
            std::to_string(kProcesses * kOwn + kShared));
  EXPECT_EQ(RawQuery(path_, "PRAGMA integrity_check"), "ok");
}

// Processes that find a history of the second layout at once, each with two
// connections as a get run has: it is rebuilt once, its rows and their
// numbers kept, and every process records into the rebuilt table. They are let go together from behind another process's
// write lock, so that they meet at the rebuild. The older file may or may not
// be in WAL mode already.
class MigrationAtOnceTest : public HistoryTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MigrationAtOnceTest, RebuildsOnceAndLosesNoRow) {
  constexpr int kProcesses = 4;
  constexpr int kOwn = 10;
  fs::create_directories(fs::path(path_).parent_path());
  MakeSqlite(path_, kSecondLayout);
  // Runs on the file planted just above. The journal mode is kept in the file, so the children
  // find it already in WAL mode.
  if (GetParam()) MakeSqlite(path_, "PRAGMA journal_mode=WAL");
  // Generous: the children wait behind the lock and behind one another.
  setenv("ZIRN_HISTORY_BUSY_MS", "120000", 1);
  // Closing the write end of go releases all children at once; through ready each child sends one
  // byte to say that it is on its way.
  int go[2], ready[2];
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(ready), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A read sees the end of a pipe only when every write end is closed. A child that kept its
      // inherited copy would block itself and the other children.
      close(go[1]);
      char byte;
      (void)!read(go[0], &byte, 1);  // the lock is taken once the parent closes it
      (void)!write(ready[1], "r", 1);
      // As a get run: a writer, and its look-ups beside it.
      std::string error;
      auto history = History::Open(path_, &error);
      // A second connection in the same process, opened after the first has upgraded the file. It
      // must see each row as soon as the first has recorded it.
      auto lookups = history ? History::Open(path_, &error) : nullptr;
      bool ok = lookups != nullptr;
      for (int i = 0; ok && i < kOwn; ++i) {
        const HistoryEntry entry = Entry("P" + std::to_string(p) + "_" + std::to_string(i));
        ok = history->Record(entry, &error) && lookups->Contains(entry.picture, &error);
      }
      if (!ok) fprintf(stderr, "child %d: %s\n", p, error.c_str());
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // Without the parent's own write end, the reads below return 0 instead of hanging if the
  // children die early.
  close(ready[1]);
  // Opened after the children are made, so that none of them inherits it.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, where a plain BEGIN would wait for the first
  // write.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  close(go[1]);
  char byte;
  // One byte per child: when the loop ends, all four have passed the gate and are heading for Open
  // while the lock is still held.
  for (int p = 0; p < kProcesses; ++p) ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  // Nothing was written under the lock, so rolling back merely frees it and the children run into
  // the rebuild together.
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  unsetenv("ZIRN_HISTORY_BUSY_MS");

  EXPECT_EQ(RawQuery(path_, "PRAGMA user_version"), std::to_string(History::kLayout));
  // The two old rows plus 4 * 10 new ones make 42. A second rebuild that dropped or doubled rows
  // would change this number.
  EXPECT_EQ(RawQuery(path_, "SELECT count(*) FROM downloads"),
            std::to_string(2 + kProcesses * kOwn));
  EXPECT_EQ(RawQuery(path_, "SELECT group_concat(id) FROM downloads WHERE id < 10"), "4,9");
  // The children's pictures are named P0_0 and so on, the old ones IMG_..., so the pattern picks
  // the new rows. Their ids must begin after the kept 9.
  EXPECT_EQ(RawQuery(path_, "SELECT min(id) FROM downloads WHERE camera_path LIKE 'P%'"), "10");
  EXPECT_EQ(RawQuery(path_, "SELECT count(*) FROM sqlite_master WHERE name='downloads_layout2'"),
            "0");
  EXPECT_EQ(RawQuery(path_, "PRAGMA integrity_check"), "ok");
}

INSTANTIATE_TEST_SUITE_P(OlderFile, MigrationAtOnceTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& case_info) {
                           return std::string(case_info.param ? "in_wal_mode"
                                                              : "with_a_rollback_journal");
                         });

struct PathCase {
  const char* name;
  const char* xdgStateHome;  // nullptr: unset
  const char* home;
  // Empty when neither variable offers a usable folder.
  const char* expected;
};

// An absolute XDG_STATE_HOME wins; when it is unset or relative, the path is built from HOME and
// .local/state.
const PathCase kPaths[] = {
    {"xdg_state_home", "/x/state", "/home/u", "/x/state/zirn/history.sqlite3"},
    {"home_without_xdg", nullptr, "/home/u", "/home/u/.local/state/zirn/history.sqlite3"},
    {"relative_xdg_is_ignored", "state", "/home/u", "/home/u/.local/state/zirn/history.sqlite3"},
    {"neither", nullptr, nullptr, ""},
};

class DefaultPathTest : public ::testing::TestWithParam<PathCase> {};

// Null removes the variable, which is a different state from setting it to an empty string.
void SetOrUnset(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

TEST_P(DefaultPathTest, FollowsTheStateFolder) {
  const char* oldState = std::getenv("XDG_STATE_HOME");
  const char* oldHome = std::getenv("HOME");
  // Copied because the pointers from getenv may become invalid once setenv changes the
  // environment. The old pointers are used below only to tell whether the variable was set.
  const std::string savedState = oldState ? oldState : "", savedHome = oldHome ? oldHome : "";
  SetOrUnset("XDG_STATE_HOME", GetParam().xdgStateHome);
  SetOrUnset("HOME", GetParam().home);
  const std::string path = zirn::host::DefaultHistoryPath();
  // Restored before the check, so that later tests see the original environment whatever the
  // outcome.
  SetOrUnset("XDG_STATE_HOME", oldState ? savedState.c_str() : nullptr);
  SetOrUnset("HOME", oldHome ? savedHome.c_str() : nullptr);
  EXPECT_EQ(path, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Environments, DefaultPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(HistoryTest, Sha256OfFileMatchesKnownDigests) {
  struct Digest {
    std::string content;
    const char* hex;
  };
  const Digest digests[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one read of the file.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Digest& digest : digests) {
    const std::string file = dir_ + "/content";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is hashed. Each round overwrites the previous content.
    std::ofstream(file, std::ios::binary) << digest.content;
    std::string error;
    EXPECT_EQ(zirn::host::Sha256OfFile(file, &error), digest.hex)
        << digest.content.size() << " bytes";
  }
  std::string error;
  // An empty file has a digest of 64 digits, so an empty result can only mean failure, and the
  // message names the file.
  EXPECT_EQ(zirn::host::Sha256OfFile(dir_ + "/absent", &error), "");
  EXPECT_NE(error.find("absent"), std::string::npos);
}

}  // namespace

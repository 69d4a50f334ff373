// The backup's promise and the history's word: a picture counts as downloaded
// only once both its copies are in place; a history that cannot take the
// run's rows ends it with one status, whatever kept it from use; a history
// is made only when there is a row to write; a second stop signal leaves no
// staging folder in the backup either.
#include <signal.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"
#include "tests/host/json_events.h"
#include "tests/support/case_name.h"
#include "tests/support/samples.h"

namespace zirn::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Backup : public ZirnCli {
 protected:
  std::string HistoryFile() const { return home_.Root() + "/state/zirn/history.sqlite3"; }
  // The camera paths the history holds.
  std::vector<std::string> Recorded() {
    ZirnResult r = Zirn({"--json", "history"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> names;
    const json document = json::parse(r.out, nullptr, false);
    if (document.is_object())
      for (const json& row : document["downloads"]) names.push_back(row.value("name", ""));
    return names;
  }
  static std::vector<json> Events(const ZirnResult& r, const std::string& name) {
    return EventsNamed(r.out, name);
  }
};

// The backup cannot take one picture (something else holds its name there):
// that picture is in place but not recorded, so `get --new --backup` comes
// back to it; once the backup has room the copy is made from the first one,
// said so, and the picture recorded; then nothing is left to do.
TEST_F(Backup, APictureWithoutItsSecondCopyIsNotRecordedAndTheNextRunMakesIt) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  ASSERT_GE(files.size(), 3u);
  const std::string out = Path("out"), backup = Path("backup");
  const std::string blocked = NameOf(files[1]);
  fs::create_directories(backup + "/" + blocked);  // a folder where its copy would go

  ZirnResult first = Zirn({"--simulate=" + card, "get", "--new", "-o", out, "--backup", backup});
  EXPECT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.err.find("1 without their backup copy"), std::string::npos) << first.err;
  EXPECT_TRUE(Exists(out + "/" + blocked));
  std::vector<std::string> recorded = Recorded();
  EXPECT_EQ(recorded.size(), files.size() - 1);
  for (const std::string& name : recorded) EXPECT_NE(name, blocked);

  // The same run again: the backup still cannot take it, and it is still not recorded.
  ZirnResult still = Zirn({"--simulate=" + card, "get", "--new", "-o", out, "--backup", backup});
  EXPECT_EQ(still.status, 1) << still.err;
  EXPECT_EQ(Recorded().size(), files.size() - 1);

  fs::remove(backup + "/" + blocked);
  ZirnResult healed =
      Zirn({"--simulate=" + card, "--json", "get", "--new", "-o", out, "--backup", backup});
  EXPECT_EQ(healed.status, 0) << healed.err;
  EXPECT_TRUE(Events(healed, "placed").empty()) << "the first copy is downloaded again";
  std::vector<std::string> restored;
  for (const json& event : Events(healed, "skipped"))
    if (event.value("backup_restored", false)) restored.push_back(event.value("name", ""));
  EXPECT_EQ(restored, std::vector<std::string>{blocked});
  EXPECT_TRUE(ReadFile(backup + "/" + blocked) == ReadFile(files[1].hostPath));
  const std::vector<json> summary = Events(healed, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].value("backup_restored", -1), 1) << summary[0];
  EXPECT_EQ(Recorded().size(), files.size());

  ZirnResult done = Zirn({"--simulate=" + card, "get", "--new", "-o", out, "--backup", backup});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err.find("backup cop"), std::string::npos) << done.err;
}

// On the terminal's words: a copy made from the one in place is not "already there".
TEST_F(Backup, ARestoredCopyIsSaidToBeMadeNotAlreadyThere) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out"), backup = Path("backup");
  ASSERT_EQ(Zirn({"--simulate=" + card, "--quiet", "get", "-o", out, "--backup", backup}).status,
            0);
  fs::remove(backup + "/" + NameOf(files[0]));
  ZirnResult dry = Zirn({"--simulate=" + card, "get", "-n", "-o", out, "--backup", backup});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(
      dry.err.find(NameOf(files[0]) + "  skipped: already there; its backup copy would be made"),
      std::string::npos)
      << dry.err;
  EXPECT_FALSE(Exists(backup + "/" + NameOf(files[0])));
  ZirnResult r = Zirn({"--simulate=" + card, "get", "-o", out, "--backup", backup});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(NameOf(files[0]) + "  skipped: already there; its backup copy made from it"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 backup copy made from the copy already in place"), std::string::npos)
      << r.err;
  EXPECT_TRUE(ReadFile(backup + "/" + NameOf(files[0])) == ReadFile(files[0].hostPath));
}

// With the backup's disk full (a small tmpfs), as a user meets it.
TEST_F(Backup, AFullBackupDiskLeavesThoseCopiesUnrecordedUntilThereIsRoom) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out"), small = Path("small");
  fs::create_directories(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "needs root and a tmpfs mount";
  // Past the check of the room before the start: the backup fills up on the way.
  ZirnResult full = Zirn(
      {"--simulate=" + card, "get", "--new", "-o", out, "--backup", small, "--no-space-check"});
  const size_t recordedFull = Recorded().size();
  size_t backedUp = 0;
  for (const sim::CardFile& f : files) backedUp += Exists(small + "/" + NameOf(f)) ? 1 : 0;
  EXPECT_EQ(full.status, 1) << full.err;
  EXPECT_LT(backedUp, files.size());
  EXPECT_EQ(recordedFull, backedUp) << "a picture without its backup copy was recorded";
  // Room made on the same disk.
  ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=16m"), 0);
  ZirnResult roomy = Zirn({"--simulate=" + card, "get", "--new", "-o", out, "--backup", small});
  EXPECT_EQ(roomy.status, 0) << roomy.err;
  for (const sim::CardFile& f : files)
    EXPECT_TRUE(ReadFile(small + "/" + NameOf(f)) == ReadFile(f.hostPath)) << NameOf(f);
  umount(small.c_str());
  EXPECT_EQ(Recorded().size(), files.size());
}

// A destination of 2 MB and a card of more: refused before anything is
// fetched, with both figures, and the same for the backup; --no-space-check
// goes on all the same. Pictures already in place need no room.
TEST_F(Backup, TooLittleRoomIsRefusedWithBothFiguresBeforeAnythingIsFetched) {
  const std::string card = Path("card");
  ZIRN_REQUIRE_SAMPLES();
  fs::create_directories(card + "/DCIM/100CANON");
  const std::string sample = SamplesDir() + "/canon_g2_IMG_0311.jpg";
  const uintmax_t each = fs::file_size(sample);
  const int count = static_cast<int>(4000000 / each) + 1;  // over 4 MB in all
  for (int i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/DCIM/100CANON/IMG_%04d.JPG", i + 1);
    fs::copy_file(sample, card + name);
  }
  const std::string small = Path("small"), roomy = Path("roomy");
  fs::create_directories(small);
  fs::create_directories(roomy);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "needs root and a tmpfs mount";
  ZirnResult r =
      Zirn({"--simulate=" + card, "get", "-o", small + "/out"}, {{"ZIRN_SIM_DELETE", "1"}});
  EXPECT_EQ(r.status, 74) << r.err;
  EXPECT_NE(
      r.err.find("not enough room: the " + std::to_string(count) + " files to download take "),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(small + "/out has 2.1 MB free"), std::string::npos) << r.err;
  EXPECT_FALSE(Exists(small + "/out"));
  ZirnResult backup = Zirn(
      {"--simulate=" + card, "get", "--delete-after", "-o", roomy, "--backup", small + "/copy"},
      {{"ZIRN_SIM_DELETE", "1"}});
  EXPECT_EQ(backup.status, 74) << backup.err;
  EXPECT_NE(backup.err.find("the backup " + small + "/copy 2.1 MB"), std::string::npos)
      << backup.err;
  EXPECT_EQ(CardFiles(card).size(), static_cast<size_t>(count)) << "deleted on the camera";
  EXPECT_TRUE(Tree(roomy).empty());
  // What is already there needs no room: two pictures in place, three
  // asked for, and the one to come fits where the three would not.
  ASSERT_EQ(Zirn({"--simulate=" + card, "--quiet", "get", "1-2", "-o", small}).status, 0);
  uint64_t free = fs::space(small).available;
  ASSERT_LT(free, 3 * each);
  ASSERT_GT(free, each);
  ZirnResult rest = Zirn({"--simulate=" + card, "get", "1-3", "-o", small});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_TRUE(Exists(small + "/IMG_0003.JPG"));
  ZirnResult anyway = Zirn({"--simulate=" + card, "get", "-o", small + "/out", "--no-space-check"});
  umount(small.c_str());
  EXPECT_EQ(anyway.status, 74) << anyway.err;
  EXPECT_EQ(anyway.err.find("not enough room"), std::string::npos) << anyway.err;
  EXPECT_NE(anyway.err.find("not tried ("), std::string::npos) << anyway.err;
}

struct UnusableHistory {
  const char* what;
  void (*make)(const std::string& path);
};

// However the history fails, pictures placed but not recorded end the run
// with 65 and the words that say how they get recorded.
class HistoryThatFails : public Backup, public ::testing::WithParamInterface<UnusableHistory> {};

TEST_P(HistoryThatFails, EndsARunThatPlacedPicturesWith65) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  fs::create_directories(fs::path(HistoryFile()).parent_path());
  GetParam().make(HistoryFile());
  ZirnResult r = Zirn({"--simulate=" + card, "get", "-o", Path("out")});
  EXPECT_EQ(r.status, 65) << r.err;
  EXPECT_NE(r.err.find("a later get into the same folder records them"), std::string::npos)
      << r.err;
  EXPECT_EQ(Tree(Path("out")).size(), files.size());
  // Nothing placed: nothing unrecorded, and the run ends as it would.
  ZirnResult again = Zirn({"--simulate=" + card, "get", "-o", Path("out")});
  EXPECT_EQ(again.status, 0) << again.err;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, HistoryThatFails,
    ::testing::Values(UnusableHistory{"not a database",
                                      [](const std::string& path) {
                                        WriteFile(path,
                                                  "my shopping list\n" + std::string(4096, '#'));
                                      }},
                      UnusableHistory{
                          "a folder in its place",
                          [](const std::string& path) { fs::create_directories(path + "/x"); }},
                      UnusableHistory{"another program's database",
                                      [](const std::string& path) {
                                        sqlite3* db = nullptr;
                                        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
                                        EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE t(x)", nullptr,
                                                               nullptr, nullptr),
                                                  SQLITE_OK);
                                        sqlite3_close(db);
                                      }}),
    NameByWhat());

// Commands that write no row leave no history behind.
TEST_F(Backup, NoHistoryIsMadeUntilARowIsWritten) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  ASSERT_EQ(Zirn({"--simulate=" + card, "get", "-n", "-o", Path("dry")}).status, 0);
  ASSERT_EQ(Zirn({"--simulate=" + card, "get", "--new", "nothing*", "-o", Path("none")}).status,
            64);
  ASSERT_EQ(Zirn({"history"}).status, 0);
  ASSERT_EQ(Zirn({"history", "forget", "--all", "--yes"}).status, 0);
  EXPECT_FALSE(Exists(HistoryFile()));
  // The first row makes it, and --new then knows what it holds.
  ASSERT_EQ(Zirn({"--simulate=" + card, "--quiet", "get", "1", "-o", Path("a")}).status, 0);
  EXPECT_TRUE(Exists(HistoryFile()));
  EXPECT_EQ(Recorded().size(), 1u);
  ZirnResult rest = Zirn({"--simulate=" + card, "--json", "get", "--new", "-o", Path("b")});
  EXPECT_EQ(rest.status, 0) << rest.err;
  EXPECT_EQ(Events(rest, "placed").size(), files.size() - 1);
}

// Waits until a regular file outside any staging folder is in folder.
bool WaitForPlacedFile(const std::string& folder) {
  for (int i = 0; i < 10000; ++i) {
    for (const std::string& entry : Tree(folder))
      if (entry.find(".zirn-staging-") == std::string::npos && entry.back() != '/') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

bool WaitForStagedBytes(const std::string& out) {
  for (int i = 0; i < 10000; ++i) {
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(out, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->path().string().find(".zirn-staging-") != std::string::npos &&
          it->is_regular_file(ignored) && it->file_size(ignored) > 4096)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The backup keeps its staging folder from one picture to the next: a second
// Ctrl-C during a later picture removes it too.
TEST_F(Backup, SecondCtrlCLeavesNoStagingFolderInTheBackup) {
  ZIRN_REQUIRE_SAMPLES();
  const std::string card = Path("card");
  for (int i = 0; i < 4; ++i) {
    fs::create_directories(card + "/DCIM/100CANON");
    fs::copy_file(SamplesDir() + "/canon_g2_IMG_0311.jpg",
                  card + "/DCIM/100CANON/IMG_000" + std::to_string(i + 1) + ".JPG");
  }
  const std::string out = Path("out"), backup = Path("backup");
  ZirnProcess zirn(Invocation({"--simulate=" + card, "get", "-o", out, "--backup", backup},
                              {{"ZIRN_SIM_PACED", "1"}}));
  ASSERT_TRUE(WaitForPlacedFile(backup));
  ASSERT_TRUE(WaitForStagedBytes(out));
  zirn.Signal(SIGINT);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  zirn.Signal(SIGINT);
  ZirnResult r = zirn.Wait();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_EQ(Staging(out), std::vector<std::string>{});
  EXPECT_EQ(Staging(backup), std::vector<std::string>{});
}

}  // namespace
}  // namespace zirn::test

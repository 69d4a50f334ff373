// `zirn get --new` and `zirn history` end to end: the built zirn against the
// simulated camera serving a card folder, with a state folder of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/files/files.h"
#include "host/history/history.h"
#include "sim/sim_camera.h"
#include "tests/host/json_events.h"
#include "tests/host/zirn_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zirn::test::RunZirn;
using zirn::test::ZirnResult;
using Environment = std::map<std::string, std::string>;

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.insert(entry.path().filename().string());
  }
  return names;
}

class GetNewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.Root();
    card_ = dir_ / "card";
    ASSERT_TRUE(zirn::sim::WriteDemoCard(card_.string()));
    env_ = home_.Env();
    history_ = dir_ / "state/zirn/history.sqlite3";
  }
  ZirnResult Zirn(std::vector<std::string> args, Environment extra = {}) {
    Environment env = env_;
    for (const auto& [name, value] : extra) env[name] = value;
    args.insert(args.begin(), "--simulate=" + card_.string());
    return RunZirn(zirn::test::MakeRun(args, env));
  }

  // Events of a `get --json` run with this "event".
  static std::vector<json> Events(const ZirnResult& run, const std::string& name) {
    return zirn::test::EventsNamed(run.out, name);
  }

  static std::set<std::string> Names(const std::vector<json>& events) {
    std::set<std::string> names;
    for (const json& event : events) names.insert(event.value("name", ""));
    return names;
  }

  std::vector<json> History() {
    ZirnResult run = RunZirn(zirn::test::MakeRun({"--json", "history"}, env_));
    EXPECT_EQ(run.status, 0) << run.err;
    json document = json::parse(run.out, nullptr, false);
    EXPECT_TRUE(document.contains("downloads")) << run.out;
    return document.value("downloads", std::vector<json>{});
  }

  size_t CardPictures() { return zirn::test::CardPictures(card_.string()); }

  zirn::test::ZirnHome home_;
  fs::path dir_, card_, history_;
  Environment env_;
};

TEST_F(GetNewTest, SecondRunFetchesNothingEvenWhenTheCopiesMovedAway) {
  const size_t pictures = CardPictures();
  ASSERT_GT(pictures, 3u);
  ZirnResult first = Zirn({"--json", "get", "--new", "-o", (dir_ / "a").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Events(first, "placed").size(), pictures);

  // The pictures are moved elsewhere: neither the old folder nor a new one gets them again.
  fs::rename(dir_ / "a", dir_ / "moved");
  for (const char* folder : {"a", "b"}) {
    ZirnResult again = Zirn({"--json", "get", "--new", "-o", (dir_ / folder).string()});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(Events(again, "placed").empty()) << again.out;
    EXPECT_EQ(Events(again, "skipped").size(), pictures);
    EXPECT_TRUE(FilesIn(dir_ / folder).empty()) << folder;
  }

  // Every row names a picture, where it went and the digest of what is there;
  // its date reads as in get's and list's JSON (ISO 8601).
  std::map<std::string, std::string> dates;
  for (const json& event : Events(first, "placed")) dates[event.value("name", "")] = event["date"];
  const std::vector<json> rows = History();
  ASSERT_EQ(rows.size(), pictures);
  for (const json& row : rows) {
    EXPECT_EQ(row.value("model", ""), "Canon PowerShot G2");
    EXPECT_EQ(row.value("date", ""), dates[row.value("name", "")]) << row;
    const fs::path saved = row.value("saved", "");
    EXPECT_EQ(saved.parent_path(), dir_ / "a");
    std::string error;
    EXPECT_EQ(row.value("sha256", ""),
              zirn::host::Sha256OfFile((dir_ / "moved" / saved.filename()).string(), &error));
    EXPECT_EQ(row.value("downloaded", "").size(), 20u) << row;
  }
  ZirnResult text = RunZirn(zirn::test::MakeRun({"history"}, env_));
  EXPECT_EQ(text.status, 0) << text.err;
  // A header, then a row for each copy.
  EXPECT_EQ(static_cast<size_t>(std::count(text.out.begin(), text.out.end(), '\n')), pictures + 1)
      << text.out;
  EXPECT_EQ(text.out.rfind("number  downloaded (local)", 0), 0u) << text.out;
}

// The history reads as the rest of zirn: local times (the ones --before
// takes), a row for each copy (the same picture in two folders), numbers that
// stay when others are forgotten, and the SHA-256 on each row.
TEST_F(GetNewTest, HistoryShowsLocalTimesARowPerCopyAndStableNumbers) {
  env_["TZ"] = "XYZ-3";  // three hours east of UTC, with no zone file needed
  ASSERT_EQ(Zirn({"--quiet", "get", "1-3", "-o", (dir_ / "a").string()}).status, 0);
  ASSERT_EQ(Zirn({"--quiet", "get", "1", "-o", (dir_ / "b").string()}).status, 0);
  std::vector<json> rows = History();
  ASSERT_EQ(rows.size(), 4u);
  std::vector<int> numbers;
  for (const json& row : rows) numbers.push_back(row.value("index", 0));
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(rows[3].value("name", ""), rows[0].value("name", ""));
  EXPECT_EQ(fs::path(rows[3].value("saved", "")).parent_path(), dir_ / "b");
  // The stored time is UTC; what is shown is three hours later.
  std::tm utc{};
  ASSERT_NE(strptime(rows[0].value("downloaded", "").c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr);
  const time_t when = timegm(&utc) + 3 * 3600;
  std::tm shifted{};
  gmtime_r(&when, &shifted);
  char local[32];
  strftime(local, sizeof local, "%Y-%m-%d %H:%M:%S", &shifted);
  EXPECT_EQ(rows[0].value("downloaded_local", ""), local);
  ZirnResult text = RunZirn(zirn::test::MakeRun({"history"}, env_));
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("     1  " + std::string(local) + "  "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(rows[2].value("sha256", "")), std::string::npos) << text.out;

  ASSERT_EQ(RunZirn(zirn::test::MakeRun({"history", "forget", "2", "--yes"}, env_)).status, 0);
  // Forgetting one copy of a picture with two leaves it known by the other.
  ZirnResult one = RunZirn(zirn::test::MakeRun({"history", "forget", "4", "--yes"}, env_));
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.err.find("but for 1 picture that has another copy in the history"),
            std::string::npos)
      << one.err;
  rows = History();
  numbers.clear();
  for (const json& row : rows) numbers.push_back(row.value("index", 0));
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
  ZirnResult gone = RunZirn(zirn::test::MakeRun({"history", "forget", "2", "--yes"}, env_));
  EXPECT_EQ(gone.status, 64) << gone.err;
  EXPECT_NE(gone.err.find("nothing is numbered 2"), std::string::npos) << gone.err;

  // --before takes the time as shown: the rows of that second are not before
  // it, and all are before the next.
  ZirnResult same = RunZirn(zirn::test::MakeRun(
      {"--json", "history", "forget", "--before", rows[0].value("downloaded_local", ""), "--yes"},
      env_));
  EXPECT_EQ(same.status, 0) << same.err;
  rows = History();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].value("index", 0), 1) << "a row of the very time given was forgotten";
  const time_t next = when + 120;
  gmtime_r(&next, &shifted);
  strftime(local, sizeof local, "%Y-%m-%d %H:%M", &shifted);
  ZirnResult all = RunZirn(
      zirn::test::MakeRun({"--json", "history", "forget", "--before", local, "--yes"}, env_));
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_TRUE(History().empty()) << all.out;
}

// --new with a selection and with folders by date: the first run takes three
// pictures, the second the rest, into dated folders.
TEST_F(GetNewTest, AddedPictureIsTheOnlyOneFetchedAndNewCombinesWithGetOptions) {
  const size_t pictures = CardPictures();
  ZirnResult three = Zirn({"--json", "get", "--new", "1-3", "-o", (dir_ / "a").string()});
  ASSERT_EQ(three.status, 0) << three.err;
  ASSERT_EQ(Events(three, "placed").size(), 3u);

  ZirnResult rest =
      Zirn({"--json", "get", "--new", "--folders", "%Y", "-o", (dir_ / "a").string()});
  ASSERT_EQ(rest.status, 0) << rest.err;
  const std::vector<json> placed = Events(rest, "placed");
  EXPECT_EQ(placed.size(), pictures - 3);
  for (const json& event : placed) {
    EXPECT_EQ(fs::path(event.value("path", "")).parent_path().parent_path(), dir_ / "a") << event;
  }
  for (const std::string& name : Names(Events(three, "placed")))
    EXPECT_EQ(Names(placed).count(name), 0u) << name;

  ASSERT_TRUE(zirn::test::AddPicture(card_.string(), "IMG_9001.JPG", 100));
  ZirnResult added = Zirn({"--json", "get", "--new", "-o", (dir_ / "b").string()});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(Names(Events(added, "placed")), std::set<std::string>{"IMG_9001.JPG"});
  EXPECT_EQ(FilesIn(dir_ / "b"), std::set<std::string>{"IMG_9001.JPG"});
  EXPECT_EQ(History().size(), pictures + 1);
}

TEST_F(GetNewTest, FailedDownloadIsNotRecorded) {
  const size_t pictures = CardPictures();
  // A bulk transfer fails part-way through the card.
  ZirnResult failing = Zirn({"--json", "get", "--new", "-o", (dir_ / "a").string()},
                            {{"ZIRN_SIM_FAULTS", "fail-bulk=20"}});
  const std::set<std::string> failed = Names(Events(failing, "failed"));
  ASSERT_FALSE(failed.empty()) << "the fault hit no download; " << failing.out;
  EXPECT_NE(failing.status, 0);
  const std::set<std::string> placed = Names(Events(failing, "placed"));
  EXPECT_EQ(FilesIn(dir_ / "a"), placed);
  std::set<std::string> recorded;
  for (const json& row : History())
    recorded.insert(fs::path(row.value("saved", "")).filename().string());
  EXPECT_EQ(recorded, placed);

  // The next run fetches exactly what the first did not place.
  ZirnResult next = Zirn({"--json", "get", "--new", "-o", (dir_ / "b").string()});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(Names(Events(next, "placed")).size(), pictures - placed.size());
  for (const std::string& name : failed)
    EXPECT_EQ(Names(Events(next, "placed")).count(name), 1u) << name;
}

TEST_F(GetNewTest, GetStoppedByCtrlCRecordsWhatItPlaced) {
  // Paced at USB 1.1 speed, with a large picture last that the run never
  // reaches: the Ctrl-C comes while it is under way, and what it placed until
  // then is recorded.
  ASSERT_TRUE(zirn::test::AddPicture(card_.string(), "IMG_9999.JPG", 2 * 1024 * 1024));
  Environment env = env_;
  env["ZIRN_SIM_PACED"] = "1";
  zirn::test::StreamedZirn zirn(zirn::test::MakeRun(
      {"--simulate=" + card_.string(), "--json", "get", "-o", (dir_ / "a").string()}, env));
  std::optional<json> first = zirn.WaitFor("placed", std::chrono::seconds(60));
  ASSERT_TRUE(first.has_value()) << zirn.Err();
  zirn.Signal(SIGINT);
  std::vector<json> events;
  std::optional<json> summary = zirn.WaitFor("summary", std::chrono::seconds(30), &events);
  ASSERT_TRUE(summary.has_value()) << zirn.Err();
  EXPECT_TRUE(summary->value("interrupted", false)) << *summary;
  EXPECT_EQ(zirn.Wait(std::chrono::seconds(10)), 130) << zirn.Err();
  events.push_back(*first);
  std::set<std::string> placed;
  for (const json& event : events)
    if (event.value("event", "") == "placed") placed.insert(event.value("name", ""));
  EXPECT_EQ(FilesIn(dir_ / "a"), placed);
  EXPECT_EQ(placed.count("IMG_9999.JPG"), 0u) << "the run was not cut short";
  std::set<std::string> recorded;
  for (const json& row : History()) recorded.insert(row.value("name", ""));
  EXPECT_EQ(recorded, placed);
}

TEST_F(GetNewTest, TwoProcessesAtOnceKeepOneSoundHistory) {
  const size_t pictures = CardPictures();
  ZirnResult results[2];
  std::thread other([&] {
    results[1] = Zirn({"--quiet", "get", "--new", "-o", (dir_ / "b").string()});
  });
  results[0] = Zirn({"--quiet", "get", "--new", "-o", (dir_ / "a").string()});
  other.join();
  EXPECT_EQ(results[0].status, 0) << results[0].err;
  EXPECT_EQ(results[1].status, 0) << results[1].err;
  // A row for every copy either placed, every picture at least once.
  const std::vector<json> rows = History();
  EXPECT_EQ(rows.size(), FilesIn(dir_ / "a").size() + FilesIn(dir_ / "b").size());
  std::set<std::string> names;
  for (const json& row : rows) names.insert(row.value("name", ""));
  EXPECT_EQ(names.size(), pictures);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(history_.c_str(), &db), SQLITE_OK);
  std::string check;
  sqlite3_exec(
      db, "PRAGMA integrity_check",
      [](void* out, int, char** values, char**) {
        *static_cast<std::string*>(out) = values[0] ? values[0] : "";
        return 0;
      },
      &check, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(check, "ok");
}

// A run keeps the history open twice (its look-ups and its writer), and other
// runs come and go meanwhile: a short one that only reads, then one that
// records. None of them may take the history's log away from the one still
// writing it, so every row any of them was told is recorded stays there.
TEST_F(GetNewTest, RowsOfRunsComingAndGoingWhileOneHoldsTheHistoryTwiceAreKept) {
  std::string error;
  std::unique_ptr<zirn::host::History> writer =
      zirn::host::History::Open(history_.string(), &error);
  ASSERT_NE(writer, nullptr) << error;
  const auto row = [](const std::string& name) {
    return zirn::host::HistoryEntry{{"Canon PowerShot G2", name, 1000, "2002-06-01 12:00:00"},
                                    "/elsewhere/" + name,
                                    std::string(64, 'a'),
                                    "2026-12-24T02:31:19Z",
                                    "2002-06-01 12:00:00"};
  };
  ASSERT_TRUE(writer->Record(row("HELD_0001.JPG"), &error)) << error;
  std::unique_ptr<zirn::host::History> lookups =
      zirn::host::History::Open(history_.string(), &error);
  ASSERT_NE(lookups, nullptr) << error;

  EXPECT_EQ(History().size(), 1u);
  ASSERT_TRUE(writer->Record(row("HELD_0002.JPG"), &error)) << error;
  EXPECT_TRUE(lookups->Contains(row("HELD_0002.JPG").picture, &error)) << error;
  ZirnResult get = Zirn({"--quiet", "get", "--new", "-o", (dir_ / "a").string()});
  EXPECT_EQ(get.status, 0) << get.err;
  // The held rows and the get's, read by a run that comes while they are held.
  EXPECT_EQ(History().size(), 2 + CardPictures());
  lookups.reset();
  writer.reset();

  std::set<std::string> expected = FilesIn(dir_ / "a");
  expected.insert({"HELD_0001.JPG", "HELD_0002.JPG"});
  EXPECT_EQ(expected.size(), 2 + CardPictures());
  const std::vector<json> rows = History();
  std::set<std::string> names;
  for (const json& entry : rows) names.insert(entry.value("name", ""));
  EXPECT_EQ(names, expected);
  EXPECT_EQ(rows.size(), expected.size());
}

// A history file that is not a database stops `get --new`, `watch` and `history`
// (nothing is fetched, since nothing can be told new) and is never written;
// a plain `get` goes on, unrecorded, with a warning, and ends with the
// history's status, as for any history that cannot take the run's rows.
TEST_F(GetNewTest, CorruptHistoryIsAnErrorAndKeptAsItIs) {
  fs::create_directories(history_.parent_path());
  const std::string garbage = "this is my shopping list, not a database\n" + std::string(4096, '#');
  std::ofstream(history_, std::ios::binary) << garbage;

  ZirnResult getNew = Zirn({"get", "--new", "-o", (dir_ / "a").string()});
  EXPECT_EQ(getNew.status, 65) << getNew.err;
  EXPECT_NE(getNew.err.find(history_.string()), std::string::npos) << getNew.err;
  EXPECT_NE(getNew.err.find("not a SQLite database"), std::string::npos) << getNew.err;
  EXPECT_TRUE(FilesIn(dir_ / "a").empty());

  ZirnResult history = RunZirn(zirn::test::MakeRun({"history"}, env_));
  EXPECT_EQ(history.status, 65) << history.err;
  // watch stops at once rather than wait for cameras it cannot import from.
  ZirnResult watch = Zirn({"watch", "-o", (dir_ / "a").string()});
  EXPECT_EQ(watch.status, 65) << watch.err;
  EXPECT_TRUE(FilesIn(dir_ / "a").empty());

  ZirnResult plain = Zirn({"get", "-o", (dir_ / "b").string()});
  EXPECT_EQ(plain.status, 65) << plain.err;
  EXPECT_NE(plain.err.find("not recorded"), std::string::npos) << plain.err;
  EXPECT_EQ(FilesIn(dir_ / "b").size(), CardPictures());

  EXPECT_EQ(zirn::test::ReadFile(history_.string()), garbage);
  EXPECT_FALSE(fs::exists(history_.string() + "-wal"));
}

// history forget: by the numbers and names `zirn history` shows, by date or
// all; it asks on a terminal, refuses without one, and what it forgot is new
// again for get --new.
TEST_F(GetNewTest, ForgetRemovesRowsSoGetNewFetchesThemAgain) {
  const size_t pictures = CardPictures();
  ASSERT_GE(pictures, 4u);
  ASSERT_EQ(Zirn({"--quiet", "get", "-o", (dir_ / "a").string()}).status, 0);
  std::vector<json> rows = History();
  ASSERT_EQ(rows.size(), pictures);
  EXPECT_EQ(rows[1].value("index", 0), 2) << rows[1];
  auto forget = [&](std::vector<std::string> words, bool terminal = false,
                    const std::string& typed = "") {
    words.insert(words.begin(), {"history", "forget"});
    zirn::test::ZirnRun run = zirn::test::MakeRun(words, env_);
    run.terminal = terminal;
    run.input = typed;
    return RunZirn(run);
  };

  // Refused: nothing to ask on, two ways at once, a date that is none.
  for (const std::vector<std::string>& words : {std::vector<std::string>{"2"},
                                                {"2", "--all", "--yes"},
                                                {"--before", "2026-13-40", "--yes"},
                                                {}}) {
    ZirnResult r = forget(words);
    EXPECT_EQ(r.status, 64) << testing::PrintToString(words) << r.err;
    EXPECT_EQ(r.err.rfind("zirn: ", 0), 0u) << r.err;
  }
  // "n" on a terminal is an answer: nothing forgotten, exit 0.
  ZirnResult no = forget({"2"}, true, "n\n");
  EXPECT_EQ(no.status, 0) << no.out;
  EXPECT_NE(no.out.find("[y/N]"), std::string::npos) << no.out;
  EXPECT_NE(no.out.find("nothing forgotten"), std::string::npos) << no.out;
  ASSERT_EQ(History().size(), pictures);

  // A number and a name: the second and the last picture.
  const std::string last = rows.back().value("name", "");
  ZirnResult yes = forget({"2", last}, true, "y\n");
  EXPECT_EQ(yes.status, 0) << yes.out;
  EXPECT_NE(yes.out.find("forgot 2 downloads"), std::string::npos) << yes.out;
  std::vector<json> left = History();
  ASSERT_EQ(left.size(), pictures - 2);
  for (const json& row : left) {
    EXPECT_NE(row.value("name", ""), rows[1].value("name", ""));
    EXPECT_NE(row.value("name", ""), last);
  }
  ZirnResult again = Zirn({"--json", "get", "--new", "-o", (dir_ / "b").string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Names(Events(again, "placed")),
            (std::set<std::string>{rows[1].value("name", ""), last}));

  // By date: nothing was downloaded before 2001; everything before tomorrow.
  ZirnResult early = forget({"--before", "2001-01-01", "--yes"});
  EXPECT_EQ(early.status, 0) << early.err;
  EXPECT_NE(early.err.find("nothing forgotten"), std::string::npos) << early.err;
  EXPECT_EQ(History().size(), pictures);
  const time_t tomorrow = time(nullptr) + 2 * 86400;
  std::tm fields{};
  localtime_r(&tomorrow, &fields);
  char date[16];
  strftime(date, sizeof date, "%Y-%m-%d", &fields);
  ZirnResult late = RunZirn(
      zirn::test::MakeRun({"--json", "history", "forget", "--before", date, "--yes"}, env_));
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_EQ(json::parse(late.out, nullptr, false).value("forgotten", std::vector<json>{}).size(),
            pictures)
      << late.out;
  EXPECT_TRUE(History().empty());
}

// Forgetting from a history that is not there creates none.
TEST_F(GetNewTest, ForgetWithoutAHistoryCreatesNone) {
  ZirnResult r = RunZirn(zirn::test::MakeRun({"history", "forget", "--all", "--yes"}, env_));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("nothing forgotten"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(history_));
}

}  // namespace

namespace {

// Files under folder, by name (recursively), with what the history says of them.
std::set<std::string> RecordedNames(const std::vector<json>& rows) {
  std::set<std::string> names;
  for (const json& row : rows) names.insert(row.value("name", ""));
  return names;
}

// Another process holds the history's write lock past the busy time-out: the
// run says the history could not be written and does not end with 0; the
// pictures it placed are recorded by the next run into the folder, which finds
// them whole in place, so a later `get --new` elsewhere fetches nothing.
class LockedHistory : public GetNewTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockedHistory, IsAnErrorAndTheNextRunRecordsWhatIsInPlace) {
  const size_t pictures = CardPictures();
  if (GetParam()) {
    std::string error;
    ASSERT_NE(zirn::host::History::Open(history_.string(), &error), nullptr) << error;
  }
  // A new file is locked before it is laid out; a laid-out one when its rows go in.
  fs::create_directories(history_.parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(history_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ZirnResult locked = Zirn({"get", "-o", (dir_ / "a").string()}, {{"ZIRN_HISTORY_BUSY_MS", "200"}});
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(locked.status, 65) << locked.err;
  EXPECT_NE(locked.err.find("database is locked"), std::string::npos) << locked.err;
  EXPECT_NE(locked.err.find("the download history could not be written"), std::string::npos)
      << locked.err;
  EXPECT_EQ(FilesIn(dir_ / "a").size(), pictures);
  EXPECT_TRUE(History().empty());

  ZirnResult again = Zirn({"--json", "get", "--new", "-o", (dir_ / "a").string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Events(again, "placed").empty());
  const std::vector<json> rows = History();
  EXPECT_EQ(rows.size(), pictures);
  EXPECT_EQ(RecordedNames(rows), FilesIn(dir_ / "a"));

  ZirnResult elsewhere = Zirn({"--json", "get", "--new", "-o", (dir_ / "b").string()});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.err;
  EXPECT_TRUE(FilesIn(dir_ / "b").empty());
}

INSTANTIATE_TEST_SUITE_P(Held, LockedHistory, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& case_info) {
                           return std::string(case_info.param ? "laid_out" : "new_file");
                         });

// A file of the picture's size whose time is not the camera's clock reading
// is the picture when its bytes are (it is recorded as found there), and
// another file when they are not (the picture is downloaded beside it and
// recorded there).
TEST_F(GetNewTest, AFileOfAnotherTimeIsFoundByItsBytes) {
  ZirnResult first = Zirn({"--json", "get", "-o", (dir_ / "a").string()});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::vector<json> placed = Events(first, "placed");
  ASSERT_GE(placed.size(), 2u);
  const std::string touched = placed[0].value("name", "");
  const std::string changed = placed[1].value("name", "");
  fs::remove(history_);
  fs::last_write_time(dir_ / "a" / touched, fs::file_time_type::clock::now());
  std::string bytes = zirn::test::ReadFile((dir_ / "a" / changed).string());
  bytes[bytes.size() / 2] ^= 0x55;
  zirn::test::WriteFile((dir_ / "a" / changed).string(), bytes);
  fs::last_write_time(dir_ / "a" / changed, fs::file_time_type::clock::now());
  ZirnResult again = Zirn({"get", "-o", (dir_ / "a").string()});
  EXPECT_EQ(again.status, 0) << again.err;
  const std::vector<json> rows = History();
  EXPECT_EQ(rows.size(), placed.size());
  std::set<std::string> saved;
  for (const json& row : rows) saved.insert(fs::path(row.value("saved", "")).filename().string());
  EXPECT_EQ(saved.count(touched), 1u) << "the touched copy is the picture";
  EXPECT_EQ(saved.count(changed), 0u) << "the changed copy is another file";
  const std::string variant =
      changed.substr(0, changed.rfind('.')) + "~2" + changed.substr(changed.rfind('.'));
  EXPECT_EQ(saved.count(variant), 1u) << again.err;
  EXPECT_FALSE(fs::exists(
      dir_ / "a" /
      (touched.substr(0, touched.rfind('.')) + "~2" + touched.substr(touched.rfind('.')))));
}

struct EndCase {
  const char* label;
  int signal;  // 0: the reader of the output goes away
  int status;
};

class StoppedGet : public GetNewTest, public ::testing::WithParamInterface<EndCase> {};

// SIGTERM and SIGHUP end a run as Ctrl-C does, and a reader that goes away
// (`zirn --json get | head -1`) stops it cleanly: the file under way is
// finished, what was placed is recorded, no staging folder is left.
TEST_P(StoppedGet, RecordsWhatItPlacedAndLeavesNoStaging) {
  ASSERT_TRUE(zirn::test::AddPicture(card_.string(), "IMG_9999.JPG", 2 * 1024 * 1024));
  Environment env = env_;
  env["ZIRN_SIM_PACED"] = "1";
  const fs::path out = dir_ / "a";
  zirn::test::StreamedZirn zirn(zirn::test::MakeRun(
      {"--simulate=" + card_.string(), "--json", "get", "-o", out.string()}, env));
  std::optional<json> first = zirn.WaitFor("placed", std::chrono::seconds(60));
  ASSERT_TRUE(first.has_value()) << zirn.Err();
  if (GetParam().signal != 0) {
    zirn.Signal(GetParam().signal);
    std::optional<json> summary = zirn.WaitFor("summary", std::chrono::seconds(30));
    ASSERT_TRUE(summary.has_value()) << zirn.Err();
    EXPECT_TRUE(summary->value("interrupted", false)) << *summary;
  } else {
    zirn.CloseOutput();
  }
  EXPECT_EQ(zirn.Wait(std::chrono::seconds(30)), GetParam().status) << zirn.Err();
  const std::set<std::string> files = FilesIn(out);
  EXPECT_EQ(files.count("IMG_9999.JPG"), 0u) << "the run was not cut short";
  EXPECT_EQ(RecordedNames(History()), files);
  std::vector<std::string> staging;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().starts_with(".zirn-staging-"))
      staging.push_back(entry.path());
  EXPECT_TRUE(staging.empty()) << staging.front();
}

INSTANTIATE_TEST_SUITE_P(Ends, StoppedGet,
                         ::testing::Values(EndCase{"sigterm", SIGTERM, 128 + SIGTERM},
                                           EndCase{"sighup", SIGHUP, 128 + SIGHUP},
                                           EndCase{"output_closed", 0, 128 + SIGPIPE}),
                         [](const ::testing::TestParamInfo<EndCase>& case_info) {
                           return std::string(case_info.param.label);
                         });

// Ctrl-C while --delete-after deletes: the deletion under way is the last,
// the run says it was interrupted (exit 130), and every picture still on the
// camera is still there.
TEST_F(GetNewTest, CtrlCDuringTheDeletionsStopsThem) {
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", 8000 + i);
    ASSERT_TRUE(zirn::test::AddPicture(card_.string(), name, static_cast<size_t>(i + 1)));
  }
  const size_t pictures = CardPictures();
  Environment env = env_;
  env["ZIRN_SIM_DELETE"] = "1";
  env["ZIRN_SIM_PACED"] = "1";
  zirn::test::StreamedZirn zirn(
      zirn::test::MakeRun({"--simulate=" + card_.string(), "--json", "get", "--delete-after", "-o",
                           (dir_ / "a").string()},
                          env));
  std::optional<json> deleted = zirn.WaitFor("deleted", std::chrono::seconds(120));
  ASSERT_TRUE(deleted.has_value()) << zirn.Err();
  zirn.Signal(SIGINT);
  std::vector<json> events = {*deleted};
  std::optional<json> summary = zirn.WaitFor("summary", std::chrono::seconds(30), &events);
  ASSERT_TRUE(summary.has_value()) << zirn.Err();
  EXPECT_TRUE(summary->value("interrupted", false)) << *summary;
  EXPECT_EQ(zirn.Wait(std::chrono::seconds(10)), 130) << zirn.Err();
  size_t deletions = 0;
  for (const json& event : events) deletions += event.value("event", "") == "deleted";
  EXPECT_LT(deletions, pictures / 2) << "the deletions did not stop";
  EXPECT_EQ(summary->value("deleted", 0), static_cast<int>(deletions));
  EXPECT_EQ(CardPictures(), pictures - deletions);
  EXPECT_EQ(FilesIn(dir_ / "a").size(), pictures);
}

}  // namespace

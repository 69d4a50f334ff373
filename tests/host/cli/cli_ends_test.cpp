// How zirn's runs end when something odd happens: the plug-in's lines left
// unended (no run may hang on them), a part file left by a killed thumbs, a
// full disk, a camera pulled during thumbs, entries the listing left out,
// camera names that could steer a terminal, and the log's bound within a run.
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/history/history.h"
#include "sim/card.h"
#include "tests/host/card_listing.h"
#include "tests/host/cli_fixture.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

using Ends = ZirnCli;

// A run that a watchdog kills when it has not ended after a minute (a run
// here takes a second or two): a hang fails the test instead of stopping it.
struct WatchedResult {
  ZirnResult result;
  bool hung = false;
};

WatchedResult RunWatched(const ZirnRun& run) {
  constexpr std::chrono::seconds kWatchdog{60};
  ZirnProcess zirn(run);
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false, hung = false;
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> hold(mutex);
    if (!ended.wait_for(hold, kWatchdog, [&] { return done; })) {
      hung = true;
      zirn.Signal(SIGKILL);
    }
  });
  WatchedResult watched;
  watched.result = zirn.Wait();
  {
    std::lock_guard<std::mutex> hold(mutex);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  watched.hung = hung;
  return watched;
}

// The demo card's first pictures only, as a card folder of their own.
std::string SmallCard(ZirnCli& test, const std::string& demo, size_t count,
                      const std::string& name) {
  const std::string card = test.Path(name);
  const std::string folder = card + "/DCIM/100CANON";
  std::filesystem::create_directories(folder);
  size_t copied = 0;
  for (const sim::CardFile& f : ZirnCli::CardFiles(demo)) {
    if (copied == count || !f.cameraPath.ends_with(".JPG")) continue;
    std::filesystem::copy_file(f.hostPath, folder + "/" + ZirnCli::NameOf(f));
    ++copied;
  }
  return card;
}

struct HangCase {
  std::string what;
  std::vector<std::string> args;  // after --simulate=CARD
  std::map<std::string, std::string> env;
  // ZIRN_SIM_FAULTS, with N for each of first..last in turn: the transfer
  // that makes the plug-in write its line moves as the host's work changes,
  // so the runs around it are tried (each must end; one must hit the line).
  std::string faults;
  int first, last;
  size_t pictures;          // on the card (0: the whole demo card)
  std::string unendedLine;  // the plug-in's line that has no newline
  int status;
};

void PrintTo(const HangCase& c, std::ostream* os) { *os << c.what; }

class UnendedLines : public Ends, public ::testing::WithParamInterface<HangCase> {};

// Two of the plug-in's messages end without a newline. The host's own mark,
// written to learn that the log has caught up, comes glued to them: the run
// must still end, and the log must hold the message as a line of its own.
TEST_P(UnendedLines, NeverHangTheRun) {
  const HangCase& c = GetParam();
  const std::string demo = DemoCardFolder();
  int hits = 0;
  for (int n = c.first; n <= c.last; ++n) {
    SCOPED_TRACE("fault at " + std::to_string(n));
    std::string card = demo;
    if (c.pictures > 0) card = SmallCard(*this, demo, c.pictures, "card-" + std::to_string(n));
    std::vector<std::string> args = {"--simulate=" + card};
    for (const std::string& a : c.args)
      args.push_back(a == "OUT" ? Path("out-" + std::to_string(n)) : a);
    std::map<std::string, std::string> env = c.env;
    std::string faults = c.faults;
    faults.replace(faults.find('N'), 1, std::to_string(n));
    env["ZIRN_SIM_FAULTS"] = faults;
    std::filesystem::remove(home_.LogPath());
    WatchedResult run = RunWatched(Invocation(args, env));
    ASSERT_FALSE(run.hung) << "zirn hung; it said: " << run.result.err;
    const std::string log = ReadFile(home_.LogPath());
    EXPECT_EQ(log.find('\x01'), std::string::npos) << "the host's sync mark reached the log";
    if (log.find(c.unendedLine) == std::string::npos) continue;
    ++hits;
    EXPECT_EQ(run.result.status, c.status) << run.result.err;
    // The failure report shows the plug-in's last words, that line among them
    // (on its own when the host's mark came next, else glued to the plug-in's
    // next line, as the plug-in wrote it).
    EXPECT_NE(run.result.err.find("  " + c.unendedLine), std::string::npos) << run.result.err;
  }
  EXPECT_GT(hits, 0) << "no run made the plug-in write \"" << c.unendedLine << "\"";
}

INSTANTIATE_TEST_SUITE_P(Hangs, UnendedLines,
                         ::testing::Values(
                             // The last thumbnail's header is cut to 100000 bytes: no EXIF in it.
                             // To the host that is a picture without a thumbnail: its tile is
                             // left blank and the run ends with 0, the plug-in's words shown.
                             HangCase{"thumbs of a thumbnail without EXIF",
                                      {"thumbs", "-o", "OUT"},
                                      {},
                                      "wrong-length=N:100000",
                                      13,
                                      13,
                                      0,
                                      "exif parse failed",
                                      0},
                             // The first download is cut short, a deletion's bulk read fails.
                             HangCase{"get delete after with a failing deletion",
                                      {"get", "--delete-after", "-o", "OUT"},
                                      {{"ZIRN_SIM_DELETE", "1"}},
                                      "wrong-length=3:1,fail-bulk=N",
                                      44,
                                      64,
                                      4,
                                      "Error in delete 2.",
                                      1}),
                         NameByWhat());

TEST_F(Ends, APartFileOfAKilledThumbsIsReplacedAndOneInUseIsNamed) {
  const std::string out = Path("thumbs");
  ZirnResult first = Zirn({"--simulate", "thumbs", "-o", out});
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string png = out + "/IMG_0006.png";
  const std::string whole = ReadFile(png);
  // A run killed while it wrote IMG_0006.png: its part file stays behind.
  std::filesystem::remove(png);
  WriteFile(png + ".part", whole.substr(0, 100));
  ZirnResult again = Zirn({"--simulate", "thumbs", "-o", out});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadFile(png), whole);
  EXPECT_FALSE(Exists(png + ".part"));

  // A part file that a live run holds (its lock) is not taken from it. (The
  // PNG goes first: one that shows the same picture is left as it is.)
  std::filesystem::remove(png);
  WriteFile(png + ".part", "");
  const int held = open((png + ".part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ZirnResult busy = Zirn({"--simulate", "thumbs", "-o", out});
  close(held);
  EXPECT_EQ(busy.status, 73) << busy.err;
  EXPECT_NE(busy.err.find("cannot write " + png + ": " + png +
                          ".part is being written by another zirn run"),
            std::string::npos)
      << busy.err;
  std::filesystem::remove(png + ".part");

  // Something else in the way: the message names it.
  std::filesystem::remove(png);
  std::filesystem::create_directories(png + ".part");
  ZirnResult blocked = Zirn({"--simulate", "thumbs", "-o", out});
  EXPECT_EQ(blocked.status, 73) << blocked.err;
  EXPECT_NE(blocked.err.find("cannot write " + png + ": " + png + ".part: File exists"),
            std::string::npos)
      << blocked.err;
}

TEST_F(Ends, ThumbsOnAFullDiskSaysTheDiskIsFull) {
  const std::string small = Path("small");
  std::filesystem::create_directories(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
    GTEST_SKIP() << "needs root and a tmpfs mount";
  ZirnResult r = Zirn({"--simulate", "thumbs", "-o", small});
  std::vector<std::string> left = Tree(small);
  umount(small.c_str());
  EXPECT_EQ(r.status, 74) << r.err;
  EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
  for (const std::string& name : left) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST_F(Ends, ThumbsWithTheCameraPulledEndsAsGetDoes) {
  // Pulled out during the fifth picture's thumbnail.
  const std::map<std::string, std::string> pulled = {{"ZIRN_SIM_FAULTS", "unplug-at=40"}};
  ZirnResult get = Zirn({"--simulate", "get", "-o", Path("pictures")}, pulled);
  ZirnResult thumbs = Zirn({"--simulate", "thumbs", "-o", Path("thumbs")}, pulled);
  EXPECT_EQ(get.status, 69) << get.err;
  EXPECT_EQ(thumbs.status, 69) << thumbs.err;
  EXPECT_NE(thumbs.err.find("the camera went away"), std::string::npos) << thumbs.err;
  // What was written before stays; a sheet of a card half read is not made.
  EXPECT_TRUE(Exists(Path("thumbs/IMG_0001.png")));
  EXPECT_FALSE(Exists(Path("thumbs/contact-sheet.png")));
}

// A card with a name and a folder too long for the plug-in's buffers: it
// leaves both out of the listing, with a line each in its diagnostics.
std::string ListingWithLongNames() {
  std::vector<uint8_t> l;
  const uint32_t date = 1000000000;
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "D:", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\DCIM", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\100CANON", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "PIC_0001.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, std::string(40, 'L') + ".JPG", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\" + std::string(130, 'F'), &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "IMG_0002.JPG", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kFileRecord, 0, 0, "", &l);  // the listing's end
  return std::string(l.begin(), l.end());
}

TEST_F(Ends, EntriesTheListingLeftOutAreSaidAndTheRunIsNotASuccess) {
  WriteFile(Path("listing"), ListingWithLongNames());
  const std::map<std::string, std::string> env = {{"ZIRN_SIM_LISTING", Path("listing")}};
  const std::string said = "2 entries of the card left out of the listing: name or path too long";
  ZirnResult list = Zirn({"--simulate", "list"}, env);
  EXPECT_EQ(list.status, 1) << list.err;
  EXPECT_NE(list.out.find("PIC_0001.JPG"), std::string::npos) << list.out;
  EXPECT_NE(list.err.find(said), std::string::npos) << list.err;
  ZirnResult json = Zirn({"--simulate", "--json", "list"}, env);
  EXPECT_EQ(json.status, 1);
  nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(doc["left_out"], 2);
  EXPECT_EQ(doc["pictures"].size(), 1u);

  ZirnResult get = Zirn({"--simulate", "get", "-o", Path("out")}, env);
  EXPECT_EQ(get.status, 1) << get.err;
  EXPECT_NE(get.err.find(said), std::string::npos) << get.err;
  EXPECT_TRUE(Exists(Path("out/PIC_0001.JPG")));
  ZirnResult events = Zirn({"--simulate", "--json", "get", "-o", Path("out")}, env);
  EXPECT_EQ(events.status, 1);
  const std::string last = events.out.substr(events.out.rfind('\n', events.out.size() - 2) + 1);
  nlohmann::json summary = nlohmann::json::parse(last, nullptr, false);
  EXPECT_EQ(summary["event"], "summary") << last;
  EXPECT_EQ(summary["left_out"], 2) << last;

  // A listing the plug-in read whole is a success as before.
  EXPECT_EQ(Zirn({"--simulate", "list"}).status, 0);
}

// Names with the 8-bit CSI (U+009B), DEL and a right-to-left override.
const std::string kSteering[] = {
    "A\xc2\x9b"
    "31mB.JPG",
    "C\x7f"
    "D.JPG",
    "E\xe2\x80\xae"
    "GPJ.JPG"};

TEST_F(Ends, JsonAndTextKeepCameraNamesFromSteeringTheTerminal) {
  std::vector<uint8_t> l;
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "D:", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\DCIM", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\100CANON", &l);
  for (const std::string& name : kSteering)
    sim::AppendRecord(sim::kFileRecord, 0, 1000000000, name, &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kFileRecord, 0, 0, "", &l);  // the listing's end
  WriteFile(Path("listing"), std::string(l.begin(), l.end()));
  const std::map<std::string, std::string> env = {{"ZIRN_SIM_LISTING", Path("listing")}};

  // The history holds such names too (as a camera gave them once).
  {
    std::string error;
    auto history = host::History::Open(Path("state/zirn/history.sqlite3"), &error);
    ASSERT_NE(history, nullptr) << error;
    for (const std::string& name : kSteering) {
      host::HistoryEntry e{
          {"Canon PowerShot G2", "D:\\DCIM\\100CANON\\" + name, 10, "2001-09-09 01:46:40"},
          "/pictures/" + name,
          std::string(64, '0'),
          "2026-12-24T02:31:19Z",
          "2001-09-09 01:46:40"};
      ASSERT_TRUE(history->Record(e, &error)) << error;
    }
  }
  const std::string raw[] = {"\xc2\x9b", "\x7f", "\xe2\x80\xae"};
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--json", "list"},
                                               {"--json", "get", "-o", Path("out")},
                                               {"--json", "history"}}) {
    std::vector<std::string> all = {"--simulate"};
    all.insert(all.end(), args.begin(), args.end());
    ZirnResult r = Zirn(all, env);
    SCOPED_TRACE(args[1]);
    for (const std::string& bytes : raw) EXPECT_EQ(r.out.find(bytes), std::string::npos) << r.out;
    for (const char* escape : {"\\u009b", "\\u007f", "\\u202e"})
      EXPECT_NE(r.out.find(escape), std::string::npos) << r.out;
    // Still JSON, and the names read back as the camera gave them.
    std::string parsed;
    if (args[1] == "get") {
      std::istringstream lines(r.out);
      for (std::string line; std::getline(lines, line);) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        EXPECT_FALSE(j.is_discarded()) << line;
        parsed += j.dump();
      }
    } else {
      nlohmann::json doc = nlohmann::json::parse(r.out, nullptr, false);
      ASSERT_FALSE(doc.is_discarded()) << r.out;
      parsed = doc.dump();
    }
    for (const std::string& name : kSteering) {
      const std::string quoted = nlohmann::json(name).dump();
      EXPECT_NE(parsed.find(quoted.substr(1, quoted.size() - 2)), std::string::npos) << name;
    }
  }
  // On the terminal: escaped, the override as \u202e.
  ZirnResult text = Zirn({"--simulate", "list"}, env);
  for (const std::string& bytes : raw)
    EXPECT_EQ(text.out.find(bytes), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("E\\u202eGPJ.JPG"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("A\\xC2\\x9B31mB.JPG"), std::string::npos) << text.out;
}

TEST_F(Ends, TheLogKeepsItsBoundWithinARunAndKeepsTheRunsStart) {
  // The run before: a log under the bound, which a big run must not lose.
  const std::string before = "==== the run before\n" + std::string(1 << 20, 'x') + "\n";
  WriteFile(home_.LogPath(), before);
  // Its summary lines fill the log twice over (the per-picture queries are
  // not logged).
  WriteFile(Path("listing"), OneFolderListing(90000, 5, ListedFacts::kAlike));
  ZirnResult r = Zirn({"--simulate", "list"}, {{"ZIRN_SIM_LISTING", Path("listing")}});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(r.out.find("IMG_89999.JPG"), std::string::npos) << r.out.substr(r.out.size() - 200);

  const std::string log = ReadFile(home_.LogPath());
  const std::string kept = ReadFile(home_.LogPath() + ".1");
  constexpr size_t kBound = 4 << 20;
  EXPECT_LE(log.size(), kBound);
  EXPECT_LE(kept.size(), kBound + 64 * 1024);
  // zirn.log.1: the run before, then this run's start with its heading.
  EXPECT_EQ(kept.rfind(before, 0), 0u) << "the run before was lost";
  const std::regex heading(
      "==== \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} [+-]\\d{4} · zirn \\S+ · \\S+ "
      "--simulate list · camera: simulated \\(demo card\\)\n");
  std::smatch found;
  const std::string start = kept.substr(before.size(), 400);
  ASSERT_TRUE(std::regex_search(start, found, heading)) << start;
  EXPECT_EQ(found.position(0), 0);
  // zirn.log: this run's end, under a heading that says where its start is.
  EXPECT_EQ(log.rfind("==== ", 0), 0u);
  // The log's writer drops what it cannot keep up with (a bounded queue), so a
  // busy machine may rotate once where a quiet one rotates twice: either
  // heading says where the run's start is.
  const std::string first = log.substr(0, log.find('\n'));
  EXPECT_TRUE(first.find("its start is in zirn.log.1") != std::string::npos ||
              first.find("its start and the runs before it are in zirn.log.1") != std::string::npos)
      << log.substr(0, 300);
  EXPECT_NE(log.find("IMG_89999.JPG"), std::string::npos);
  // Every line carries the time it came.
  const std::regex timed("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} .*");
  std::istringstream lines(log);
  std::string line;
  std::getline(lines, line);  // the heading
  int checked = 0;
  for (; checked < 50 && std::getline(lines, line); ++checked)
    EXPECT_TRUE(std::regex_match(line, timed)) << line;
  EXPECT_EQ(checked, 50);
}

}  // namespace
}  // namespace zirn::test

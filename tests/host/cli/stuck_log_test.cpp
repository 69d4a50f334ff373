// zirn with a log file that takes no writes: zirn.log made a FIFO that is
// opened for reading but never read, its pipe shrunk to one page. Each command
// runs twice, once with a log file as usual and once with the stuck one, and
// must give the same results and exit status both times; the stuck run says
// once that the log misses its lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "sim/demo_card.h"
#include "tests/host/card_listing.h"
#include "tests/host/zirn_process.h"
#include "tests/support/case_name.h"
#include "tests/support/occurrences.h"

namespace zirn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr char kStuckWords[] = "takes no writes";

// What a run gave that both kinds of log must agree on.
struct Outcome {
  int status = -1;
  std::string result;  // the command's own output, made comparable
  std::string err;
};

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One run's home, card and (for the stuck kind) the FIFO's idle reader.
class RunPlace {
 public:
  explicit RunPlace(bool stuck) {
    card_ = home_.Root() + "/card";
    out_ = home_.Root() + "/out";
    EXPECT_TRUE(sim::WriteDemoCard(card_));
    env_ = home_.Env();
    if (!stuck) return;
    fs::create_directories(fs::path(home_.LogPath()).parent_path());
    EXPECT_EQ(mkfifo(home_.LogPath().c_str(), 0600), 0);
    reader_ = open(home_.LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(reader_, 0);
    EXPECT_EQ(fcntl(reader_, F_SETPIPE_SZ, 4096), 4096);
  }
  ~RunPlace() {
    if (reader_ >= 0) close(reader_);
  }
  const std::string& Card() const { return card_; }
  const std::string& Out() const { return out_; }
  std::string Root() const { return home_.Root(); }
  std::map<std::string, std::string>& Env() { return env_; }

 private:
  ZirnHome home_;
  std::string card_, out_;
  std::map<std::string, std::string> env_;
  int reader_ = -1;
};

Outcome List(bool stuck, const std::string& plugin) {
  RunPlace place(stuck);
  // Plenty of diagnostics for one listing.
  WriteFile(place.Root() + "/listing", OneFolderListing(300, 4, ListedFacts::kEachItsOwn));
  place.Env()["ZIRN_SIM_LISTING"] = place.Root() + "/listing";
  if (!plugin.empty()) place.Env()["ZIRN_PLUGIN_PATH"] = plugin;
  ZirnResult r = RunZirn(MakeRun({"--simulate=" + place.Card(), "list"}, place.Env()));
  return {r.status, r.out, r.err};
}

Outcome Get(bool stuck, const std::string& faults) {
  RunPlace place(stuck);
  if (!faults.empty()) place.Env()["ZIRN_SIM_FAULTS"] = faults;
  ZirnResult r =
      RunZirn(MakeRun({"--simulate=" + place.Card(), "get", "-o", place.Out()}, place.Env()));
  // The summary's time ("941163 bytes in 0.2 s") is the machine's, not the log's.
  const std::string out = std::regex_replace(
      Replaced(r.out, place.Out(), "OUT"), std::regex(" bytes in [0-9.]+ s\\)"), " bytes in T s)");
  std::string result = out + "\nfiles:";
  for (const std::string& file : Tree(place.Out())) result += " " + file;
  return {r.status, result, r.err};
}

// Imports on a plug, sees the camera leave, and stops on Ctrl-C.
Outcome Watch(bool stuck) {
  RunPlace place(stuck);
  const std::string plug = place.Root() + "/plugged";
  place.Env()["ZIRN_SIM_PLUG"] = plug;
  StreamedZirn zirn(
      MakeRun({"--simulate=" + place.Card(), "--json", "watch", "-o", place.Out()}, place.Env()));
  std::ofstream(plug) << "in\n";
  std::string result;
  if (std::optional<json> summary = zirn.WaitFor("summary", 60s)) {
    summary->erase("seconds");
    summary->erase("bytes_per_second");
    result += summary->dump();
  }
  fs::remove(plug);
  std::optional<json> camera;
  while ((camera = zirn.WaitFor("camera", 30s)) && camera->value("state", "") != "left") {}
  result += camera ? " left" : " never left";
  zirn.Signal(SIGINT);
  const int status = zirn.Wait(60s);
  result += "\nfiles:";
  for (const std::string& file : Tree(place.Out())) result += " " + file;
  return {status, result, zirn.Err()};
}

// Lists the card for the page and stops on SIGTERM.
Outcome Serve(bool stuck) {
  RunPlace place(stuck);
  StreamedZirn zirn(
      MakeRun({"--simulate=" + place.Card(), "--json", "serve", "--no-open", "-o", place.Out()},
              place.Env()));
  std::string result;
  std::smatch m;
  std::optional<json> serving = zirn.WaitFor("serving", 30s);
  const std::string url = serving ? serving->value("url", "") : "";
  if (std::regex_match(url, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))"))) {
    const int port = std::stoi(m[1]);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    // The address's token becomes the cookie at the first visit.
    auto visit = client.Get("/?token=" + m[2].str());
    const std::string setCookie = visit ? visit->get_header_value("Set-Cookie") : "";
    const httplib::Headers cookie = {{"Cookie", setCookie.substr(0, setCookie.find(';'))}};
    json pictures;
    for (int i = 0; i < 1500; ++i) {
      auto res = client.Get("/api/pictures", cookie);
      if (res && res->status == 200) pictures = json::parse(res->body, nullptr, false);
      if (pictures.is_object() && pictures.value("generation", 0u) > 0) break;
      std::this_thread::sleep_for(20ms);
    }
    // What the thumbnails fetched ahead have found so far depends on the moment.
    if (pictures.is_object() && pictures.contains("pictures"))
      for (json tile : pictures["pictures"]) {
        for (const char* found : {"width", "height", "orientation"}) tile.erase(found);
        result += tile.dump() + "\n";
      }
  } else {
    result = "not serving";
  }
  zirn.Signal(SIGTERM);
  return {zirn.Wait(60s), result, zirn.Err()};
}

struct Command {
  const char* what;
  Outcome (*run)(bool stuck);
  int status;         // what the usual run ends with
  const char* shows;  // and something its result holds
};

class StuckLog : public ::testing::TestWithParam<Command> {};

TEST_P(StuckLog, GivesWhatAWritableLogGives) {
  const Command& c = GetParam();
  const Outcome usual = c.run(false);
  const Outcome stuck = c.run(true);
  ASSERT_EQ(usual.status, c.status) << usual.err;
  ASSERT_NE(usual.result.find(c.shows), std::string::npos) << usual.result;
  EXPECT_EQ(stuck.status, usual.status) << stuck.err;
  EXPECT_EQ(stuck.result, usual.result);
  EXPECT_EQ(Occurrences(usual.err, kStuckWords), 0u) << usual.err;
  EXPECT_LE(Occurrences(stuck.err, kStuckWords), 1u) << stuck.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StuckLog,
    ::testing::Values(Command{"list", [](bool stuck) { return List(stuck, ""); }, 0,
                              "IMG_0299.JPG"},
                      Command{"list without the extensions",
                              [](bool stuck) { return List(stuck, ZIRN_CANON_WITHOUT_EXTENSIONS); },
                              0, "IMG_0299.JPG"},
                      Command{"get", [](bool stuck) { return Get(stuck, ""); }, 0, "IMG_0013.JPG"},
                      Command{"get of a camera pulled out",
                              [](bool stuck) { return Get(stuck, "unplug-after-bytes=300000"); },
                              69, "IMG_0001.JPG"},
                      Command{"watch", Watch, 0, "} left"},
                      Command{"serve", Serve, 0, "IMG_0013.JPG"}),
    NameByWhat());

// The run that fills the FIFO's page says so, once, and still lists it all.
TEST(StuckLogWords, AListingThatFillsTheLogSaysSoOnce) {
  const Outcome stuck = List(true, "");
  ASSERT_EQ(stuck.status, 0) << stuck.err;
  EXPECT_EQ(Occurrences(stuck.err, kStuckWords), 1u) << stuck.err;
  EXPECT_EQ(Occurrences(stuck.result, "IMG_0"), 300u);
}

// The camera pulled out mid-download ends the run as a camera gone, every time.
TEST(StuckLogWords, AGetOfACameraPulledOutEndsWithNoCamera) {
  for (bool stuck : {false, true}) {
    const Outcome pulled = Get(stuck, "unplug-after-bytes=300000");
    EXPECT_EQ(pulled.status, 69) << pulled.err;
    EXPECT_NE(pulled.err.find("the camera went away"), std::string::npos) << pulled.err;
  }
}

}  // namespace
}  // namespace zirn::test

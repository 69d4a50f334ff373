// `zirn get` stopped at random moments, over and over, into one destination
// with one download history: SIGKILL, SIGTERM, SIGHUP, Ctrl-C once and twice,
// and the camera pulled out (ZIRN_SIM_PLUG), each on a paced card, with and
// without --new and --delete-after (the camera really deleting). Three rounds,
// then a clean run. After every run: no partial file under a picture's name,
// and nothing deleted on the camera without a whole copy on disk. At the end:
// no staging folder, every picture of the card whole on disk, and each in the
// history exactly once.
//
// Runs per round: ZIRN_SOAK_RUNS (default 4; the full soak is
// `ZIRN_SOAK_RUNS=100 ctest --preset default -R Soak --output-on-failure`),
// the random moments from ZIRN_SOAK_SEED (default a fixed one; the seed is printed).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"

namespace zirn::test {
namespace {

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

enum class Stop { kKill, kTerm, kHup, kCtrlCOnce, kCtrlCTwice, kPull };
constexpr Stop kStops[] = {Stop::kKill,      Stop::kTerm,       Stop::kHup,
                           Stop::kCtrlCOnce, Stop::kCtrlCTwice, Stop::kPull};
const char* Describe(Stop stop) {
  switch (stop) {
    case Stop::kKill:
      return "SIGKILL";
    case Stop::kTerm:
      return "SIGTERM";
    case Stop::kHup:
      return "SIGHUP";
    case Stop::kCtrlCOnce:
      return "Ctrl-C";
    case Stop::kCtrlCTwice:
      return "Ctrl-C twice";
    case Stop::kPull:
      return "camera pulled";
  }
  return "?";
}

class Soak : public ZirnCli {
 protected:
  // Runs zirn, stops it after delay as stop says; its status, or -1 when it
  // did not end within a minute (it is killed then).
  int RunStopped(const std::vector<std::string>& args, Stop stop, std::chrono::milliseconds delay,
                 std::chrono::milliseconds second, std::string* err) {
    const std::map<std::string, std::string> env = {
        {"ZIRN_SIM_PACED", "1"}, {"ZIRN_SIM_DELETE", "1"}, {"ZIRN_SIM_PLUG", plug_}};
    ZirnProcess zirn(Invocation(args, env));
    std::atomic<bool> ended{false}, hung{false};
    std::thread stopper([&] {
      const auto start = std::chrono::steady_clock::now();
      auto wait = [&](std::chrono::milliseconds span) {
        while (!ended && std::chrono::steady_clock::now() - start < span)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
      };
      wait(delay);
      if (!ended) {
        switch (stop) {
          case Stop::kKill:
            zirn.Signal(SIGKILL);
            break;
          case Stop::kTerm:
            zirn.Signal(SIGTERM);
            break;
          case Stop::kHup:
            zirn.Signal(SIGHUP);
            break;
          case Stop::kCtrlCOnce:
            zirn.Signal(SIGINT);
            break;
          case Stop::kCtrlCTwice:
            zirn.Signal(SIGINT);
            wait(delay + second);
            if (!ended) zirn.Signal(SIGINT);
            break;
          case Stop::kPull:
            unlink(plug_.c_str());
            break;
        }
      }
      wait(std::chrono::minutes(1));
      if (!ended) {
        hung = true;
        zirn.Signal(SIGKILL);
      }
    });
    ZirnResult r = zirn.Wait();
    ended = true;
    stopper.join();
    *err = r.err;
    return hung ? -1 : r.status;
  }

  // Every file under out is a whole picture of the card; those deleted on the
  // camera are among them. Counts the files.
  void ExpectSound(const std::string& out, size_t* files) {
    *files = 0;
    for (const std::string& entry : Tree(out)) {
      if (entry.ends_with("/") || entry.find(".zirn-staging-") != std::string::npos) continue;
      auto found = pristine_.find(entry);
      ASSERT_NE(found, pristine_.end()) << "not a picture of the card: " << entry;
      ASSERT_EQ(ReadFile(out + "/" + entry), found->second) << "partial: " << entry;
      ++*files;
    }
    std::set<std::string> onCard;
    for (const sim::CardFile& f : CardFiles(card_)) onCard.insert(NameOf(f));
    for (const auto& [name, bytes] : pristine_) {
      if (onCard.count(name) != 0) continue;
      ASSERT_TRUE(Exists(out + "/" + name)) << name << " was deleted on the camera without a copy";
    }
  }

  // The camera takes more pictures: a few new ones on the card, each a copy
  // of one of its JPEGs with some bytes more (so of its own size).
  void TakePictures(int count, std::mt19937& random) {
    const std::string& folder = pristineFolder_;
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "IMG_%04d.JPG", 2000 + taken_++);
      const std::string bytes = firstJpeg_ + std::string(20000 + random() % 150000, '\0');
      WriteFile(folder + "/" + name, bytes);
      pristine_[name] = bytes;
    }
  }
  // What a get still has to fetch, in bytes.
  uint64_t Remaining(const std::string& out) {
    uint64_t bytes = 0;
    for (const sim::CardFile& f : CardFiles(card_))
      if (!Exists(out + "/" + NameOf(f))) bytes += f.size;
    return bytes;
  }

  std::string card_, plug_, pristineFolder_, firstJpeg_;
  int taken_ = 0;
  std::map<std::string, std::string> pristine_;  // name -> bytes, as the card held them
};

TEST_F(Soak, StoppedRunsLeaveNoDebrisAndForgetNoPicture) {
  card_ = DemoCardFolder();
  plug_ = Path("plug");
  for (const sim::CardFile& f : CardFiles(card_)) {
    pristine_[NameOf(f)] = ReadFile(f.hostPath);
    if (firstJpeg_.empty() && NameOf(f).ends_with(".JPG")) {
      firstJpeg_ = pristine_[NameOf(f)];
      pristineFolder_ = f.hostPath.substr(0, f.hostPath.rfind('/'));
    }
  }
  ASSERT_FALSE(firstJpeg_.empty());
  const std::string out = Path("out");
  const int runs = EnvNumber("ZIRN_SOAK_RUNS", 4);
  const unsigned seed = static_cast<unsigned>(EnvNumber("ZIRN_SOAK_SEED", 20021224));
  std::mt19937 random(seed);
  std::map<std::string, int> outcomes;  // "stop -> status" and how often
  int run = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < runs; ++i, ++run) {
      // Every stop in turn, and the options in turn under them.
      const Stop stop = kStops[run % 6];
      const int options = (run / 6 + round) % 4;
      std::vector<std::string> args = {"--simulate=" + card_, "get", "-o", out};
      if (options & 1) args.push_back("--new");
      if (options & 2) args.push_back("--delete-after");
      TakePictures(3, random);
      // A moment anywhere in the run: its start, its downloads (paced at
      // 1216 bytes a ms) and its end.
      const uint64_t span = 300 + Remaining(out) / 1216;
      const auto delay = std::chrono::milliseconds(random() % span);
      const auto second = std::chrono::milliseconds(random() % 40);
      WriteFile(plug_, "");
      std::string err;
      const int status = RunStopped(args, stop, delay, second, &err);
      SCOPED_TRACE("round " + std::to_string(round) + " run " + std::to_string(i) + ": " +
                   Describe(stop) + " after " + std::to_string(delay.count()) + " ms" +
                   (options & 1 ? ", --new" : "") + (options & 2 ? ", --delete-after" : "") +
                   ", exit " + std::to_string(status) + "\n" + err);
      ASSERT_NE(status, -1) << "zirn hung";
      ++outcomes[std::string(Describe(stop)) + " -> " + std::to_string(status)];
      size_t files = 0;
      ExpectSound(out, &files);
      if (HasFatalFailure()) return;
    }
  }
  WriteFile(plug_, "");
  ZirnResult clean = Zirn({"--simulate=" + card_, "get", "-o", out});
  EXPECT_EQ(clean.status, 0) << clean.err;
  size_t files = 0;
  ExpectSound(out, &files);
  EXPECT_EQ(files, pristine_.size()) << "the clean run did not complete the card";
  EXPECT_EQ(Staging(out), std::vector<std::string>{}) << "a staging folder was left";

  ZirnResult history = Zirn({"--json", "history"});
  ASSERT_EQ(history.status, 0) << history.err;
  const nlohmann::json document = nlohmann::json::parse(history.out, nullptr, false);
  std::map<std::string, int> rows;
  for (const nlohmann::json& row : document.value("downloads", nlohmann::json::array()))
    ++rows[row.value("name", "")];
  for (const auto& [name, bytes] : pristine_)
    EXPECT_EQ(rows[name], 1) << name << " is not in the history exactly once";
  EXPECT_EQ(rows.size(), pristine_.size());

  std::printf("soak: seed %u, 3 rounds of %d runs, then a clean run; outcomes:\n", seed, runs);
  for (const auto& [what, count] : outcomes) std::printf("  %-22s %d\n", what.c_str(), count);
}

}  // namespace
}  // namespace zirn::test

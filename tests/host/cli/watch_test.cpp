// `zirn watch` end to end: the built zirn on the simulated bus, its camera
// plugged in and pulled out through the ZIRN_SIM_PLUG file while it runs, and
// pictures added to the card between plugs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "tests/host/zirn_process.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = home_.Root();
    card_ = dir_ / "card";
    ASSERT_TRUE(zirn::sim::WriteDemoCard(card_.string()));
    plug_ = dir_ / "plugged";
    // The command --exec runs: it notes its arguments, one line a run.
    script_ = dir_ / "seen.sh";
    std::ofstream(script_) << "#!/bin/sh\necho \"$1 $2\" >> '" << (dir_ / "seen.txt").string()
                           << "'\n";
    fs::permissions(script_, fs::perms::owner_all);
    env_ = home_.Env();
    env_["ZIRN_SIM_PLUG"] = plug_.string();
  }

  // zirn --json watch on the card, with these options.
  zirn::test::ZirnRun WatchRun(const std::vector<std::string>& options) const {
    std::vector<std::string> args = {"--simulate=" + card_.string(), "--json", "watch"};
    args.insert(args.end(), options.begin(), options.end());
    return zirn::test::MakeRun(args, env_);
  }

  void Plug() { std::ofstream(plug_) << "in\n"; }
  void Unplug() { fs::remove(plug_); }

  // One plug: the summary of the import it brought, and the paths placed.
  json Import(zirn::test::StreamedZirn& zirn, std::vector<std::string>* placed) {
    Plug();
    std::vector<json> events;
    std::optional<json> summary = zirn.WaitFor("summary", 60s, &events);
    EXPECT_TRUE(summary.has_value()) << zirn.Err();
    for (const json& event : events) {
      if (event.value("event", "") == "placed") placed->push_back(event.value("path", ""));
    }
    return summary.value_or(json::object());
  }

  void Leave(zirn::test::StreamedZirn& zirn) {
    Unplug();
    std::optional<json> left;
    while ((left = zirn.WaitFor("camera", 30s)) && left->value("state", "") != "left") {}
    EXPECT_TRUE(left.has_value()) << zirn.Err();
  }

  // The first two plugs: the whole card, then the one picture added to it
  // while the camera was out. The second import's summary in *second; the
  // camera is still in.
  void ImportCardThenOneMore(zirn::test::StreamedZirn& zirn, size_t pictures,
                             std::vector<std::string>* placed, json* second) {
    json first = Import(zirn, placed);
    EXPECT_EQ(first.value("placed", -1), static_cast<int>(pictures)) << first;
    Leave(zirn);
    ASSERT_TRUE(zirn::test::AddPicture(card_.string(), "IMG_9001.JPG", 10));
    *second = Import(zirn, placed);
    EXPECT_EQ(second->value("placed", -1), 1) << *second;
  }

  // Ctrl-C while it waits for a camera: it ends at once and cleanly.
  static void CtrlC(zirn::test::StreamedZirn& zirn) {
    zirn.Signal(SIGINT);
    EXPECT_EQ(zirn.Wait(10s), 0) << zirn.Err();
  }

  zirn::test::ZirnHome home_;
  fs::path dir_, card_, plug_, script_;
  std::map<std::string, std::string> env_;
};

// At every plug-in {seq} goes on after the numbers the folder holds: the
// first import from --seq-start, the next ones after it, never a "~2".
TEST_F(WatchTest, SeqGoesOnAtEveryPlugIn) {
  const size_t pictures = zirn::test::CardPictures(card_.string());
  ASSERT_GT(pictures, 0u);
  const fs::path out = dir_ / "pictures";
  zirn::test::StreamedZirn zirn(
      WatchRun({"-o", out.string(), "--name", "trip-{seq:3}", "--seq-start", "5"}));
  std::vector<std::string> placed;
  json second;
  ASSERT_NO_FATAL_FAILURE(ImportCardThenOneMore(zirn, pictures, &placed, &second));
  Leave(zirn);
  CtrlC(zirn);
  ASSERT_EQ(placed.size(), pictures + 1);
  EXPECT_EQ(fs::path(placed.front()).stem().string(), "trip-005");
  // A THM or memo shares its picture's number: the first import's highest
  // is that of its last picture.
  int highest = 0;
  for (size_t i = 0; i + 1 < placed.size(); ++i)
    highest = std::max(highest, std::stoi(fs::path(placed[i]).stem().string().substr(5)));
  char next[32];
  std::snprintf(next, sizeof next, "trip-%03d", highest + 1);
  EXPECT_EQ(fs::path(placed.back()).stem().string(), next);
  for (const std::string& path : placed) EXPECT_EQ(path.find('~'), std::string::npos) << path;
}

TEST_F(WatchTest, ThreePlugsFetchEachPictureOnceAndExecSeesEveryFile) {
  const size_t pictures = zirn::test::CardPictures(card_.string());
  ASSERT_GT(pictures, 0u);
  const fs::path out = dir_ / "pictures";
  zirn::test::StreamedZirn zirn(
      WatchRun({"-o", out.string(), "--exec", script_.string() + " tag"}));
  std::vector<std::string> placed;

  json second;
  ASSERT_NO_FATAL_FAILURE(ImportCardThenOneMore(zirn, pictures, &placed, &second));
  EXPECT_EQ(second.value("skipped", -1), static_cast<int>(pictures)) << second;
  Leave(zirn);

  ASSERT_TRUE(zirn::test::AddPicture(card_.string(), "IMG_9002.JPG", 20));
  ASSERT_TRUE(zirn::test::AddPicture(card_.string(), "IMG_9003.JPG", 30));
  json third = Import(zirn, &placed);
  EXPECT_EQ(third.value("placed", -1), 2) << third;

  // The last import's --exec runs end before zirn waits for the camera to leave.
  Leave(zirn);

  CtrlC(zirn);

  const std::set<std::string> unique(placed.begin(), placed.end());
  EXPECT_EQ(placed.size(), pictures + 3);
  EXPECT_EQ(unique.size(), placed.size());
  std::set<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    EXPECT_TRUE(entry.is_regular_file()) << "left behind: " << entry.path();
    onDisk.insert(entry.path().string());
  }
  EXPECT_EQ(onDisk, unique);

  std::ifstream seenFile(dir_ / "seen.txt");
  std::vector<std::string> seen;
  for (std::string line; std::getline(seenFile, line);) seen.push_back(line);
  std::vector<std::string> expected;
  for (const std::string& path : placed) expected.push_back("tag " + path);
  EXPECT_EQ(seen, expected);
}

// Another picture already under a picture's name (another camera's, a reset
// counter's): the first plug imports it beside as NAME~2.EXT, the next one
// knows it.
TEST_F(WatchTest, APictureWhoseNameIsTakenIsImportedBesideOnce) {
  const size_t pictures = zirn::test::CardPictures(card_.string());
  const fs::path out = dir_ / "pictures";
  fs::create_directories(out);
  std::ofstream(out / "IMG_0001.JPG") << "another camera's picture";
  zirn::test::StreamedZirn zirn(WatchRun({"-o", out.string()}));
  std::vector<std::string> placed;
  json first = Import(zirn, &placed);
  EXPECT_EQ(first.value("placed", -1), static_cast<int>(pictures)) << first;
  EXPECT_EQ(first.value("renamed", -1), 1) << first;
  EXPECT_EQ(std::count(placed.begin(), placed.end(), (out / "IMG_0001~2.JPG").string()), 1);
  Leave(zirn);

  json second = Import(zirn, &placed);
  EXPECT_EQ(second.value("placed", -1), 0) << second;
  EXPECT_EQ(second.value("skipped", -1), static_cast<int>(pictures)) << second;
  Leave(zirn);
  CtrlC(zirn);
  std::ifstream earlier(out / "IMG_0001.JPG");
  std::string text((std::istreambuf_iterator<char>(earlier)), {});
  EXPECT_EQ(text, "another camera's picture");
}

// Ctrl-C during an import finishes the file under way and ends the watch
// with 130, leaving no partial file.
TEST_F(WatchTest, CtrlCDuringAnImportStopsAfterTheFile) {
  const fs::path out = dir_ / "pictures";
  // Paced at USB 1.1 speed, with a large picture that takes a second or more:
  // the Ctrl-C comes while the import is under way.
  ASSERT_TRUE(zirn::test::AddPicture(card_.string(), "IMG_9999.JPG", 2 * 1024 * 1024));
  env_["ZIRN_SIM_PACED"] = "1";
  zirn::test::StreamedZirn zirn(WatchRun({"-o", out.string()}));
  Plug();
  ASSERT_TRUE(zirn.WaitFor("placed", 60s).has_value()) << zirn.Err();
  zirn.Signal(SIGINT);
  std::vector<json> events;
  std::optional<json> summary = zirn.WaitFor("summary", 30s, &events);
  ASSERT_TRUE(summary.has_value()) << zirn.Err();
  EXPECT_TRUE(summary->value("interrupted", false)) << *summary;
  EXPECT_EQ(zirn.Wait(10s), 130) << zirn.Err();
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(out)) {
    EXPECT_TRUE(entry.is_regular_file()) << "left behind: " << entry.path();
    ++files;
  }
  EXPECT_EQ(static_cast<int>(files),
            1 + static_cast<int>(std::count_if(events.begin(), events.end(), [](const json& e) {
              return e.value("event", "") == "placed";
            })));
}

// --exec is split as a shell would split it (quotes, a backslash), without a
// shell, and {} puts the path inside a word; the destination comes from the
// settings file when -o is not given.
TEST_F(WatchTest, ExecWordsAreQuotedAsInAShellAndTheSettingsGiveTheDestination) {
  const fs::path out = dir_ / "from-settings";
  fs::create_directories(dir_ / "config/zirn");
  std::ofstream(dir_ / "config/zirn/config.toml") << "destination = \"" << out.string() << "\"\n";
  const fs::path args = dir_ / "args.sh";
  std::ofstream(args) << "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>' \"$a\"; done >> '"
                      << (dir_ / "args.txt").string() << "'\necho >> '"
                      << (dir_ / "args.txt").string() << "'\n";
  fs::permissions(args, fs::perms::owner_all);
  zirn::test::StreamedZirn zirn(WatchRun(
      {"2", "--exec", "'" + args.string() + "' 'new picture' --file={} \"a \\\"b\\\"\" c\\ d ''"}));
  std::vector<std::string> placed;
  json summary = Import(zirn, &placed);
  EXPECT_EQ(summary.value("placed", -1), 1) << summary;
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(fs::path(placed[0]).parent_path(), out);
  Leave(zirn);
  CtrlC(zirn);
  EXPECT_EQ(zirn::test::ReadFile((dir_ / "args.txt").string()),
            "<new picture><--file=" + placed[0] + "><a \"b\"><c d><>\n");
}

// A command a shell would be needed for, or one with an open quote, is refused
// before anything is fetched; so is one whose program is not there to run.
TEST_F(WatchTest, ExecThatNeedsAShellIsRefused) {
  for (const std::string exec :
       {"notify-send done && rm {}", "echo 'open", "echo $HOME", "echo \\", "echo a\nrm {}",
        "echo '#' {}", "echo \"$X\"", "zirn-no-such-program {}", "./no/such/program {}",
        "/etc/passwd {}"}) {
    zirn::test::ZirnResult r = zirn::test::RunZirn(zirn::test::MakeRun(
        {"--simulate=" + card_.string(), "watch", "-o", (dir_ / "x").string(), "--exec", exec},
        env_));
    EXPECT_EQ(r.status, 64) << exec << ": " << r.err;
    EXPECT_NE(r.err.find("zirn: --exec"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x")) << exec;
  }
}

}  // namespace

// A dry run of the watch: each plug shows what would come, and nothing is
// written, recorded or run.
TEST_F(WatchTest, DryRunShowsEachImportAndWritesNothing) {
  const size_t pictures = zirn::test::CardPictures(card_.string());
  const fs::path out = dir_ / "pictures";
  zirn::test::StreamedZirn zirn(
      WatchRun({"-n", "-o", out.string(), "--exec", script_.string() + " tag"}));
  for (int plug = 0; plug < 2; ++plug) {
    Plug();
    std::vector<json> events;
    std::optional<json> summary = zirn.WaitFor("summary", 60s, &events);
    ASSERT_TRUE(summary.has_value()) << zirn.Err();
    EXPECT_EQ(summary->value("dry_run", false), true);
    EXPECT_EQ(summary->value("placed", -1), static_cast<int>(pictures))
        << "each time: none recorded";
    const auto would = std::count_if(events.begin(), events.end(), [](const json& e) {
      return e.value("event", "") == "would_place";
    });
    EXPECT_EQ(static_cast<size_t>(would), pictures);
    Leave(zirn);
  }
  CtrlC(zirn);
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(dir_ / "seen.txt")) << "--exec ran";
  EXPECT_FALSE(fs::exists(dir_ / "state/zirn/history.sqlite3"));
}

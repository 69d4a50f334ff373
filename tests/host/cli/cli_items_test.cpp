// A picture is one item, end to end: a RAW file or a movie with its THM, a
// JPEG with its sound memo. Chosen, named, numbered, known again by its bytes
// and deleted as one.
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <signal.h>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"
#include "tests/host/json_events.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

using json = nlohmann::json;

time_t MTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

// Listing order: 1 CRW_0014.CRW, 2 CRW_0014.THM, 3 IMG_0005.JPG,
// 4 IMG_0005.WAV, 5 MVI_0010.AVI, 6 MVI_0010.THM, 7 101CANON/IMG_0005.JPG.
// The memo was recorded 20 s after its picture was taken.
class Items : public ZirnCli {
 protected:
  void SetUp() override {
    card_ = Path("card");
    Put("100CANON/CRW_0014.CRW", DemoBytes("CRW_0014.CRW"), 1041507000);
    Put("100CANON/CRW_0014.THM", DemoBytes("CRW_0014.THM"), 1041507000);
    Put("100CANON/IMG_0005.JPG", DemoBytes("IMG_0001.JPG"), 1024142400);
    Put("100CANON/IMG_0005.WAV", DemoBytes("IMG_0005.WAV"), 1024142420);
    Put("100CANON/MVI_0010.AVI", DemoBytes("MVI_0010.AVI"), 1029939720);
    Put("100CANON/MVI_0010.THM", DemoBytes("MVI_0010.THM"), 1029939720);
    Put("101CANON/IMG_0005.JPG", DemoBytes("IMG_0002.JPG"), 1024142500);
  }
  void Put(const std::string& path, const std::string& bytes, time_t when) {
    PutOnCard(card_, path, bytes, when);
  }
  ZirnResult Get(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), {"--simulate=" + card_, "get"});
    return Zirn(args, env);
  }
  std::vector<std::string> OnCard() {
    std::vector<std::string> names;
    for (const sim::CardFile& f : CardFiles(card_)) names.push_back(ShownOf(f));
    return names;
  }
  std::string History() const { return home_.Root() + "/state/zirn/history.sqlite3"; }

  std::string card_;
};

struct ChoiceCase {
  const char* what;
  std::vector<std::string> args;
  std::vector<std::string> files;  // on disk afterwards
};

class ItemChoice : public Items, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ItemChoice, TakesThePictureWithItsFollowers) {
  const ChoiceCase& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"-o", Path("out")});
  ZirnResult r = Get(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(Path("out")), c.files) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Items, ItemChoice,
    ::testing::Values(
        ChoiceCase{"a raw by its index", {"1"}, {"CRW_0014.CRW", "CRW_0014.THM"}},
        ChoiceCase{"a jpeg by its folder and name",
                   {"100CANON/IMG_0005.JPG"},
                   {"IMG_0005.JPG", "IMG_0005.WAV"}},
        ChoiceCase{"a movie by a pattern", {"MVI_*.AVI"}, {"MVI_0010.AVI", "MVI_0010.THM"}},
        ChoiceCase{"a sidecar picked alone", {"2"}, {"CRW_0014.THM"}},
        ChoiceCase{"a memo picked alone", {"IMG_0005.WAV"}, {"IMG_0005.WAV"}},
        ChoiceCase{"the jpeg of the other folder has no memo", {"7"}, {"IMG_0005.JPG"}},
        ChoiceCase{"kinds raw and movie",
                   {"--kinds", "raw,movie"},
                   {"CRW_0014.CRW", "CRW_0014.THM", "MVI_0010.AVI", "MVI_0010.THM"}},
        ChoiceCase{"kinds sidecar alone", {"--kinds", "sidecar"}, {"CRW_0014.THM", "MVI_0010.THM"}},
        ChoiceCase{"kinds jpeg of one folder",
                   {"--kinds", "jpeg", "100CANON/*"},
                   {"IMG_0005.JPG", "IMG_0005.WAV"}}),
    NameByWhat());

TEST_F(Items, TheSettingsKindsTakeTheItem) {
  std::filesystem::create_directories(Path("config/zirn"));
  WriteFile(Path("config/zirn/config.toml"), "kinds = [\"jpeg\", \"movie\"]\n");
  ZirnResult r = Get({"-o", Path("out")}, {{"XDG_CONFIG_HOME", Path("config")}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(Path("out")),
            (std::vector<std::string>{"IMG_0005.JPG", "IMG_0005.WAV", "IMG_0005~2.JPG",
                                      "MVI_0010.AVI", "MVI_0010.THM"}));
}

// The memo was recorded 20 s after the picture: by its own date it would get
// a name of its own.
TEST_F(Items, AMemoTakesItsPicturesNameFromTheTemplate) {
  ZirnResult r = Get({"3", "-o", Path("out"), "--name", "%Y%m%d-%H%M%S"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> files = Tree(Path("out"));
  ASSERT_EQ(files.size(), 2u) << r.err;
  EXPECT_EQ(files[0].substr(0, files[0].rfind('.')), files[1].substr(0, files[1].rfind('.')));
  EXPECT_TRUE(files[0].ends_with(".JPG")) << files[0];
  EXPECT_TRUE(files[1].ends_with(".WAV")) << files[1];
}

// Another file holds the memo's name: the picture moves to a name under
// which both are free, rather than leaving its memo apart.
TEST_F(Items, APictureMovesWhereItsMemoFitsToo) {
  WriteFile(Path("out") + "/IMG_0005.WAV", "another camera's memo");
  ZirnResult r = Get({"3", "-o", Path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(Path("out")),
            (std::vector<std::string>{"IMG_0005.WAV", "IMG_0005~2.JPG", "IMG_0005~2.WAV"}));
  EXPECT_EQ(ReadFile(Path("out") + "/IMG_0005.WAV"), "another camera's memo");
  EXPECT_EQ(ReadFile(Path("out") + "/IMG_0005~2.WAV"), DemoBytes("IMG_0005.WAV"));
  EXPECT_NE(r.err.find("the IMG_0005.WAV there is another file"), std::string::npos) << r.err;
}

TEST_F(Items, SeqGoesOnFromTheFolderAndFollowersShareTheNumber) {
  const std::string out = Path("out");
  ZirnResult first = Get({"1-4", "-o", out, "--name", "trip-{seq:3}"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Tree(out), (std::vector<std::string>{"trip-001.CRW", "trip-001.THM", "trip-002.JPG",
                                                 "trip-002.WAV"}));
  ZirnResult second = Get({"5-7", "-o", out, "--name", "trip-{seq:3}"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(Tree(out), (std::vector<std::string>{"trip-001.CRW", "trip-001.THM", "trip-002.JPG",
                                                 "trip-002.WAV", "trip-003.AVI", "trip-003.THM",
                                                 "trip-004.JPG"}));
  // The same pictures again: the history knows their copies there, under
  // the names the template gave them; no number is taken.
  ZirnResult again = Get({"-o", out, "--name", "trip-{seq:3}"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Tree(out).size(), 7u) << again.err;
  EXPECT_NE(again.err.find("0 downloaded"), std::string::npos) << again.err;

  ZirnResult started =
      Get({"3", "-o", Path("elsewhere"), "--name", "trip-{seq:3}", "--seq-start", "40"});
  ASSERT_EQ(started.status, 0) << started.err;
  EXPECT_EQ(Tree(Path("elsewhere")), (std::vector<std::string>{"trip-040.JPG", "trip-040.WAV"}));
}

TEST_F(Items, SeqCountsTheVariantsAndOtherTemplatesNot) {
  const std::string out = Path("out");
  WriteFile(out + "/trip-007~2.JPG", "an earlier picture, renamed on a clash");
  WriteFile(out + "/trip-009.txt.bak", "not a name the template makes");
  WriteFile(out + "/walk-012.JPG", "another template's picture");
  ZirnResult r = Get({"7", "-o", out, "--name", "trip-{seq:3}"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Exists(out + "/trip-008.JPG")) << r.err;
}

struct SameCase {
  const char* what;
  bool keepHistory;                 // the history's SHA-256 decides, else the staged download
  std::vector<std::string> second;  // the second run's options
  bool timeCorrected;
};

class SameBytes : public Items, public ::testing::WithParamInterface<SameCase> {};

// A picture whose copy's time changed is the same picture: skipped, never
// saved again as ~2; with --time-shift its time is set to the corrected one.
TEST_P(SameBytes, AreTheSamePicture) {
  const SameCase& c = GetParam();
  const std::string out = Path("out");
  ASSERT_EQ(Get({"-o", out}).status, 0);
  const std::vector<std::string> before = Tree(out);
  const time_t taken = MTime(out + "/IMG_0005.JPG");
  SetTime(out + "/IMG_0005.JPG", taken + 3600 * 24 * 3);
  SetTime(out + "/CRW_0014.THM", taken - 50000);
  if (!c.keepHistory) std::filesystem::remove(History());
  std::vector<std::string> args = c.second;
  args.insert(args.end(), {"-o", out});
  ZirnResult r = Get(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(out), before) << r.err;
  EXPECT_NE(r.err.find("0 downloaded"), std::string::npos) << r.err;
  if (c.timeCorrected) {
    EXPECT_EQ(MTime(out + "/IMG_0005.JPG"), taken - 3600);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Items, SameBytes,
    ::testing::Values(
        SameCase{"touched, with the history", true, {}, false},
        SameCase{"touched, without the history", false, {}, false},
        SameCase{"time shifted, with the history", true, {"--time-shift", "-1:00"}, true},
        SameCase{"time shifted, without the history", false, {"--time-shift", "-1:00"}, true}),
    NameByWhat());

// A dry run downloads nothing to compare: it says that the bytes decide.
TEST_F(Items, ADryRunSaysWhatTheBytesWillDecide) {
  const std::string out = Path("out");
  ASSERT_EQ(Get({"3", "-o", out}).status, 0);
  std::filesystem::remove(History());
  SetTime(out + "/IMG_0005.JPG", MTime(out + "/IMG_0005.JPG") + 600);
  const auto before = Tree(out);
  ZirnResult r = Get({"3", "-o", out, "-n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("compared by its bytes with the IMG_0005.JPG there first"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Tree(out), before);
}

TEST_F(Items, OtherBytesOfTheSameSizeAreAnotherFile) {
  const std::string out = Path("out");
  std::string bytes = DemoBytes("IMG_0001.JPG");
  bytes[bytes.size() / 2] ^= 0x5a;
  WriteFile(out + "/IMG_0005.JPG", bytes);
  ZirnResult r = Get({"100CANON/IMG_0005.JPG", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out + "/IMG_0005.JPG"), bytes);
  EXPECT_EQ(ReadFile(out + "/IMG_0005~2.JPG"), DemoBytes("IMG_0001.JPG"));
  EXPECT_EQ(ReadFile(out + "/IMG_0005~2.WAV"), DemoBytes("IMG_0005.WAV"));
}

TEST_F(Items, DeleteTakesThePictureWithItsThm) {
  ZirnResult raw =
      Zirn({"--simulate=" + card_, "delete", "1", "--yes"}, {{"ZIRN_SIM_DELETE", "1"}});
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(OnCard(), (std::vector<std::string>{"100CANON/IMG_0005.JPG", "100CANON/IMG_0005.WAV",
                                                "100CANON/MVI_0010.AVI", "100CANON/MVI_0010.THM",
                                                "101CANON/IMG_0005.JPG"}));
  // A THM picked alone goes alone.
  ZirnResult thm =
      Zirn({"--simulate=" + card_, "delete", "MVI_0010.THM", "--yes"}, {{"ZIRN_SIM_DELETE", "1"}});
  ASSERT_EQ(thm.status, 0) << thm.err;
  EXPECT_EQ(OnCard().size(), 4u);
  EXPECT_TRUE(Exists(card_ + "/DCIM/100CANON/MVI_0010.AVI"));
}

TEST_F(Items, DeleteSaysWhatWasNeverDownloaded) {
  ASSERT_EQ(Get({"3", "-o", Path("out")}).status, 0);
  // 3 and 4 were downloaded (the picture and its memo); 1 and 2 were not.
  ZirnResult r = Zirn({"--simulate=" + card_, "delete", "-n", "1", "100CANON/IMG_0005.JPG"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("100CANON/CRW_0014.THM  would be deleted"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 files ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 of them were never downloaded: they will be lost"), std::string::npos)
      << r.err;
  ZirnResult asked =
      Zirn({"--simulate=" + card_, "delete", "7"}, {{"ZIRN_SIM_DELETE", "1"}}, true, "n\n");
  EXPECT_EQ(asked.status, 0) << asked.out;
  EXPECT_NE(asked.out.find("Delete 1 picture on the camera (101CANON/IMG_0005.JPG)? it was never "
                           "downloaded: it will be lost."),
            std::string::npos)
      << asked.out;
  EXPECT_EQ(OnCard().size(), 7u);
}

// "Move to computer" on a card whose pictures are all on disk already.
TEST_F(Items, DeleteAfterDeletesWhatIsSafelyOnDiskAlready) {
  const std::string out = Path("out");
  ASSERT_EQ(Get({"-o", out}).status, 0);
  ZirnResult r = Get({"--json", "-o", out, "--delete-after"}, {{"ZIRN_SIM_DELETE", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(OnCard().empty());
  const json summary = EventsNamed(r.out, "summary").at(0);
  EXPECT_EQ(summary["placed"], 0);
  EXPECT_EQ(summary["deleted"], 7);
  EXPECT_EQ(summary["deleted_already_there"], 7);
  EXPECT_EQ(summary["verified"], 7);
}

TEST_F(Items, DeleteAfterKeepsWhatDoesNotReadBackAsThePicture) {
  const std::string out = Path("out");
  ASSERT_EQ(Get({"3", "-o", out}).status, 0);
  // The copy keeps its size and time but not its bytes.
  const time_t when = MTime(out + "/IMG_0005.JPG");
  std::string bytes = ReadFile(out + "/IMG_0005.JPG");
  bytes[100] ^= 0x01;
  WriteFile(out + "/IMG_0005.JPG", bytes);
  SetTime(out + "/IMG_0005.JPG", when);
  ZirnResult r = Get({"3", "-o", out, "--delete-after"}, {{"ZIRN_SIM_DELETE", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("kept on the camera"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 deleted on the camera (1 was on disk already)"), std::string::npos)
      << r.err;
  const std::vector<std::string> left = OnCard();
  EXPECT_NE(std::find(left.begin(), left.end(), "100CANON/IMG_0005.JPG"), left.end());
  EXPECT_EQ(std::find(left.begin(), left.end(), "100CANON/IMG_0005.WAV"), left.end());
}

TEST_F(Items, NewDeleteAfterDeletesWhatWasDownloadedBefore) {
  ASSERT_EQ(Get({"1-4", "-o", Path("first")}).status, 0);
  ZirnResult r = Get({"--new", "-o", Path("second"), "--delete-after"}, {{"ZIRN_SIM_DELETE", "1"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("3 downloaded"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 downloaded before"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("7 deleted on the camera (4 were on disk already)"), std::string::npos)
      << r.err;
  EXPECT_TRUE(OnCard().empty());
}

TEST_F(Items, VerifySaysWhatWasReadBack) {
  const std::string out = Path("out");
  ASSERT_EQ(Get({"-o", out}).status, 0);
  ZirnResult skipped = Get({"-o", out, "--verify"});
  ASSERT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.err.find("each copy verified"), std::string::npos) << skipped.err;
  EXPECT_NE(skipped.err.find("no copy read back"), std::string::npos) << skipped.err;
  std::filesystem::remove(out + "/MVI_0010.AVI");
  ZirnResult some = Get({"-o", out, "--verify"});
  ASSERT_EQ(some.status, 0) << some.err;
  EXPECT_NE(some.err.find("1 of 7 copies read back and verified on disk"), std::string::npos)
      << some.err;
  ZirnResult all = Get({"-o", Path("other"), "--verify"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_NE(all.err.find("each copy verified on disk"), std::string::npos) << all.err;
}

TEST_F(Items, TheReportGoesToAFileOnStandardOutput) {
  ZirnResult r = Get({"-o", Path("out")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("100CANON/IMG_0005.JPG  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("101CANON/IMG_0005.JPG  "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("7 downloaded ("), std::string::npos) << r.out;
  ZirnResult quiet = Zirn({"--simulate=" + card_, "--quiet", "get", "-o", Path("quiet")});
  EXPECT_EQ(quiet.status, 0);
  EXPECT_TRUE(quiet.out.empty()) << quiet.out;
}

}  // namespace
}  // namespace zirn::test

namespace zirn::test {
namespace {

// Waits (bounded, generously) until the folder tree holds a staging file.
bool WaitForStagedFile(const std::string& folder) {
  for (int i = 0; i < 10000; ++i) {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      if (it->path().parent_path().filename().string().rfind(".zirn-staging-", 0) == 0 &&
          it->is_regular_file(ignored))
        return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// On a terminal with bars: the first Ctrl-C's notice goes on a cleared line
// (nothing of the bars is left beside it, even on a narrow terminal), and the
// bars of the file under way are drawn again under it and go on to its end.
TEST_F(ZirnCli, TheStopNoticeGoesAboveTheBarsAndTheLastFileKeepsItsProgress) {
  const std::string card = Path("card");
  std::filesystem::create_directories(card + "/DCIM/100CANON");
  // 3 MB at the camera's pace (about 1.2 MB/s): seconds under way.
  std::string movie(3 << 20, '\0');
  for (size_t i = 0; i < movie.size(); ++i) movie[i] = static_cast<char>(i * 7 + i / 4096);
  WriteFile(card + "/DCIM/100CANON/MVI_0001.AVI", movie);
  const std::string out = Path("out");
  ZirnRun run =
      Invocation({"--simulate=" + card, "get", "-o", out}, {{"ZIRN_SIM_PACED", "1"}}, true);
  run.columns = 40;
  ZirnProcess zirn(run);
  ASSERT_TRUE(WaitForStagedFile(out));
  zirn.Signal(SIGINT);
  ZirnResult r = zirn.Wait();
  EXPECT_EQ(r.status, 130) << r.out;
  const size_t notice = r.out.find("zirn: stopping after this file");
  ASSERT_NE(notice, std::string::npos) << r.out;
  // The notice starts on a line cleared to the end of the screen.
  EXPECT_EQ(r.out.rfind("\r\x1b[J", notice), notice - 4) << r.out;
  // The bars come back under it, and the file reaches its end.
  const std::string after = r.out.substr(notice);
  EXPECT_NE(after.find("MVI_0001.AVI"), std::string::npos) << after;
  EXPECT_NE(after.find("100%"), std::string::npos) << after;
  EXPECT_EQ(ReadFile(out + "/MVI_0001.AVI"), movie);
}

}  // namespace
}  // namespace zirn::test

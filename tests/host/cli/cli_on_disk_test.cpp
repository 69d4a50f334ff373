// What zirn leaves on disk, end to end on the simulated camera: file times in
// a zone with summer time, a name already taken by another picture (or by
// something that is no file), a run without HOME, the history's mode, and
// failures that must not pass for success.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"
#include "tests/host/json_events.h"
#include "tests/support/case_name.h"
#include "tests/support/occurrences.h"
#include "tests/support/utc.h"

namespace zirn::test {
namespace {

using OnDisk = ZirnCli;

time_t MTime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

size_t Lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The camera's clock shows Berlin's time, summer time included: the file time
// is that moment, and --folders files it under the day the clock showed.
TEST_F(OnDisk, BerlinFileTimesInSummerWinterAndTheRepeatedHour) {
  const auto demo = CardFiles(DemoCardFolder());
  const std::string dcim = Path("berlin/DCIM/100CANON");
  // The demo's first picture (its EXIF says 2002-05-04 09:12:30), and three
  // movies whose clock readings come from their files' times (the simulated
  // camera reads them in the zone it runs in).
  WriteFile(dcim + "/IMG_0001.JPG", ReadFile(demo[0].hostPath));
  struct Movie {
    const char* name;
    time_t utc;  // the moment; Berlin's clock reading in the comment
  };
  const Movie movies[] = {{"MVI_0101.AVI", Utc(2002, 7, 14, 21, 30)},   // 23:30 summer
                          {"MVI_0102.AVI", Utc(2002, 1, 10, 22, 30)},   // 23:30 winter
                          {"MVI_0103.AVI", Utc(2002, 10, 27, 0, 30)}};  // 02:30, the first time
  for (const Movie& m : movies) {
    WriteFile(dcim + "/" + m.name, std::string(2000, 'm'));
    SetTime(dcim + "/" + m.name, m.utc);
  }
  const std::map<std::string, std::string> berlin = {{"TZ", "Europe/Berlin"}};
  const std::string out = Path("out");
  ZirnResult r =
      Zirn({"--simulate=" + Path("berlin"), "get", "-o", out, "--folders", "%Y-%m-%d"}, berlin);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(MTime(out + "/2002-05-04/IMG_0001.JPG"), Utc(2002, 5, 4, 7, 12) + 30);
  EXPECT_EQ(MTime(out + "/2002-07-14/MVI_0101.AVI"), Utc(2002, 7, 14, 21, 30));
  EXPECT_EQ(MTime(out + "/2002-01-10/MVI_0102.AVI"), Utc(2002, 1, 10, 22, 30));
  // 02:30 came twice that night: either reading, never another day.
  const time_t repeated = MTime(out + "/2002-10-27/MVI_0103.AVI");
  EXPECT_TRUE(repeated == Utc(2002, 10, 27, 0, 30) || repeated == Utc(2002, 10, 27, 1, 30))
      << repeated;

  // Once there, each is the same picture: nothing fetched, nothing renamed.
  ZirnResult again =
      Zirn({"--simulate=" + Path("berlin"), "get", "-o", out, "--folders", "%Y-%m-%d"}, berlin);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("0 downloaded"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("4 skipped"), std::string::npos) << again.err;
  EXPECT_EQ(Tree(out).size(), 8u) << "four folders, four files";
}

// Two cameras, or a file counter that was reset: both made IMG_0001.JPG.
TEST_F(OnDisk, TwoCardsWithTheSameNameKeepBothPictures) {
  const std::string cardA = DemoCardFolder();
  const auto files = CardFiles(cardA);
  const std::string cardB = Path("cardB"), cardC = Path("cardC");
  WriteFile(cardB + "/DCIM/100CANON/IMG_0001.JPG", ReadFile(files[1].hostPath));
  WriteFile(cardC + "/DCIM/100CANON/IMG_0001.JPG", ReadFile(files[2].hostPath));
  const std::string out = Path("out");
  ASSERT_EQ(Zirn({"--simulate=" + cardA, "get", "IMG_0001.JPG", "-o", out}).status, 0);

  ZirnResult r = Zirn({"--simulate=" + cardB, "get", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(out + "/IMG_0001.JPG"), ReadFile(files[0].hostPath)) << "the earlier one";
  EXPECT_EQ(ReadFile(out + "/IMG_0001~2.JPG"), ReadFile(files[1].hostPath));
  EXPECT_NE(r.err.find("saved as IMG_0001~2.JPG"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 downloaded"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("--overwrite"), std::string::npos) << "it would destroy the other picture";

  // The same pictures again: skipped where each one is.
  for (const std::string& card : {cardB, cardA}) {
    ZirnResult again = Zirn({"--simulate=" + card, "--json", "get", "IMG_0001.JPG", "-o", out});
    EXPECT_EQ(again.status, 0) << again.err;
    const auto events = ParseJsonLines(again.out);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["event"], "skipped") << again.out;
  }
  // get --new takes the same way: a third picture of the name comes as ~3.
  ZirnResult third = Zirn({"--simulate=" + cardC, "--json", "get", "--new", "-o", out});
  EXPECT_EQ(third.status, 0) << third.err;
  const auto events = ParseJsonLines(third.out);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "placed");
  EXPECT_EQ(events.front()["path"], out + "/IMG_0001~3.JPG");
  EXPECT_EQ(events.back()["renamed"], 1) << third.out;
  EXPECT_EQ(Tree(out),
            (std::vector<std::string>{"IMG_0001.JPG", "IMG_0001~2.JPG", "IMG_0001~3.JPG"}));
}

// A RAW picture whose name holds another file goes to ~2, and its THM with it.
TEST_F(OnDisk, ASidecarFollowsItsMainFileToTheFreeName) {
  const std::string out = Path("out");
  WriteFile(out + "/CRW_0014.CRW", "another camera's raw picture");
  ZirnResult r = Zirn({"--simulate", "get", "CRW_0014.*", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(out),
            (std::vector<std::string>{"CRW_0014.CRW", "CRW_0014~2.CRW", "CRW_0014~2.THM"}));
  EXPECT_EQ(ReadFile(out + "/CRW_0014.CRW"), "another camera's raw picture");
  ZirnResult again = Zirn({"--simulate", "get", "CRW_0014.*", "-o", out});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("2 skipped"), std::string::npos) << again.err;
  EXPECT_EQ(Tree(out).size(), 3u);
}

struct InTheWay {
  const char* what;
  // Puts something under path; the picture's size and file time are given.
  void (*make)(const std::string& path, size_t size, time_t when);
  bool samePicture;
};

class UnderTheName : public OnDisk, public ::testing::WithParamInterface<InTheWay> {};

// Whatever is under the picture's name is found before the download starts:
// the picture is this one when the file has its size and its clock reading
// as time; anything else stays as it is and the picture goes to NAME~2.
TEST_P(UnderTheName, IsSkippedWhenTheSamePictureElseLeftAloneBeside) {
  const std::string card = DemoCardFolder();
  const auto picture = CardFiles(card)[0];
  const std::string out = Path("out");
  const std::string path = out + "/IMG_0001.JPG";
  std::filesystem::create_directories(out);
  GetParam().make(path, picture.size, CameraTime(picture));
  struct stat before {};
  ASSERT_EQ(lstat(path.c_str(), &before), 0);

  ZirnResult r = Zirn({"--simulate=" + card, "--json", "get", "1", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  const auto events = ParseJsonLines(r.out);
  ASSERT_EQ(events.size(), 2u) << r.out;
  struct stat after {};
  ASSERT_EQ(lstat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  if (GetParam().samePicture) {
    EXPECT_EQ(events[0]["event"], "skipped") << r.out;
    EXPECT_FALSE(Exists(out + "/IMG_0001~2.JPG"));
  } else {
    EXPECT_EQ(events[0]["event"], "placed") << r.out;
    EXPECT_EQ(events[0]["path"], out + "/IMG_0001~2.JPG");
    EXPECT_NE(events[0]["detail"].get<std::string>().find("IMG_0001.JPG there is another file"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(ReadFile(out + "/IMG_0001~2.JPG"), ReadFile(picture.hostPath));
    EXPECT_EQ(MTime(out + "/IMG_0001~2.JPG"), CameraTime(picture));
  }
  EXPECT_FALSE(Exists(Path("nowhere"))) << "a link was followed";
  EXPECT_TRUE(Staging(out).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnderTheName,
    ::testing::Values(
        InTheWay{"the same picture",
                 [](const std::string& p, size_t size, time_t when) {
                   WriteFile(p, std::string(size, 'x'));
                   ZirnCli::SetTime(p, when);
                 },
                 true},
        InTheWay{"same size another time",
                 [](const std::string& p, size_t size, time_t when) {
                   WriteFile(p, std::string(size, 'x'));
                   ZirnCli::SetTime(p, when + 3600);
                 },
                 false},
        InTheWay{"another size the same time",
                 [](const std::string& p, size_t size, time_t when) {
                   WriteFile(p, "another picture");
                   ZirnCli::SetTime(p, when);
                 },
                 false},
        InTheWay{"dangling symbolic link",
                 [](const std::string& p, size_t, time_t) {
                   const std::string nowhere =
                       std::filesystem::path(p).parent_path().parent_path().string() + "/nowhere";
                   ASSERT_EQ(symlink(nowhere.c_str(), p.c_str()), 0);
                 },
                 false},
        InTheWay{"folder",
                 [](const std::string& p, size_t, time_t) { std::filesystem::create_directory(p); },
                 false},
        InTheWay{
            "named pipe",
            [](const std::string& p, size_t, time_t) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); },
            false}),
    NameByWhat{});

// --overwrite keeps its meaning: a file that is another picture is replaced
// (the same picture never is).
TEST_F(OnDisk, OverwriteReplacesAnotherPictureOnly) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  const auto [same, other] = TakeFirstTwoNames(files, out);
  ZirnResult r = Zirn({"--simulate=" + card, "get", "1-2", "-o", out, "--overwrite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(same), std::string(files[0].size, 'x'));
  EXPECT_EQ(ReadFile(other), ReadFile(files[1].hostPath));
  EXPECT_EQ(Tree(out).size(), 2u);
}

// cron, a bare service: no HOME and no XDG variable.
TEST_F(OnDisk, NoHomeIsAClearErrorBeforeTheCameraAndDashOStillWorks) {
  const std::string cwd = Path("cwd");
  std::filesystem::create_directories(cwd);
  const bool rootLogBefore = Exists("/.local/state/zirn");
  auto bare = [&](std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    ZirnRun run = Invocation(std::move(args), std::move(env));
    run.unset = {"HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME"};
    run.cwd = cwd;
    return RunZirn(run);
  };
  // No camera is on this bus: a run that looked for one would end with 69.
  for (const auto& args : {std::vector<std::string>{"get"},
                           std::vector<std::string>{"get", "--new", "-o", "pictures"}}) {
    ZirnResult r = bare(args, {{"ZIRN_USB_VENDORS", "ffff"}});
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_EQ(Lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("HOME"), std::string::npos) << r.err;
  }
  EXPECT_TRUE(Tree(cwd).empty());

  ZirnResult r = bare({"--simulate", "get", "-o", "pictures"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Tree(cwd + "/pictures").size(), CardFiles(DemoCardFolder()).size());
  EXPECT_EQ(Occurrences(r.err, "warning:"), 1u) << r.err;
  EXPECT_NE(r.err.find("no download history and no log"), std::string::npos) << r.err;
  EXPECT_EQ(Tree(cwd).size(), Tree(cwd + "/pictures").size() + 1) << "only the pictures";
  if (!rootLogBefore) {
    EXPECT_FALSE(Exists("/.local/state/zirn")) << "a log at the root";
  }
}

// The history names every picture's path: the user's alone, as the log.
TEST_F(OnDisk, HistoryIsForTheUserAloneAnOlderOneToo) {
  const std::string history = Path("state/zirn/history.sqlite3");
  auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(stat(history.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  ASSERT_EQ(Zirn({"--simulate", "get", "1", "-o", Path("out")}).status, 0);
  EXPECT_EQ(mode(), 0600u);
  ASSERT_EQ(chmod(history.c_str(), 0644), 0);
  ASSERT_EQ(Zirn({"--simulate", "get", "2", "-o", Path("out")}).status, 0);
  EXPECT_EQ(mode(), 0600u);
  for (const char* journal : {"-wal", "-shm"}) {
    struct stat st {};
    if (stat((history + journal).c_str(), &st) == 0) {
      EXPECT_EQ(st.st_mode & 077, 0u) << journal;
    }
  }
}

struct Failure {
  const char* what;
  std::vector<std::string> args;           // "@" stands for the test's folder
  std::map<std::string, std::string> env;  // "@" likewise
  int status;
  const char* says;
};

class FailsClearly : public OnDisk, public ::testing::WithParamInterface<Failure> {};

// Each of these once ended with 0: now one line that says what, and its code.
TEST_P(FailsClearly, WithOneLineAndItsCode) {
  WriteFile(Path("a-file"), "not a folder");
  auto fill = [&](std::string text) {
    if (size_t at = text.find('@'); at != std::string::npos) text.replace(at, 1, home_.Root());
    return text;
  };
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) args.push_back(fill(a));
  std::map<std::string, std::string> env;
  for (const auto& [k, v] : GetParam().env) env[k] = fill(v);
  ZirnResult r = Zirn(args, env);
  EXPECT_EQ(r.status, GetParam().status) << r.err;
  EXPECT_EQ(Lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, FailsClearly,
                         ::testing::Values(Failure{"capture in a missing folder",
                                                   {"--simulate", "--capture", "@/no/such/usb.pcap",
                                                    "list"},
                                                   {},
                                                   73,
                                                   "cannot write the USB capture file"},
                                           Failure{"capture is a folder",
                                                   {"--simulate", "--capture", "@", "list"},
                                                   {},
                                                   73,
                                                   "Is a directory"},
                                           Failure{"capture variable names a folder",
                                                   {"--simulate", "list"},
                                                   {{"ZIRN_USB_CAPTURE", "@"}},
                                                   73,
                                                   "(ZIRN_USB_CAPTURE)"},
                                           Failure{"simulated card that is not there",
                                                   {"--simulate=@/no-card", "list"},
                                                   {},
                                                   66,
                                                   "(--simulate) cannot be read"},
                                           Failure{"simulated card that is a file",
                                                   {"--simulate=@/a-file", "get", "-o", "@/out"},
                                                   {},
                                                   66,
                                                   "is not a folder"},
                                           Failure{"card variable names a file",
                                                   {"--simulate", "list"},
                                                   {{"ZIRN_SIM_CARD", "@/a-file"}},
                                                   66,
                                                   "(ZIRN_SIM_CARD) is not a folder"}),
                         NameByWhat{});

struct FullOutput {
  const char* what;
  std::vector<std::string> args;
};

class OutputLost : public OnDisk, public ::testing::WithParamInterface<FullOutput> {};

TEST_P(OutputLost, OnAFullStandardOutputIsAnIoError) {
  // One picture in the history, so that `history` has something to write.
  ASSERT_EQ(Zirn({"--simulate", "get", "1", "-o", Path("out")}).status, 0);
  std::vector<std::string> args = GetParam().args;
  for (std::string& a : args)
    if (a == "@out") a = Path("out2");
  ZirnRun run = Invocation(args);
  ASSERT_EQ(RunZirn(run).status, 0);
  run.stdoutFile = "/dev/full";
  ZirnResult r = RunZirn(run);
  EXPECT_EQ(r.status, 74) << r.err;
  EXPECT_NE(r.err.find("cannot write to standard output: No space left on device"),
            std::string::npos)
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, OutputLost,
    ::testing::Values(FullOutput{"list", {"--simulate", "list"}},
                      FullOutput{"list as json", {"--simulate", "--json", "list"}},
                      FullOutput{"history", {"history"}},
                      FullOutput{"get events",
                                 {"--simulate", "--json", "get", "2-3", "-o", "@out"}}),
    NameByWhat{});

}  // namespace
}  // namespace zirn::test

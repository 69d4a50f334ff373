// What zirn does when things go wrong: a camera that fails mid-download,
// Ctrl-C, no camera, a bad plug-in, a destination that cannot be written, a
// full disk, and a card whose names are hostile.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "sim/card.h"
#include "tests/host/cli_fixture.h"
#include "tests/support/occurrences.h"
#include "tests/support/samples.h"

namespace zirn::test {
namespace {

using Care = ZirnCli;

// Every file under out equals the card file of the same name: nothing partial.
void ExpectOnlyWholeFiles(const std::string& out, const std::vector<sim::CardFile>& files,
                          size_t* count) {
  *count = 0;
  for (const std::string& rel : Tree(out)) {
    ASSERT_EQ(rel.find(".zirn-staging-"), std::string::npos) << rel;
    bool found = false;
    for (const auto& f : files) {
      if (ZirnCli::NameOf(f) != rel) continue;
      found = true;
      EXPECT_EQ(ReadFile(out + "/" + rel), ReadFile(f.hostPath)) << rel << " is partial";
    }
    EXPECT_TRUE(found) << rel;
    ++*count;
  }
}

TEST_F(Care, CameraPulledMidDownloadLeavesNoPartialFileAndDeletesNothing) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  ZirnResult r = Zirn({"--simulate=" + card, "get", "-o", out, "--delete-after"},
                      {{"ZIRN_SIM_FAULTS", "unplug-after-bytes=100000"}, {"ZIRN_SIM_DELETE", "1"}});
  // The run stops there, as after no camera: it does not try every picture left.
  EXPECT_EQ(r.status, 69) << r.err;
  size_t placed = 0;
  ExpectOnlyWholeFiles(out, files, &placed);
  EXPECT_GT(placed, 0u);
  EXPECT_LT(placed, files.size());
  EXPECT_NE(r.err.find("the camera went away"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("not downloaded: " + ShownOf(files[placed])), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not downloaded: " + ShownOf(files.back())), std::string::npos) << r.err;
  // The pictures after it are named as not tried.
  const size_t untried = r.err.find("not tried (");
  ASSERT_NE(untried, std::string::npos) << r.err;
  EXPECT_NE(r.err.find(NameOf(files.back()), untried), std::string::npos) << r.err;
  EXPECT_EQ(CardFiles(card).size(), files.size()) << "something was deleted on the camera";
}

TEST_F(Care, DeleteAfterRemovesWhatIsSafelyOnDisk) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  // The second is there already (skipped, not placed in this run, but its
  // copy reads back as the camera's bytes); the third's name holds another
  // picture (it is placed beside it, as ~2).
  const std::string there = out + "/" + NameOf(files[1]);
  WriteFile(there, ReadFile(files[1].hostPath));
  SetTime(there, CameraTime(files[1]));
  WriteFile(out + "/" + NameOf(files[2]), "a different picture");
  ZirnResult r = Zirn({"--simulate=" + card, "get", "1-3", "-o", out, "--delete-after"},
                      {{"ZIRN_SIM_DELETE", "1"}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> left;
  for (const auto& f : CardFiles(card)) left.push_back(NameOf(f));
  EXPECT_EQ(std::count(left.begin(), left.end(), NameOf(files[0])), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), NameOf(files[1])), 0);
  EXPECT_EQ(std::count(left.begin(), left.end(), NameOf(files[2])), 0);
  EXPECT_EQ(left.size(), files.size() - 3);
  EXPECT_NE(r.err.find("3 deleted on the camera (1 was on disk already)"), std::string::npos)
      << r.err;
  EXPECT_EQ(ReadFile(out + "/" + NameOf(files[2])), "a different picture");
}

// A card of real, camera-size pictures, for downloads that take a while when paced.
std::string SampleCard(const std::string& folder, int copies) {
  const char* names[] = {"canon_g2_IMG_0311.jpg", "canon_s70_IMG_4204.jpg",
                         "pentax_istdl_IMGP6666.jpg"};
  for (int i = 0; i < copies; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.JPG", i + 1);
    std::filesystem::create_directories(folder + "/DCIM/100CANON");
    std::filesystem::copy_file(SamplesDir() + "/" + names[i % 3],
                               folder + "/DCIM/100CANON/" + name);
  }
  return folder;
}

// Waits until a staging file under out holds some bytes.
bool WaitForStagedBytes(const std::string& out) {
  for (int i = 0; i < 5000; ++i) {
    std::error_code ignored;
    for (auto it = std::filesystem::recursive_directory_iterator(out, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->path().string().find(".zirn-staging-") != std::string::npos &&
          it->is_regular_file(ignored) && it->file_size(ignored) > 4096)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

struct StopCase {
  const char* label;
  int signal;
  int times;  // 1: finish the file under way; 2: stop at once
};

class Interrupt : public Care, public ::testing::WithParamInterface<StopCase> {};

// Ctrl-C, SIGTERM (kill, a service manager) and SIGHUP (the terminal closed)
// alike: once finishes the file and ends with 128 + the signal's number,
// twice stops at once; nothing partial and no staging folder either way, and
// nothing deleted on the camera.
TEST_P(Interrupt, StopsWithNothingPartialLeft) {
  ZIRN_REQUIRE_SAMPLES();
  const StopCase& stop = GetParam();
  const std::string card = SampleCard(Path("card"), 4);
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  ZirnProcess zirn(Invocation({"--simulate=" + card, "get", "-o", out, "--delete-after"},
                              {{"ZIRN_SIM_PACED", "1"}, {"ZIRN_SIM_DELETE", "1"}}));
  ASSERT_TRUE(WaitForStagedBytes(out));
  zirn.Signal(stop.signal);
  if (stop.times == 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    zirn.Signal(stop.signal);
  }
  ZirnResult r = zirn.Wait();
  EXPECT_EQ(r.status, 128 + stop.signal) << r.err;
  size_t placed = 0;
  ExpectOnlyWholeFiles(out, files, &placed);
  // Once: the file under way is finished; twice: it is dropped at once.
  EXPECT_EQ(placed, stop.times == 1 ? 1u : 0u);
  if (stop.times == 1) {
    EXPECT_NE(r.err.find("stopping after this file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  } else {
    EXPECT_NE(r.err.find("stopped at once; the file under way was not kept"), std::string::npos)
        << r.err;
  }
  EXPECT_EQ(CardFiles(card).size(), files.size()) << "an interrupted run deleted on the camera";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupt,
    ::testing::Values(StopCase{"ctrl_c_once", SIGINT, 1}, StopCase{"ctrl_c_twice", SIGINT, 2},
                      StopCase{"sigterm_once", SIGTERM, 1}, StopCase{"sigterm_twice", SIGTERM, 2},
                      StopCase{"sighup_once", SIGHUP, 1}, StopCase{"sighup_twice", SIGHUP, 2}),
    [](const ::testing::TestParamInfo<StopCase>& case_info) {
      return std::string(case_info.param.label);
    });

// Staging folders that runs which are gone left (SIGKILL, a power cut) are
// removed by the next run into the folder, with the partial files in them;
// one that a live run holds is left alone.
TEST_F(Care, StagingFoldersOfRunsThatAreGoneAreRemoved) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string out = Path("out");
  WriteFile(out + "/.zirn-staging-dead01/" + NameOf(files[0]), "the first 4 KiB of a picture");
  std::filesystem::create_directories(out + "/.zirn-staging-dead02");
  std::filesystem::create_directories(out + "/.zirn-staging-alive");
  const int held = open((out + "/.zirn-staging-alive").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ZirnResult r = Zirn({"--simulate=" + card, "get", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Staging(out), std::vector<std::string>{".zirn-staging-alive/"});
  close(held);
  // Once its run is gone, that one goes too; the pictures already there are kept.
  r = Zirn({"--simulate=" + card, "get", "-o", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Staging(out), std::vector<std::string>{});
  size_t placed = 0;
  ExpectOnlyWholeFiles(out, files, &placed);
  EXPECT_EQ(placed, files.size());
}

// Waits until a file whose name ends in suffix appears in folder.
bool WaitForFileEnding(const std::string& folder, const std::string& suffix) {
  for (int i = 0; i < 5000; ++i) {
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(folder, ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
      const std::string name = it->path().filename().string();
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST_F(Care, CtrlCDuringThumbsStopsWithOnlyWholePngs) {
  ZIRN_REQUIRE_SAMPLES();
  const std::string card = SampleCard(Path("card"), 30);
  const std::string out = Path("thumbs");
  ZirnProcess zirn(
      Invocation({"--simulate=" + card, "thumbs", "-o", out}, {{"ZIRN_SIM_PACED", "1"}}));
  ASSERT_TRUE(WaitForFileEnding(out, ".png"));
  zirn.Signal(SIGINT);
  ZirnResult r = zirn.Wait();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  size_t pngs = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".part"), std::string::npos) << "a partial PNG was left: " << name;
    EXPECT_NE(name, "contact-sheet.png") << "an interrupted run wrote the contact sheet";
    ++pngs;
  }
  EXPECT_GE(pngs, 1u);
  EXPECT_LT(pngs, 30u) << "the run did not stop";
}

// Each of these waits the whole time a camera is given to come: two tests,
// so that the waits can run side by side.
TEST_F(Care, NoCameraSaysWhatToCheck) {
  ZirnResult r = Zirn({"list"}, {{"ZIRN_USB_VENDORS", "ffff"}});
  EXPECT_EQ(r.status, 69) << r.err;
  EXPECT_NE(r.err.find("no camera found"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("udev rule"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the desktop's camera service"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Waiting for the camera"), std::string::npos) << "not off a terminal";
}

TEST_F(Care, NoCameraOnATerminalSaysAtOnceThatItWaits) {
  // On a terminal it says at once that it waits, and clears the line after.
  ZirnResult shown = Zirn({"list"}, {{"ZIRN_USB_VENDORS", "ffff"}}, true);
  EXPECT_EQ(shown.status, 69) << shown.out;
  const size_t waiting = shown.out.find("Waiting for the camera...");
  ASSERT_NE(waiting, std::string::npos) << shown.out;
  EXPECT_LT(waiting, shown.out.find("no camera found")) << shown.out;
  EXPECT_NE(shown.out.find("\r\x1b[K", waiting), std::string::npos) << shown.out;
}

struct PluginCase {
  const char* label;
  std::string path;
  const char* says;
};

class BadPlugin : public Care, public ::testing::WithParamInterface<PluginCase> {};

TEST_P(BadPlugin, IsAClearError) {
  ZirnResult r = Zirn({"--simulate", "--plugin", GetParam().path, "list"});
  EXPECT_EQ(r.status, 69);
  EXPECT_NE(r.err.find(GetParam().says), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Loading, BadPlugin,
    ::testing::Values(PluginCase{"missing_file", "/nonexistent/ZIRN_Canon.so", "cannot load"},
                      PluginCase{"other_revision", ZIRN_FAKE_REVISION3, "revision 3"},
                      PluginCase{"missing_entry_point", ZIRN_FAKE_NO_DELETE, "deletePicture"}),
    [](const ::testing::TestParamInfo<PluginCase>& case_info) {
      return std::string(case_info.param.label);
    });

TEST_F(Care, UnwritableDestinationIsCantCreate) {
  WriteFile(Path("a-file"), "x");
  ZirnResult r = Zirn({"--simulate", "get", "-o", Path("a-file/out")});
  EXPECT_EQ(r.status, 73) << r.err;
  EXPECT_NE(r.err.find("cannot make the folder"), std::string::npos) << r.err;
}

TEST_F(Care, FullDiskIsAnIoErrorWithNothingPartial) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  const std::string small = Path("small");
  std::filesystem::create_directories(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=96k") != 0)
    GTEST_SKIP() << "needs root and a tmpfs mount";
  // Past the check of the room before the start: the disk fills up on the way.
  ZirnResult r = Zirn({"--simulate=" + card, "get", "-o", small, "--no-space-check"});
  size_t placed = 0;
  ExpectOnlyWholeFiles(small, files, &placed);
  umount(small.c_str());
  EXPECT_EQ(r.status, 74) << r.err;
  EXPECT_GT(placed, 0u);
  EXPECT_LT(placed, files.size());
  // The failure is said once, and the pictures after it are named as not tried.
  EXPECT_EQ(Occurrences(r.err, "No space left"), 1u) << r.err;
  EXPECT_NE(r.err.find("not tried ("), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("last words:\nThe whole log"), std::string::npos) << r.err;
}

// A listing with the names a broken or hostile camera could send. None of
// them is on the simulated camera's card, which answers a download of such a
// path with no data (so the listed size 0 is right), and refuses one whose
// path holds bytes outside printable ASCII.
std::string HostileListing() {
  std::vector<uint8_t> l;
  const uint32_t date = 1000000000;  // 2001-09-09
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "D:", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\DCIM", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\100CANON", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "PIC_0001.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "Pic_0001.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "\x1b]0;owned\x07\x1b[2J.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "\xff\xfe.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "../../ESCAPE.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "A\\B.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0, 0, "NOCLOCK.JPG", &l);
  sim::AppendRecord(sim::kFileRecord, 0xFFFFFFF0u, date, "HUGE.AVI", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, ".\\101CANON", &l);
  sim::AppendRecord(sim::kFileRecord, 0, date, "PIC_0001.JPG", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kTreeRecord, 0, 0, "..", &l);
  sim::AppendRecord(sim::kFileRecord, 0, 0, "", &l);
  return std::string(l.begin(), l.end());
}

TEST_F(Care, HostileNamesStayInsideAreUniqueAndReportedSafely) {
  WriteFile(Path("listing"), HostileListing());
  const std::map<std::string, std::string> env = {{"ZIRN_SIM_LISTING", Path("listing")}};
  ZirnResult list = Zirn({"--simulate", "--json", "list"}, env);
  ASSERT_EQ(list.status, 0) << list.err;
  nlohmann::json doc = nlohmann::json::parse(list.out);
  ASSERT_EQ(doc["pictures"].size(), 9u);
  EXPECT_EQ(doc["pictures"][7]["size"], 0xFFFFFFF0u);  // 32 bits unsigned, not negative
  ZirnResult text = Zirn({"--simulate", "list"}, env);
  EXPECT_NE(text.out.find("4294967280"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_NE(text.out.find("\\x1B]0;owned"), std::string::npos) << text.out;

  const std::string out = Path("dest/out");
  ZirnResult r = Zirn(
      {"--simulate", "get", "PIC*,\x1b*,\xff*,*ESCAPE*,A*,NOCLOCK*", "-o", out, "--verbose"}, env);
  EXPECT_EQ(r.status, 1) << r.err;  // three names cannot be fetched
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << "a raw escape reached the terminal";
  EXPECT_NE(r.err.find("ESCAPE.JPG  FAILED"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\\x1B]0;owned\\x07\\x1B[2J.JPG  FAILED"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\\xFF\\xFE.JPG  FAILED"), std::string::npos) << r.err;
  // Nothing outside the destination; names that differ only in case, or
  // repeat in another folder, do not overwrite each other.
  EXPECT_EQ(Tree(Path("dest")),
            (std::vector<std::string>{"out/", "out/A_B.JPG", "out/NOCLOCK.JPG", "out/PIC_0001.JPG",
                                      "out/PIC_0001~3.JPG", "out/Pic_0001~2.JPG"}));
  EXPECT_NE(r.err.find("saved as Pic_0001~2.JPG"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("saved as A_B.JPG"), std::string::npos) << r.err;
  // A clock that was never set leaves the file's time alone.
  struct stat st;
  ASSERT_EQ(stat((out + "/NOCLOCK.JPG").c_str(), &st), 0);
  EXPECT_GT(st.st_mtime, 1500000000);
  ASSERT_EQ(stat((out + "/PIC_0001.JPG").c_str(), &st), 0);
  EXPECT_LT(st.st_mtime, 1100000000);
}

}  // namespace
}  // namespace zirn::test

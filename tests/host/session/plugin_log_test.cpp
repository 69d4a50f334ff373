// The host's reader of the plug-in's diagnostics, in this process: fd 2 is
// diverted while a test runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/session/plugin_log.h"
#include "tests/support/occurrences.h"

namespace zirn::host {
namespace {

class PluginLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/zirn-log-test-XXXXXX";
    root_ = mkdtemp(folder);
    setenv("XDG_STATE_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_ >= 0) TakeStderrBack();
    unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(root_);
  }
  static void Say(const std::string& text) {
    ASSERT_EQ(write(2, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string LogPath() const { return root_ + "/zirn/zirn.log"; }
  std::string LogText() const {
    std::ifstream in(LogPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The log file made a FIFO, not opened by anyone yet.
  void MakeLogFifo() const {
    std::filesystem::create_directories(root_ + "/zirn");
    ASSERT_EQ(mkfifo(LogPath().c_str(), 0600), 0);
  }
  // Points fd 2 at a file of its own, standing for the user's standard error
  // (where the log's own words and its echo go), until TakeStderrBack.
  void DivertStderr() {
    char told[] = "/tmp/zirn-log-told-XXXXXX";
    told_ = mkstemp(told);
    ASSERT_GE(told_, 0);
    unlink(told);
    saved_ = dup(2);
    ASSERT_GE(saved_, 0);
    dup2(told_, 2);
  }
  // Gives fd 2 back; what was written to it meanwhile.
  std::string TakeStderrBack() {
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::string text;
    char block[4096];
    for (ssize_t n; (n = pread(told_, block, sizeof block, static_cast<off_t>(text.size()))) > 0;)
      text.append(block, static_cast<size_t>(n));
    close(told_);
    told_ = -1;
    return text;
  }
  std::string root_;
  int saved_ = -1;  // fd 2 as it was, while diverted
  int told_ = -1;
};

// Two of the plug-in's messages end without a newline; the host's sync mark
// comes right after them.
TEST_F(PluginLogTest, LinesLeftUnendedDoNotHideTheSyncMark) {
  PluginLog log;
  log.Start("heading", false);
  Say("exif parse failed");
  ASSERT_TRUE(log.Sync());
  Say("Error in delete 2.");
  ASSERT_TRUE(log.Sync());
  Say("after\n");
  // A line longer than the reader takes at once, unended too.
  Say(std::string(5000, 'x'));
  ASSERT_TRUE(log.Sync());
  std::vector<std::string> lines = log.LastLines(4);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "exif parse failed");
  EXPECT_EQ(lines[1], "Error in delete 2.");
  EXPECT_EQ(lines[2], "after");
  EXPECT_EQ(lines[3].find_first_not_of('x'), std::string::npos);
  log.Stop();
  const std::string text = LogText();
  EXPECT_EQ(text.find('\x01'), std::string::npos) << "the sync mark reached the log";
  EXPECT_NE(text.find(" exif parse failed\n"), std::string::npos) << text.substr(0, 300);
  EXPECT_NE(text.find(" Error in delete 2.\n"), std::string::npos) << text.substr(0, 300);
}

// The last lines kept for a failure's report, oldest first, however many
// came before them: fewer than are kept, exactly as many, and many more.
TEST_F(PluginLogTest, LastLinesAreTheNewestInTheirOrder) {
  PluginLog log;
  log.Start("heading", false);
  const auto line = [](int i) { return "zirn_Canon - line " + std::to_string(i); };
  int said = 0;
  for (int total : {3, 50, 51, 137}) {
    std::string text;
    for (; said < total; ++said) text += line(said + 1) + "\n";
    Say(text);
    ASSERT_TRUE(log.Sync());
    for (size_t asked : {size_t{1}, size_t{5}, size_t{50}, size_t{200}}) {
      const size_t kept = std::min<size_t>({asked, static_cast<size_t>(total), 50});
      std::vector<std::string> expected;
      for (int i = total - static_cast<int>(kept); i < total; ++i) expected.push_back(line(i + 1));
      EXPECT_EQ(log.LastLines(asked), expected) << total << " said, " << asked << " asked";
    }
  }
  log.Stop();
}

// A process started during the run (a command of watch --exec, say) keeps a
// copy of fd 2: stopping the log does not wait for it to end.
TEST_F(PluginLogTest, StopDoesNotWaitForAnotherHolderOfThePipe) {
  PluginLog log;
  log.Start("heading", false);
  Say("before the child\n");
  pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  ASSERT_GT(child, 0);
  log.Stop();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_NE(LogText().find(" before the child\n"), std::string::npos);
}

// The answers to the per-picture queries come three for every picture of every
// listing: counted in the log, not written, unless the log echoes them.
TEST_F(PluginLogTest, PerPictureQueriesAreCountedNotLoggedUnlessEchoed) {
  const std::string queries =
      "zirn_Canon - Get name of picture 0 (IMG_0001.JPG)\n"
      "zirn_Canon - Get size of picture 0 (1234)\n"
      "zirn_Canon - Get date of picture 0 (2002-05-04 09:12:30)\n";
  {
    PluginLog log;
    log.Start("heading", false);
    log.Count("Get name of picture");
    Say(queries + "zirn_Canon - getThumbNail for picture 0\n" + queries);
    Say(queries);
    ASSERT_TRUE(log.Sync());
    EXPECT_EQ(log.CountOf("Get name of picture"), 3) << "still counted when asked";
    EXPECT_EQ(log.LastLines(1),
              std::vector<std::string>{"zirn_Canon - Get date of picture 0 (2002-05-04 09:12:30)"});
    log.Stop();
  }
  std::string text = LogText();
  EXPECT_EQ(text.find("Get name of picture"), std::string::npos) << text;
  EXPECT_EQ(text.find("Get date of picture"), std::string::npos) << text;
  EXPECT_NE(text.find(" getThumbNail for picture 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("(9 answers to the per-picture queries"), std::string::npos) << text;

  std::filesystem::remove(LogPath());
  ASSERT_NO_FATAL_FAILURE(DivertStderr());  // the echo goes to the user's standard error
  {
    PluginLog log;
    log.Start("heading", true);
    Say(queries);
    ASSERT_TRUE(log.Sync());
    log.Stop();
  }
  TakeStderrBack();
  text = LogText();
  EXPECT_NE(text.find(" zirn_Canon - Get size of picture 0 (1234)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("answers to the per-picture queries"), std::string::npos) << text;
}

// A log file that takes no writes (here a FIFO nobody reads, one page deep)
// holds up neither the plug-in's writes nor Sync nor Stop, and the user hears
// of it once.
TEST_F(PluginLogTest, ALogFileThatTakesNoWritesHoldsNothingUp) {
  ASSERT_NO_FATAL_FAILURE(MakeLogFifo());
  const int idle = open(LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(idle, 0);
  ASSERT_EQ(fcntl(idle, F_SETPIPE_SZ, 4096), 4096);
  ASSERT_NO_FATAL_FAILURE(DivertStderr());
  {
    PluginLog log;
    log.Start("heading", false);
    log.Count("picture line");
    // Far more than the FIFO and the pipe behind fd 2 hold together.
    const std::string line = "a picture line " + std::string(100, '.') + "\n";
    for (int i = 0; i < 3000; ++i) Say(line);
    EXPECT_TRUE(log.Sync());
    EXPECT_EQ(log.CountOf("picture line"), 3000);
    Say("the last line\n");
    EXPECT_TRUE(log.Sync());
    EXPECT_EQ(log.LastLines(1), std::vector<std::string>{"the last line"});
    log.Stop();
  }
  const std::string text = TakeStderrBack();
  close(idle);
  EXPECT_EQ(test::Occurrences(text, "takes no writes"), 1u) << text;
}

// A log file that is slow for a moment (here a FIFO read only once the burst
// is in) loses nothing of a burst of lines larger than a megabyte, as a card
// of 20,000 files gives in one listing, and nobody is told of a stuck file.
TEST_F(PluginLogTest, ALogFileSlowForAMomentTakesAListingsBurstWhole) {
  ASSERT_NO_FATAL_FAILURE(MakeLogFifo());
  const int late = open(LogPath().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(late, 0);
  ASSERT_NO_FATAL_FAILURE(DivertStderr());
  constexpr int kLines = 20000;
  std::string logged;
  {
    PluginLog log;
    log.Start("heading", false);
    const std::string line =
        "IMG_0001.JPG  D:\\DCIM\\100CANON\\IMG_0001.JPG " + std::string(40, '.') + "\n";
    for (int i = 0; i < kLines; ++i) Say(line);
    Say("the last line\n");
    EXPECT_TRUE(log.Sync());
    // Now the file is read, to its end once the log stops.
    std::thread drain([&] {
      fcntl(late, F_SETFL, fcntl(late, F_GETFL) & ~O_NONBLOCK);
      char block[1 << 16];
      for (ssize_t n; (n = read(late, block, sizeof block)) != 0;)
        if (n > 0)
          logged.append(block, static_cast<size_t>(n));
        else if (errno != EINTR)
          break;
    });
    log.Stop();
    drain.join();
  }
  const std::string words = TakeStderrBack();
  close(late);
  EXPECT_EQ(words.find("takes no writes"), std::string::npos) << words;
  EXPECT_EQ(test::Occurrences(logged, "IMG_0001.JPG  D:"), static_cast<size_t>(kLines));
  EXPECT_NE(logged.find(" the last line\n"), std::string::npos);
  EXPECT_EQ(logged.find("left out"), std::string::npos);
}

// A FIFO with no reader at all is no log file: the run starts without one.
TEST_F(PluginLogTest, AFifoNobodyOpenedIsNoLogFile) {
  ASSERT_NO_FATAL_FAILURE(MakeLogFifo());
  PluginLog log;
  log.Start("heading", false);
  EXPECT_EQ(log.Path(), "");
  Say("a line\n");
  EXPECT_TRUE(log.Sync());
  EXPECT_EQ(log.LastLines(1), std::vector<std::string>{"a line"});
  log.Stop();
}

}  // namespace
}  // namespace zirn::host

// The host's reader of the plug-in's diagnostics, in this process: fd 2 is
// diverted while a test runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/session/plugin_log.h"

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
    unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(root_);
  }
  static void Say(const std::string& text) { ASSERT_EQ(write(2, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  std::string LogText() const {
    std::ifstream in(root_ + "/zirn/zirn.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string root_;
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

}  // namespace
}  // namespace zirn::host

// The settings file through the built zirn (get, config), and what zirn says
// about a command line it cannot take.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

// "%Y" or "%m" of a camera clock reading.
std::string ClockField(uint32_t date, const char* format) {
  // gmtime_r reads the clock value as UTC, so the host's time zone cannot move a picture near
  // midnight into another month or year than the test expects.
  const time_t t = date;
  std::tm fields{};
  gmtime_r(&t, &fields);
  // "%Y" needs four digits and a terminator. A format whose result does not fit makes strftime
  // return 0 and leaves the array unspecified, so a longer format needs a larger buffer.
  char text[16];
  strftime(text, sizeof text, format, &fields);
  return text;
}

// Each test writes the settings file under its own home, or leaves it out to get the defaults, and
// then runs zirn against it.
class Settings : public ZirnCli {
 protected:
  // Opening the stream truncates the file, so a second call replaces the earlier settings. The
  // temporary stream is closed at the end of its statement, so the text is on disk before the next
  // Zirn call.
  void WriteSettings(const std::string& text) {
    // An ofstream does not create missing folders, and create_directories accepts ones that
    // already exist, so repeated calls work.
    std::filesystem::create_directories(Path("config/zirn"));
    std::ofstream(Path("config/zirn/config.toml")) << text;
  }
};

// The file sets the destination and the folders; -o on the command line wins
// over the file's destination, and the file's folders still apply.
TEST_F(Settings, FileGivesDefaultsAndTheCommandLineWins) {
  const std::string card = DemoCardFolder();
  const auto files = CardFiles(card);
  WriteSettings("destination = \"" + Path("from-file") + "\"\nfolders = \"%Y\"\n");
  ZirnResult fromFile = Zirn({"--simulate=" + card, "--quiet", "get", "1"});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  const std::string year = ClockField(files[0].date, "%Y");
  EXPECT_EQ(Tree(Path("from-file")),
            (std::vector<std::string>{year + "/", year + "/" + NameOf(files[0])}));

  // Both options are given here, so the month level can only come from the command line: a picture
  // of May 2024 lands in given/2024/05/, where the file's "%Y" would stop at given/2024/.
  ZirnResult given = Zirn(
      {"--simulate=" + card, "--quiet", "get", "1", "-o", Path("given"), "--folders", "%Y/%m"});
  ASSERT_EQ(given.status, 0) << given.err;
  const std::string month = ClockField(files[0].date, "%m");
  EXPECT_TRUE(Exists(Path("given/" + year + "/" + month + "/" + NameOf(files[0]))))
      << testing::PrintToString(Tree(Path("given")));
  // The two entries are the year folder and the one picture from the first run; a third would mean
  // the second run wrote here too.
  EXPECT_EQ(Tree(Path("from-file")).size(), 2u) << "the file's destination was not used";

  // zirn config shows each value and where it came from.
  ZirnResult shown = Zirn({"--json", "config"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const nlohmann::json doc = nlohmann::json::parse(shown.out);
  EXPECT_EQ(doc["file"], Path("config/zirn/config.toml"));
  EXPECT_EQ(doc["settings"]["destination"]["value"], Path("from-file"));
  EXPECT_EQ(doc["settings"]["destination"]["source"], "file");
  EXPECT_EQ(doc["settings"]["destination"]["line"], 1);
  EXPECT_EQ(doc["settings"]["folders"]["line"], 2);
  EXPECT_EQ(doc["settings"]["verify"]["source"], "default");
  EXPECT_EQ(doc["settings"]["verify"]["value"], false);
  ZirnResult text = Zirn({"config"});
  EXPECT_NE(text.out.find("from " + Path("config/zirn/config.toml") + ":2"), std::string::npos)
      << text.out;
}

// The file's kinds choose what get fetches; --kinds on the command line wins.
TEST_F(Settings, KindsFromTheFileAndTheCommandLineWins) {
  const std::string card = DemoCardFolder();
  WriteSettings("kinds = [\"movie\", \"sound\"]\n");
  ZirnResult fromFile = Zirn({"--simulate=" + card, "--json", "get", "-o", Path("file")});
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  ZirnResult given =
      Zirn({"--simulate=" + card, "--json", "get", "-o", Path("given"), "--kinds", "raw"});
  ASSERT_EQ(given.status, 0) << given.err;
  // Reads the output as one JSON event per line. With exceptions off, a line that is not JSON
  // parses to a discarded value, which is_object() rejects. The multiset keeps duplicates, so a
  // file placed twice fails the comparison.
  auto placedKinds = [](const ZirnResult& r) {
    std::multiset<std::string> kinds;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
      if (event.is_object() && event.value("event", "") == "placed")
        kinds.insert(event.value("kind", ""));
    }
    return kinds;
  };
  // A movie and a RAW file take their THM with them.
  EXPECT_EQ(placedKinds(fromFile), (std::multiset<std::string>{"movie", "sidecar", "sound"}))
      << fromFile.out;
  EXPECT_EQ(placedKinds(given), (std::multiset<std::string>{"raw", "sidecar"})) << given.out;
  // The --kinds of the run before held for that run alone: config still reports the file's two
  // kinds.
  ZirnResult shown = Zirn({"--json", "config"});
  EXPECT_EQ(nlohmann::json::parse(shown.out)["settings"]["kinds"]["value"],
            nlohmann::json::array({"movie", "sound"}));
}

// With no file zirn config shows the defaults: the pictures folder.
TEST_F(Settings, NoFileMeansTheDefaults) {
  ZirnResult shown = Zirn({"--json", "config"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  const nlohmann::json doc = nlohmann::json::parse(shown.out);
  EXPECT_FALSE(doc["found"].get<bool>());
  EXPECT_EQ(doc["settings"]["destination"]["value"], Path("home/Pictures"));
  EXPECT_EQ(doc["settings"]["destination"]["source"], "default");
  EXPECT_TRUE(doc["settings"]["backup"]["value"].is_null());
}

// A bad file stops get, watch and config before any camera work, with the
// file and the line; nothing is written.
TEST_F(Settings, BadFileIsAnErrorWithItsLineAndStopsTheRun) {
  const std::string card = DemoCardFolder();
  for (const std::string& bad :
       {std::string("verify = true\nfoldrs = \"%Y\"\n"), std::string("\nfolders = \"../up\"\n"),
        std::string("verify = yes\n"), std::string("\nname = \"%Y/{stem}\"\n")}) {
    WriteSettings(bad);
    const int line = bad[0] == '\n' || bad.find("foldrs") != std::string::npos ? 2 : 1;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"get", "-o", Path("out")},
          {"watch", "-o", Path("out")},
          {"config"}}) {
      std::vector<std::string> args = {"--simulate=" + card};
      args.insert(args.end(), command.begin(), command.end());
      ZirnResult r = Zirn(args);
      // A bad settings file has its own status, 78, apart from the 64 of a bad command line.
      EXPECT_EQ(r.status, 78) << command[0] << ": " << r.err;
      EXPECT_NE(r.err.find("zirn: " + Path("config/zirn/config.toml") + ":" + std::to_string(line) +
                           ": "),
                std::string::npos)
          << r.err;
      EXPECT_FALSE(Exists(Path("out")));
    }
  }
}

// One bad command line: what names the test case, and says is a piece of text that must occur in
// the error output.
struct UsageCase {
  const char* what;
  std::vector<std::string> args;
  std::string says;
};

class Usage : public ZirnCli, public ::testing::WithParamInterface<UsageCase> {};

// Runs the words exactly as given, with no card folder added. Standard output must stay empty even
// under --json, so the message goes to the error stream alone.
TEST_P(Usage, IsExit64WithAZirnMessage) {
  const UsageCase& c = GetParam();
  std::vector<std::string> args = c.args;
  ZirnResult r = Zirn(args);
  EXPECT_EQ(r.status, 64) << r.err;
  // rfind with position 0 can match only at the very start, so this checks the prefix.
  EXPECT_EQ(r.err.rfind("zirn: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
}

// Where the expected text runs past a line break, it also pins that no "did you mean" follows, as
// for "frobnicate" and watch --new. The "lsit" case shows that a word after a bare --simulate is
// taken as the command, not as the option's value.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, Usage,
    ::testing::Values(
        UsageCase{"a swapped letter",
                  {"--simulate", "lsit"},
                  "no command \"lsit\"; did you mean \"list\"?"},
        UsageCase{"a missing letter", {"hstory"}, "did you mean \"history\"?"},
        UsageCase{"nothing near",
                  {"frobnicate"},
                  "no command \"frobnicate\"\nThe commands: models, info"},
        UsageCase{"no command", {"--json"}, "which command?"},
        UsageCase{
            "verbose and quiet", {"--simulate", "-v", "-q", "list"}, "--verbose excludes --quiet"},
        UsageCase{"quiet and verbose", {"-q", "--verbose", "list"}, "excludes"},
        UsageCase{"an unknown option", {"get", "--bogus"}, "--bogus"},
        UsageCase{"an option with swapped letters",
                  {"get", "--fodlers", "%Y"},
                  "get has no option --fodlers; did you mean --folders?"},
        UsageCase{"an option with its value",
                  {"thumbs", "--outptu=x"},
                  "thumbs has no option --outptu; did you mean --output?"},
        UsageCase{"new is no option of watch", {"watch", "--new"}, "watch has no option --new\n"},
        UsageCase{"an option nothing is near",
                  {"get", "--frobnicate"},
                  "get has no option --frobnicate\nRun zirn get --help"}),
    NameByWhat());

}  // namespace
}  // namespace zirn::test

// Words that must be refused before anything happens: a selection that
// selects nothing, a file-name template or folder pattern that names no
// usable file, an --exec command that a shell would split otherwise. Each is
// a usage error (64) that leaves the card, the history and the disk as they
// were.
#include <nlohmann/json.hpp>

#include "tests/host/cli_fixture.h"
#include "tests/support/case_name.h"

namespace zirn::test {
namespace {

// What a run may have changed: the card's files, the download history and
// every file under the test's home but the state folder (the log).
struct World {
  std::vector<std::string> card;
  std::string history;
  std::vector<std::string> disk;
  bool operator==(const World&) const = default;
};

struct SelectionCommand {
  const char* what;
  // The command's words before the selection ("@NAME": a folder NAME in the test's home).
  std::vector<std::string> before;
  std::vector<std::string> after;  // and after it
};

class EmptySelection : public ZirnCli, public ::testing::WithParamInterface<SelectionCommand> {
 protected:
  World Look(const std::string& card) {
    World world;
    for (const sim::CardFile& f : CardFiles(card)) world.card.push_back(f.cameraPath);
    ZirnResult history = Zirn({"--json", "history"});
    EXPECT_EQ(history.status, 0) << history.err;
    world.history = history.out;
    for (const std::string& entry : Tree(home_.Root()))
      if (entry.rfind("state/", 0) != 0 && entry.rfind("card/", 0) != 0)
        world.disk.push_back(entry);
    return world;
  }
};

// "", ",", a word of commas, an empty part inside: none of them is "every
// picture", for any command that takes a selection.
TEST_P(EmptySelection, IsAUsageErrorThatChangesNothing) {
  const std::string card = DemoCardFolder();
  const std::map<std::string, std::string> env = {{"ZIRN_SIM_DELETE", "1"}};
  ASSERT_EQ(Zirn({"--simulate=" + card, "--quiet", "get", "-o", Path("first")}).status, 0);
  const World before = Look(card);
  ASSERT_FALSE(before.history.empty());
  for (const std::string& word : {std::string(""), std::string(","), std::string(",,,"),
                                  std::string("1,,2"), std::string("1,")}) {
    SCOPED_TRACE("selection word '" + word + "'");
    std::vector<std::string> args = {"--simulate=" + card};
    for (const std::string& a : GetParam().before)
      args.push_back(a[0] == '@' ? Path(a.substr(1)) : a);
    args.push_back(word);
    args.insert(args.end(), GetParam().after.begin(), GetParam().after.end());
    ZirnResult r = Zirn(args, env);
    EXPECT_EQ(r.status, 64) << r.err;
    if (word.empty()) {
      EXPECT_NE(r.err.find("empty selection word"), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find("'" + word + "'"), std::string::npos) << r.err;
    }
    EXPECT_EQ(Look(card), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, EmptySelection,
    ::testing::Values(SelectionCommand{"get", {"get", "-o", "@out"}, {}},
                      SelectionCommand{"get new with delete after",
                                       {"get", "--new", "--delete-after", "-o", "@out"},
                                       {}},
                      SelectionCommand{"thumbs", {"thumbs", "-o", "@thumbs"}, {}},
                      SelectionCommand{"delete", {"delete"}, {"--yes"}},
                      SelectionCommand{"history forget", {"history", "forget"}, {"--yes"}}),
    NameByWhat());

struct UnusableName {
  const char* what;
  const char* option;
  std::string value;
  const char* reason;  // in the error
};

class NameOrFolderNoFileSystemTakes : public ZirnCli,
                                      public ::testing::WithParamInterface<UnusableName> {};

// A template or folder pattern whose names the safe-name rule reduces to
// nothing or to a hidden file, or that makes a name over 255 bytes, is
// refused before the camera is touched: the dry run says what the real run
// would, and neither writes anything.
TEST_P(NameOrFolderNoFileSystemTakes, IsRefusedInTheDryRunAsInTheRealOne) {
  const std::string card = DemoCardFolder();
  for (const bool dry : {true, false}) {
    SCOPED_TRACE(dry ? "dry run" : "real run");
    std::vector<std::string> args = {"--simulate=" + card, "get",           "-o", Path("out"),
                                     GetParam().option,    GetParam().value};
    if (dry) args.push_back("-n");
    ZirnResult r = Zirn(args);
    EXPECT_EQ(r.status, 64) << r.err;
    EXPECT_NE(r.err.find(GetParam().reason), std::string::npos) << r.err;
    EXPECT_FALSE(Exists(Path("out")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Options, NameOrFolderNoFileSystemTakes,
    ::testing::Values(
        UnusableName{"name of a lone right to left mark", "--name", "\u200F", "a hidden file"},
        UnusableName{"name of marks around nothing", "--name", "\u202E\u200E", "a hidden file"},
        UnusableName{"name of a dot", "--name", ".%Y", "a hidden file"},
        UnusableName{"name over 255 bytes", "--name", std::string(252, 'n'), "256 bytes long"},
        UnusableName{"name of a date over 255 bytes", "--name", std::string(250, 'n') + "%Y",
                     "258 bytes long"},
        UnusableName{"folder over 255 bytes", "--folders", "%Y/" + std::string(256, 'f'),
                     "256 bytes long"},
        UnusableName{"folder of a date over 255 bytes", "--folders", std::string(252, 'f') + "%Y",
                     "256 bytes long"},
        UnusableName{"hidden folder", "--folders", "%Y/.%m", "a hidden file"},
        UnusableName{"folder of a lone mark", "--folders", "%Y/\u200F", "empty once made safe"}),
    NameByWhat());

}  // namespace
}  // namespace zirn::test

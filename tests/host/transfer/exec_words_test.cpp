// watch --exec: the command split into words as a shell would, without one,
// and the file's path placed at {} (or last).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "host/transfer/exec_words.h"
#include "tests/support/case_name.h"

namespace {

using zirn::host::ExecArguments;
using zirn::host::SplitCommandWords;

// An empty words with refused left false is a real expectation: the command is accepted and has no
// words, as for a text of blanks.
struct SplitCase {
  const char* what;
  std::string text;
  std::vector<std::string> words;  // the words, or empty with refused
  bool refused = false;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheWordsAShellWouldOrRefuses) {
  const SplitCase& c = GetParam();
  // Starts out filled so that a splitter which appends to its output, instead of replacing it,
  // fails. The case of only blanks would otherwise not notice a vector that was never cleared.
  std::vector<std::string> words = {"left over"};
  std::string error;
  const bool split = SplitCommandWords(c.text, &words, &error);
  EXPECT_EQ(split, !c.refused) << error;
  // After a refusal only the presence of a message is checked, neither its wording nor what words
  // then holds.
  if (c.refused) {
    EXPECT_FALSE(error.empty());
  } else {
    EXPECT_EQ(words, c.words);
  }
}

// There are two grades of refusal. Patterns, tildes and operators such as "|" are refused bare but
// pass when quoted, whereas a dollar, a hash, a newline and a backtick are refused inside quotes
// too. In double quotes a backslash is consumed only before a quote or another backslash, so
// a\"b\\c\d yields a"b\c\d. Quoted pieces join their neighbours: x--name='a b'"c d"e is the single
// word "x--name=a bc de".
INSTANTIATE_TEST_SUITE_P(
    Commands, SplitTest,
    ::testing::Values(
        SplitCase{"blanks separate words",
                  "  notify-send\t new  picture \n",
                  {"notify-send", "new", "picture"}},
        SplitCase{"single quotes keep a blank",
                  "notify-send 'new picture'",
                  {"notify-send", "new picture"}},
        SplitCase{"single quotes keep backslashes and double quotes",
                  R"(echo 'a\"b')",
                  {"echo", R"(a\"b)"}},
        SplitCase{"double quotes escape only quote and backslash",
                  R"(echo "a\"b\\c\d")",
                  {"echo", R"(a"b\c\d)"}},
        SplitCase{"a dollar in double quotes is refused", R"(echo "a\$d")", {}, true},
        SplitCase{"a dollar in single quotes is refused", R"(echo '$HOME')", {}, true},
        SplitCase{"quoted ampersands pass", R"(echo "a && b" 'c|d')", {"echo", "a && b", "c|d"}},
        SplitCase{"backslash outside quotes keeps the next character",
                  R"(cp a\ b c\'d)",
                  {"cp", "a b", "c'd"}},
        SplitCase{
            "quotes join with the word around them", R"(x--name='a b'"c d"e)", {"x--name=a bc de"}},
        SplitCase{"empty quotes are an empty word", "printf '' \"\"", {"printf", "", ""}},
        SplitCase{"backslash newline is refused", "echo a\\\nb", {}, true},
        SplitCase{"a newline is refused", "echo a\nrm b", {}, true},
        SplitCase{"a quoted newline is refused", "echo 'a\nb'", {}, true},
        SplitCase{"a comment is refused", "echo a #b", {}, true},
        SplitCase{"a quoted hash is refused", "echo 'a#b'", {}, true},
        SplitCase{"a backtick in double quotes is refused", "echo \"`date`\"", {}, true},
        SplitCase{"a pattern is refused", "cp *.JPG /x", {}, true},
        SplitCase{"a question mark is refused", "ls IMG_000?.JPG", {}, true},
        SplitCase{"a bracket is refused", "ls IMG_[01].JPG", {}, true},
        SplitCase{"a tilde is refused", "cp {} ~/backup", {}, true},
        SplitCase{"a quoted pattern and tilde pass",
                  "cp '*.JPG' \"~/x\" \\?",
                  {"cp", "*.JPG", "~/x", "?"}},
        SplitCase{"nothing is no words", "   ", {}},
        SplitCase{"an open single quote", "echo 'new", {}, true},
        SplitCase{"an open double quote", "echo \"new", {}, true},
        SplitCase{"a backslash at the end", "echo new\\", {}, true},
        SplitCase{"and and is a shell's", "a && b", {}, true},
        SplitCase{"a pipe is a shell's", "a | b", {}, true},
        SplitCase{"a semicolon is a shell's", "a; b", {}, true},
        SplitCase{"a redirection is a shell's", "a > b", {}, true},
        SplitCase{"a variable is a shell's", "echo $HOME", {}, true},
        SplitCase{"a command substitution is a shell's", "echo `date`", {}, true}),
    zirn::test::NameByWhat());

// Every command taken splits as /bin/sh splits it, in a folder whose files a
// pattern would match; every command refused says why. A command is handed to
// the shell only once the splitter took it.
TEST(SplitTest, EveryCommandTakenSplitsAsTheShellDoes) {
  char folder[] = "/tmp/zirn-exec-words-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  // These files give the patterns something to match. If the splitter wrongly accepted a bare "*",
  // the shell would expand it to these names and the comparison would fail; in an empty folder the
  // shell would hand the star back unchanged and hide the mistake.
  for (const char* name : {"a", "IMG_0001.JPG", "IMG_0002.JPG", "x y"})
    std::fclose(std::fopen((std::string(folder) + "/" + name).c_str(), "w"));
  // Accepted and refused commands are mixed without saying which is which. The rule tested is that
  // whatever is accepted agrees with the shell, so a new entry needs no expected words.
  const std::vector<std::string> commands = {"notify-send 'new picture' {}",
                                             "a\\ b c",
                                             "'' \"\"",
                                             "x'y'\"z\"",
                                             "\"a\\\\b\\c\"",
                                             "\\'",
                                             "'\\'",
                                             "\"'\"",
                                             "a\tb",
                                             "  lead  trail  ",
                                             "a=b",
                                             "--x={}",
                                             "{} {}",
                                             "%s %d",
                                             "'*.JPG'",
                                             "\"?\"",
                                             "\\*",
                                             "'~'",
                                             "'a;b'",
                                             "\"a|b\"",
                                             "'<>'",
                                             "!",
                                             "{",
                                             "}",
                                             "'{a,b}'",
                                             "é ü",
                                             "IMG_000?.JPG",
                                             "*",
                                             "[ab]",
                                             "~",
                                             "~/x",
                                             "a#b",
                                             "#x",
                                             "$HOME",
                                             "\"$HOME\"",
                                             "'$x'",
                                             "`id`",
                                             "\"`id`\"",
                                             "a\nb",
                                             "'a\nb'",
                                             "a\\\nb",
                                             "a;b",
                                             "a|b",
                                             "a&b",
                                             "(a)",
                                             "a>b",
                                             "a<b"};
  int taken = 0;
  for (const std::string& command : commands) {
    SCOPED_TRACE("command: " + command);
    std::vector<std::string> words;
    std::string error;
    // Refused commands skip the shell altogether. This order matters, because entries such as
    // "a>b" or a command substitution would otherwise really be carried out.
    if (!SplitCommandWords(command, &words, &error)) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    ++taken;
    // The shell's printf repeats its format for each argument, writing every word followed by a
    // NUL, so blanks and empty words survive. The leading X is there because printf with no
    // arguments would still print one empty word, making a command without words look like one
    // with a single empty word. The "&&" keeps the command from running in the wrong folder if cd
    // fails.
    const std::string line = std::string("cd ") + folder + " && printf '%s\\0' X " + command;
    FILE* shell = popen(line.c_str(), "r");
    ASSERT_NE(shell, nullptr);
    std::string out;
    char buffer[4096];
    // The output contains NUL bytes, so it is appended by the count read and not as a C string.
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, shell)) > 0;)
      out.append(buffer, got);
    // Reading has reached the end of the output by now, so pclose can wait without blocking the
    // shell on a full pipe. A status other than 0 means that the words were not printed properly
    // and cannot be compared.
    ASSERT_EQ(pclose(shell), 0);
    std::vector<std::string> split;
    for (size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos; start = end + 1)
      split.push_back(out.substr(start, end - start));
    ASSERT_FALSE(split.empty());
    split.erase(split.begin());  // the X before the command's words
    EXPECT_EQ(words, split);
  }
  // Keeps the test from passing on nothing: a splitter that refused every command with a message
  // would satisfy all the checks in the loop.
  EXPECT_GT(taken, 20);
  std::filesystem::remove_all(folder);
}

TEST(ExecArgumentsTest, PathGoesAtEveryBracePairOrLast) {
  // With no brace pair in any word, the path is added as a last argument of its own. It stays one
  // argument despite its blank, since the words are never joined and split again.
  EXPECT_EQ(ExecArguments({"notify-send", "new picture"}, "/p/IMG 1.JPG"),
            (std::vector<std::string>{"notify-send", "new picture", "/p/IMG 1.JPG"}));
  // One pair anywhere is enough to stop the path from being added at the end, so "/backup/" stays
  // last.
  EXPECT_EQ(ExecArguments({"cp", "{}", "/backup/"}, "/p/a.JPG"),
            (std::vector<std::string>{"cp", "/p/a.JPG", "/backup/"}));
  // A pair is also replaced inside a longer word, and in each word that has one: "--out={}.png"
  // becomes "--out=/p/a.png".
  EXPECT_EQ(ExecArguments({"tool", "--in={}", "--out={}.png"}, "/p/a"),
            (std::vector<std::string>{"tool", "--in=/p/a", "--out=/p/a.png"}));
  // A path holding "{}" is not expanded again.
  EXPECT_EQ(ExecArguments({"echo", "{}"}, "/p/{}.JPG"),
            (std::vector<std::string>{"echo", "/p/{}.JPG"}));
}

}  // namespace

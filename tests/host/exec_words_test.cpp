// watch --exec: the command split into words as a shell would, without one,
// and the file's path placed at {} (or last).
#include <gtest/gtest.h>

#include "host/transfer/exec_words.h"
#include "tests/support/case_name.h"

namespace {

using zirn::host::ExecArguments;
using zirn::host::SplitCommandWords;

// One row of the table below. A refused row's words are not compared, so the text and the flag
// alone decide what it checks.
struct SplitCase {
  const char* what;
  std::string text;
  std::vector<std::string> words;  // the words, or empty with refused
  // Defaults to false, so a row that should split leaves it out and only the refusals spell out
  // true.
  bool refused = false;
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, GivesTheWordsAShellWouldOrRefuses) {
  const SplitCase& c = GetParam();
  // Starts with a stale word so that a split which appends to the vector, or leaves it alone when
  // the text is blank, fails the comparison.
  std::vector<std::string> words = {"left over"};
  std::string error;
  const bool split = SplitCommandWords(c.text, &words, &error);
  EXPECT_EQ(split, !c.refused) << error;
  if (c.refused) {
    // A refusal must come with a message; what it says, and what is left in words, is not checked
    // here.
    EXPECT_FALSE(error.empty());
  } else {
    EXPECT_EQ(words, c.words);
  }
}

// Inside double quotes a backslash goes only before a quote, backslash, dollar or backtick:
// "a\"b\\c\$d\e" gives a"b\c$d\e, where \e keeps its backslash. Shell operators are refused bare
// but pass as plain text when quoted, as in "a && b".
INSTANTIATE_TEST_SUITE_P(
    Commands, SplitTest,
    ::testing::Values(
        SplitCase{"blanks separate words", "  notify-send\t new  picture \n", {"notify-send", "new", "picture"}},
        SplitCase{"single quotes keep a blank", "notify-send 'new picture'", {"notify-send", "new picture"}},
        SplitCase{"single quotes keep backslashes and double quotes", R"(echo 'a\"b')", {"echo", R"(a\"b)"}},
        SplitCase{"double quotes escape only quote backslash dollar backtick", R"(echo "a\"b\\c\$d\e")",
                  {"echo", R"(a"b\c$d\e)"}},
        SplitCase{"quoted dollar and ampersand pass", R"(echo '$HOME' "a && b")", {"echo", "$HOME", "a && b"}},
        SplitCase{"backslash outside quotes keeps the next character", R"(cp a\ b c\'d)", {"cp", "a b", "c'd"}},
        SplitCase{"quotes join with the word around them", R"(x--name='a b'"c d"e)", {"x--name=a bc de"}},
        SplitCase{"empty quotes are an empty word", "printf '' \"\"", {"printf", "", ""}},
        SplitCase{"backslash newline joins lines", "echo a\\\nb", {"echo", "ab"}},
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

TEST(ExecArgumentsTest, PathGoesAtEveryBracePairOrLast) {
  // With no {} in any word the path is appended as one last argument, its blank kept inside it.
  EXPECT_EQ(ExecArguments({"notify-send", "new picture"}, "/p/IMG 1.JPG"),
            (std::vector<std::string>{"notify-send", "new picture", "/p/IMG 1.JPG"}));
  // A word that is just {} becomes the path where it stands, and nothing is appended after
  // /backup/.
  EXPECT_EQ(ExecArguments({"cp", "{}", "/backup/"}, "/p/a.JPG"),
            (std::vector<std::string>{"cp", "/p/a.JPG", "/backup/"}));
  // Each {} inside a longer word is replaced too, with the text around it kept: --out={}.png
  // becomes --out=/p/a.png.
  EXPECT_EQ(ExecArguments({"tool", "--in={}", "--out={}.png"}, "/p/a"),
            (std::vector<std::string>{"tool", "--in=/p/a", "--out=/p/a.png"}));
  // A path holding "{}" is not expanded again.
  EXPECT_EQ(ExecArguments({"echo", "{}"}, "/p/{}.JPG"), (std::vector<std::string>{"echo", "/p/{}.JPG"}));
}

}  // namespace

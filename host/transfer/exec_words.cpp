#include "host/transfer/exec_words.h"

#include <cstring>

namespace zirn::host {

namespace {

// Why a character is refused wherever it stands, quoted or not: what a shell
// would make of it depends on more than quoting (a newline ends a command, a
// '#' may begin a comment, '$' and '`' expand even inside double quotes), so
// no such command is taken at all. nullptr for any other character.
const char* RefusedAnywhere(char c) {
  switch (c) {
    case '\n':
      return "a newline would end the command for a shell: give it on one line";
    case '#':
      return "'#' may begin a comment for a shell: zirn takes no command that holds one";
    case '$':
      return "'$' asks a shell to expand something, even in double quotes, and zirn runs no "
             "shell: write the value itself, or run sh -c '...' yourself";
    case '`':
      return "'`' asks a shell to run a command, even in double quotes, and zirn runs no "
             "shell: run sh -c '...' yourself";
    default:
      return nullptr;
  }
}

// Why a character outside quotes is refused: a shell would take it for an
// operator, a pattern or the home folder.
const char* RefusedUnquoted(char c) {
  if (std::strchr("|&;<>()", c) != nullptr)
    return "means something to a shell, and zirn runs no shell: quote it, or run sh -c '...' "
           "yourself";
  if (std::strchr("*?[", c) != nullptr)
    return "is a pattern a shell would match against file names: quote it";
  if (c == '~') return "is the home folder to a shell: quote it, or write the folder itself";
  return nullptr;
}

}  // namespace

bool SplitCommandWords(const std::string& command, std::vector<std::string>* words,
                       std::string* error) {
  words->clear();
  // Blank lines at the end (a value read from a file) end the command as
  // they would for a shell; a newline with anything after it is refused.
  std::string text = command;
  while (!text.empty() && std::strchr(" \t\n", text.back()) != nullptr &&
         !(text.size() >= 2 && text[text.size() - 2] == '\\'))
    text.pop_back();
  for (const char c : text) {
    if (const char* why = RefusedAnywhere(c)) {
      *error = why;
      return false;
    }
  }
  std::string word;
  bool inWord = false;  // a word is under way (also an empty one, from '' or "")
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 == n) {
        *error = "the command ends with a backslash";
        return false;
      }
      word += text[i + 1];
      inWord = true;
      i += 2;
    } else if (c == '\'') {
      const size_t close = text.find('\'', i + 1);
      if (close == std::string::npos) {
        *error = "a ' is not closed";
        return false;
      }
      word.append(text, i + 1, close - i - 1);
      inWord = true;
      i = close + 1;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i == n) {
          *error = "a \" is not closed";
          return false;
        }
        if (text[i] == '"') break;
        // Inside double quotes a backslash escapes only " and \\ here ($, `
        // and the newline are refused above).
        if (text[i] == '\\' && i + 1 < n && (text[i + 1] == '"' || text[i + 1] == '\\')) ++i;
        word += text[i];
      }
      ++i;
    } else if (const char* why = RefusedUnquoted(c)) {
      *error = std::string("'") + c + "' " + why;
      return false;
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  if (inWord) words->push_back(word);
  return true;
}

std::vector<std::string> ExecArguments(const std::vector<std::string>& words,
                                       const std::string& path) {
  std::vector<std::string> args;
  bool placed = false;
  for (const std::string& word : words) {
    std::string arg;
    for (size_t i = 0; i < word.size();) {
      if (word.compare(i, 2, "{}") == 0) {
        arg += path;
        placed = true;
        i += 2;
      } else {
        arg += word[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  if (!placed) args.push_back(path);
  return args;
}

}  // namespace zirn::host

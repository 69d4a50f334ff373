#include "host/transfer/exec_words.h"

#include <cstring>

namespace zirn::host {

bool SplitCommandWords(const std::string& text, std::vector<std::string>* words,
                       std::string* error) {
  words->clear();
  std::string word;
  bool inWord = false;  // a word is under way (also an empty one, from '' or "")
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words->push_back(word);
      word.clear();
      inWord = false;
      ++i;
    } else if (c == '\\') {
      if (i + 1 == n) {
        *error = "the command ends with a backslash";
        return false;
      }
      if (text[i + 1] != '\n') {  // backslash-newline joins lines
        word += text[i + 1];
        inWord = true;
      }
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
        if (text[i] == '\\' && i + 1 < n && std::strchr("\"\\$`\n", text[i + 1]) != nullptr) {
          if (text[i + 1] != '\n') word += text[i + 1];
          ++i;
        } else {
          word += text[i];
        }
      }
      ++i;
    } else if (std::strchr("|&;<>()$`", c) != nullptr) {
      *error = std::string("'") + c +
               "' means something to a shell, and zirn runs no shell: quote it, or run "
               "sh -c '...' yourself";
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

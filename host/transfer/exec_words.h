// The command of `watch --exec`, split into words as a POSIX shell would
// split them but without a shell: blanks separate words; '...' keeps
// everything as is; "..." keeps everything but \" and \\ (a backslash before
// anything else stays); a backslash outside quotes keeps the next character.
// There are no expansions, so whatever would ask a shell for one is refused
// rather than passed on as it stands: a newline, '#', '$' and '`' wherever
// they are (quoted or not), and outside quotes | & ; < > ( ), the patterns
// * ? [ and ~. Every command that is taken splits as sh would split it, so
// nobody's "a && b" silently runs a with arguments "&&" and "b".
#pragma once

#include <string>
#include <vector>

namespace zirn::host {

// The words of text; false with the reason (an unclosed quote, a backslash at
// the end, an unquoted shell character). No words is not an error.
bool SplitCommandWords(const std::string& text, std::vector<std::string>* words,
                       std::string* error);

// The arguments for one file: each "{}" in a word becomes the path; with no
// "{}" in any word the path comes last.
std::vector<std::string> ExecArguments(const std::vector<std::string>& words,
                                       const std::string& path);

}  // namespace zirn::host

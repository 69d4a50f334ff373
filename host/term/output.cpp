#include "host/term/output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/term/safe_text.h"

namespace zirn::host {

Output::Output(OutputMode mode, int userFd)
    : mode_(mode), userFd_(userFd >= 0 ? userFd : STDERR_FILENO) {
  terminal_ = isatty(userFd_) == 1;
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  cursor_ = terminal_ && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  // NO_COLOR counts when it is set and not empty (its convention).
  color_ = cursor_ && (noColor == nullptr || noColor[0] == '\0');
}

int Output::Columns() const {
  struct winsize size {};
  if (ioctl(userFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

Output::~Output() { std::fflush(stdout); }

void Output::writeUser(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(userFd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Output::Data(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

void Output::Note(const std::string& line) {
  if (mode_.quiet) return;
  std::fflush(stdout);
  writeUser(line + "\n");
}

void Output::Error(const std::string& line) {
  std::fflush(stdout);
  writeUser((color_ ? "\x1b[1;31mzirn:\x1b[0m " : "zirn: ") + line + "\n");
}

void Output::Event(const nlohmann::json& event) {
  if (!mode_.json) return;
  std::string text =
      TerminalSafeJson(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  Data(text);
  std::fflush(stdout);
}

void Output::Document(const nlohmann::json& document) {
  Data(TerminalSafeJson(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void Output::Raw(const std::string& text) {
  if (!mode_.quiet) writeUser(text);
}

void Output::Ask(const std::string& question) {
  std::fflush(stdout);
  writeUser(question);
}

}  // namespace zirn::host

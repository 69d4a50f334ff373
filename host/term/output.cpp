/*
 * Splits what zirn prints into two streams: data through buffered stdout, and messages for the
 * user written straight to a descriptor, stderr by default. Most messages flush the data first, so
 * the two keep their order where they share a terminal. Data errors are remembered rather than
 * reported at once, and FinishData hands back the first.
 */
#include "host/term/output.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/term/progress.h"
#include "host/term/safe_text.h"

namespace zirn::host {
namespace {

// A line while progress bars are drawn takes their place; they come back under it.
std::string BarsCleared() { return Progress::TakeScreen() ? "\r\x1b[J" : ""; }

}  // namespace

Output::Output(OutputMode mode, int userFd)
    : mode_(mode), userFd_(userFd >= 0 ? userFd : STDERR_FILENO) {
  terminal_ = isatty(userFd_) == 1;
  const char* noColor = std::getenv("NO_COLOR");
  const char* term = std::getenv("TERM");
  // An unset TERM still counts as able to move the cursor; only "dumb" rules it out.
  cursor_ = terminal_ && !(term != nullptr && std::strcmp(term, "dumb") == 0);
  // NO_COLOR counts when it is set and not empty (its convention).
  color_ = cursor_ && (noColor == nullptr || noColor[0] == '\0');
  struct stat data {
  }, user{};
  // Reports are copied to stdout only when it is redirected and does not lead to the same file as
  // the user's stream. With both sent to one file, device and inode match and each report appears
  // once.
  reportData_ =
      !mode_.json && isatty(STDOUT_FILENO) != 1 && fstat(STDOUT_FILENO, &data) == 0 &&
      !(fstat(userFd_, &user) == 0 && user.st_dev == data.st_dev && user.st_ino == data.st_ino);
}

int Output::Columns() const {
  struct winsize size {};
  if (ioctl(userFd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

Output::~Output() { flushData(); }

void Output::writeUser(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(userFd_, text.data() + done, text.size() - done);
    // A signal only interrupts the write, so it is tried again; on any other failure the rest of
    // the text is dropped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void Output::noteDataError() {
  // Keeps the first error, as later ones often just follow from it. Callers clear errno beforehand
  // so that a stale value is not recorded; EIO stands in when none was set.
  if (dataError_ == 0) dataError_ = errno != 0 ? errno : EIO;
}

void Output::Data(const std::string& line) {
  errno = 0;
  if (std::fputs(line.c_str(), stdout) == EOF || std::fputc('\n', stdout) == EOF) noteDataError();
}

void Output::DataText(std::string_view lines) {
  errno = 0;
  if (!lines.empty() && std::fwrite(lines.data(), 1, lines.size(), stdout) != lines.size())
    noteDataError();
}

void Output::flushData() {
  errno = 0;
  if (std::fflush(stdout) != 0) noteDataError();
}

int Output::FinishData() {
  flushData();
  if (std::ferror(stdout)) noteDataError();
  return dataError_;
}

void Output::Note(const std::string& line) {
  if (mode_.quiet) return;
  flushData();
  writeUser(BarsCleared() + line + "\n");
}

void Output::Error(const std::string& line) {
  flushData();
  writeUser(BarsCleared() + (color_ ? "\x1b[1;31mzirn:\x1b[0m " : "zirn: ") + line + "\n");
}

void Output::Report(const std::string& line) {
  if (mode_.quiet) return;
  Note(line);
  if (reportData_) Data(line);
}

// Unlike Report, this is shown in quiet mode too.
void Output::ReportError(const std::string& line) {
  Error(line);
  if (reportData_) Data("zirn: " + line);
}

void Output::Event(const nlohmann::json& event) {
  if (!mode_.json) return;
  // An indent of -1 puts the event on one line, and invalid UTF-8 is replaced instead of throwing.
  // The flush lets a reading program see each event at once.
  std::string text =
      TerminalSafeJson(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  Data(text);
  flushData();
}

void Output::Document(const nlohmann::json& document) {
  Data(TerminalSafeJson(document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)));
}

void Output::Raw(const std::string& text) {
  if (!mode_.quiet) writeUser(text);
}

void Output::Ask(const std::string& question) {
  flushData();
  writeUser(question);
}

}  // namespace zirn::host

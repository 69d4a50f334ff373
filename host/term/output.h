// Where the host's words go: data (tables, JSON) on standard output, messages
// on the user's standard error (a copy kept aside from the plug-in's
// diagnostics). --quiet keeps only errors; --json turns data into one JSON
// document (list, models, info) or JSON Lines events (get, thumbs, delete).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zirn::host {

struct OutputMode {
  bool json = false;
  bool quiet = false;
  bool verbose = false;
};

class Output {
 public:
  Output(OutputMode mode, int userFd);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // A line of data on standard output.
  void Data(const std::string& line);
  // Data as it is: whole lines, each ended by its own newline.
  void DataText(std::string_view lines);
  // A message for the user (not with --quiet), and an error (always).
  void Note(const std::string& line);
  void Error(const std::string& line);
  // A line of a run's report (what each file became, the summary): a note,
  // and also a line of data on standard output when that is not the user's
  // terminal nor the file the notes go to, so that `zirn get > import.log`
  // keeps it. ReportError: the same for an error.
  void Report(const std::string& line);
  void ReportError(const std::string& line);
  // One JSON Lines event on standard output (only with --json).
  void Event(const nlohmann::json& event);
  // One JSON document on standard output.
  void Document(const nlohmann::json& document);

  // Flushes standard output: 0, or the errno of the first write to it that
  // failed in this run (a full disk, a closed pipe's reader...).
  int FinishData();

  // Writes text to the user's terminal as is (progress bars; not with --quiet).
  void Raw(const std::string& text);
  // A question on the user's terminal, shown also with --quiet (the answer is awaited).
  void Ask(const std::string& question);

  bool Json() const { return mode_.json; }
  bool Quiet() const { return mode_.quiet; }
  bool Verbose() const { return mode_.verbose; }
  // The user's standard error is a terminal (progress bars, questions).
  bool Terminal() const { return terminal_; }
  // Colour and bold on the terminal: not with NO_COLOR (set and not empty), TERM=dumb or off a terminal.
  bool Color() const { return color_; }
  // A terminal that takes cursor movements (not TERM=dumb): progress bars.
  bool CursorTerminal() const { return cursor_; }
  int UserFd() const { return userFd_; }
  // The terminal's width now (it follows a resize), or 80 when it does not say.
  int Columns() const;

 private:
  void writeUser(const std::string& text);
  void noteDataError();
  void flushData();

  OutputMode mode_;
  int userFd_;
  bool terminal_;
  bool color_;
  bool cursor_;
  int dataError_ = 0;
  bool reportData_ = false;  // a report's lines go to standard output too
};

}  // namespace zirn::host

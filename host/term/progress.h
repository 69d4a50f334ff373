// Progress of a download run, fed by the plug-in's progress messages: the
// plug-in posts one message (what 0x01012001, float "updateby": the bytes of
// the chunk just received) to our looper for every chunk.
//
// On a terminal (not TERM=dumb): a bar for the current file and one for the whole run, with
// speed and time left, redrawn at most ten times a second. Elsewhere: one
// plain line per file. Nothing with --quiet; JSON Lines events with --json.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/term/output.h"
#include "platform/be/looper.h"

namespace zirn::host {

constexpr uint32_t kProgressMessage = 0x01012001;

class Progress : public BLooper {
 public:
  Progress(Output& out, uint64_t totalBytes, int totalFiles);
  ~Progress() override;

  void MessageReceived(BMessage* message) override;

  // A file starts (its listed size) and ends.
  void BeginFile(const std::string& shownName, uint32_t size);
  void EndFile();
  // A line of the run's report (see Output::Report) or an error, printed on
  // a cleared line above the bars, which are drawn again under it.
  void Line(const std::string& text);
  void Error(const std::string& text);
  // Removes the bars.
  void Finish();

  uint64_t FileBytes() const;
  // Also tells observer the bytes of the file under way at every chunk.
  void OnFileBytes(std::function<void(uint64_t)> observer);
  // Bars are drawn (on a terminal, not quiet, not JSON).
  bool Bars() const { return bars_; }
  // For a message from elsewhere (a signal handler's notice, an error of
  // another part) while bars may be on the terminal: true when they are, the
  // cursor at the start of the first; the caller clears them ("\r\x1b[J")
  // and writes its line, and the next redraw puts the bars under it.
  // Async-signal-safe.
  static bool TakeScreen();

 private:
  void draw(bool force);
  std::string bar(uint64_t done, uint64_t total, int width) const;
  void clearLocked();

  Output& out_;
  const bool bars_;
  mutable std::mutex mutex_;
  uint64_t totalBytes_;
  int totalFiles_;
  int fileNumber_ = 0;
  uint64_t doneBytes_ = 0;  // of the files finished
  uint64_t fileBytes_ = 0;  // of the file under way
  uint32_t fileSize_ = 0;
  std::string fileName_;
  std::function<void(uint64_t)> observer_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

}  // namespace zirn::host

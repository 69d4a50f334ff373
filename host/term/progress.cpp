/*
 * Turns chunk messages into a running byte count and paints it as two terminal lines, one bar for
 * the current file and one for the run. One mutex guards the counters, the observer and the
 * drawing, so a report line cannot land in the middle of a redraw. Each file is bracketed by
 * BeginFile and EndFile, which move its size into the run's total. Where bars are off, counting,
 * reports and the observer still work and only the drawing is skipped.
 */
#include "host/term/progress.h"

#include <cinttypes>
#include <cstdio>

namespace zirn::host {
namespace {

// Mirrors drawn_ outside the mutex, because a signal handler must not take a lock.
std::atomic<bool> gShown{false};
static_assert(std::atomic<bool>::is_always_lock_free, "read in signal handlers");

std::string Bytes(double bytes) {
  char text[32];
  if (bytes >= 1e6)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else if (bytes >= 1e3)
    std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
  else
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  return text;
}

// Rounds to the nearest second and has no hours field: 89.6 gives "1:30", 3700 gives "61:40".
std::string Duration(double seconds) {
  char text[32];
  long s = static_cast<long>(seconds + 0.5);
  std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  return text;
}

// Characters a terminal shows for text (UTF-8 continuation bytes take no column).
size_t Shown(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// text cut to at most columns characters, never inside a UTF-8 sequence.
std::string Fit(const std::string& text, size_t columns) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // n++ counts the characters already kept, so the cut falls just before the first one too many,
    // at its lead byte.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && n++ == columns)
      return text.substr(0, i);
  }
  return text;
}

}  // namespace

Progress::Progress(Output& out, uint64_t totalBytes, int totalFiles)
    : BLooper("zirn progress"),
      out_(out),
      bars_(out.CursorTerminal() && !out.Quiet() && !out.Json()),
      totalBytes_(totalBytes),
      totalFiles_(totalFiles),
      start_(std::chrono::steady_clock::now()) {}

Progress::~Progress() {
  Quit();
  Finish();
}

void Progress::MessageReceived(BMessage* message) {
  if (message->what != kProgressMessage) return;
  float updateBy = 0;
  if (message->FindFloat("updateby", &updateBy) != B_OK || updateBy <= 0) return;
  uint64_t now = 0;
  std::function<void(uint64_t)> observer;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    fileBytes_ += static_cast<uint64_t>(updateBy);
    now = fileBytes_;
    observer = observer_;
    draw(false);
  }
  // Called on a copy after the lock is released: an observer that calls FileBytes() would
  // otherwise deadlock on the mutex.
  if (observer) observer(now);
}

void Progress::OnFileBytes(std::function<void(uint64_t)> observer) {
  std::lock_guard<std::mutex> hold(mutex_);
  observer_ = std::move(observer);
}

void Progress::BeginFile(const std::string& shownName, uint32_t size) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++fileNumber_;
  fileName_ = shownName;
  fileSize_ = size;
  fileBytes_ = 0;
  draw(true);
}

void Progress::EndFile() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Adds the listed size, not the bytes received, so the run's bar stays in step with the listing
  // even when a file ended early.
  doneBytes_ += fileSize_;
  fileBytes_ = 0;
  fileSize_ = 0;
}

// The exchange hands the screen to one caller only; later calls get false until the next redraw.
bool Progress::TakeScreen() { return gShown.exchange(false); }

uint64_t Progress::FileBytes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return fileBytes_;
}

void Progress::Line(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  out_.Report(text);
  draw(true);
}

void Progress::Error(const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
  out_.ReportError(text);
  draw(true);
}

void Progress::Finish() {
  std::lock_guard<std::mutex> hold(mutex_);
  clearLocked();
}

void Progress::clearLocked() {
  if (!drawn_) return;
  // Both bar lines go; the cursor stays where the first one began.
  out_.Raw("\r\x1b[K\n\x1b[K\x1b[1A\r");
  drawn_ = false;
  gShown.store(false);
}

std::string Progress::bar(uint64_t done, uint64_t total, int width) const {
  // An empty total counts as complete. Otherwise rounds down: 350 of 1000 at width 10 fills 3
  // cells.
  int filled = total == 0 ? width : static_cast<int>(width * (done > total ? total : done) / total);
  std::string text = "[";
  const char* full = out_.Color() ? "\u2588" : "#";
  for (int i = 0; i < width; ++i) text += i < filled ? full : (out_.Color() ? "\u00b7" : ".");
  return text + "]";
}

void Progress::draw(bool force) {
  if (!bars_) return;
  auto now = std::chrono::steady_clock::now();
  if (!force && now - lastDraw_ < std::chrono::milliseconds(100)) return;
  lastDraw_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  const uint64_t done = doneBytes_ + fileBytes_;
  // An average over the whole run; the first 0.05 seconds show 0 rather than a wild figure.
  const double speed = elapsed > 0.05 ? done / elapsed : 0;
  const double left = speed > 0 && totalBytes_ > done ? (totalBytes_ - done) / speed : 0;
  int percentFile =
      fileSize_
          ? static_cast<int>(100 * (fileBytes_ > fileSize_ ? fileSize_ : fileBytes_) / fileSize_)
          : 100;
  char text1[64], text2[160];
  std::snprintf(text1, sizeof text1, " %3d%%  ", percentFile);
  std::snprintf(text2, sizeof text2, " %d/%d  %s of %s  %s/s  %s left", fileNumber_, totalFiles_,
                Bytes(done).c_str(), Bytes(static_cast<double>(totalBytes_)).c_str(),
                Bytes(speed).c_str(), Duration(left).c_str());
  // Each line stays short of the terminal's width, read at every redraw so
  // that a resize is followed: a line that filled the last column would wrap
  // (or leave the cursor waiting to), and the redraw would leave it behind.
  const size_t columns = static_cast<size_t>(out_.Columns() > 1 ? out_.Columns() - 1 : 1);
  // The 2 is for the brackets. On 80 columns, columns is 79; a 40-character text2 leaves 37,
  // capped to 30 cells.
  const size_t room = columns > Shown(text2) + 2 ? columns - Shown(text2) - 2 : 0;
  const int width = static_cast<int>(room < 10 ? 10 : room > 30 ? 30 : room);
  const std::string line1 = Fit(bar(fileBytes_, fileSize_, width) + text1 + fileName_, columns);
  const std::string line2 = Fit(bar(done, totalBytes_, width) + text2, columns);
  // Ends with the cursor back at the start of the first bar, where clearLocked and the next redraw
  // expect it.
  out_.Raw("\r\x1b[K" + line1 + "\n\x1b[K" + line2 + "\x1b[1A\r");
  drawn_ = true;
  gShown.store(true);
}

}  // namespace zirn::host

// The built zirn in the background, its JSON Lines events read as they come
// (for `watch`, which runs until it is stopped), and the simulated camera's
// card as the daily-use tests change it. Runs to the end go through zirn_run.h.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/host/zirn_run.h"

namespace zirn::test {

// A run of these arguments with these variables on top of the test's environment.
ZirnRun MakeRun(std::vector<std::string> args, std::map<std::string, std::string> env = {});

class StreamedZirn {
 public:
  // As ZirnProcess starts it (the built plug-in, run.env on top of the
  // test's environment); standard output is read here, line by line.
  explicit StreamedZirn(const ZirnRun& run);
  ~StreamedZirn();  // kills a child still running
  StreamedZirn(const StreamedZirn&) = delete;
  StreamedZirn& operator=(const StreamedZirn&) = delete;

  // The next JSON line on its standard output, or nothing after timeout (or at its end).
  std::optional<nlohmann::json> NextEvent(std::chrono::milliseconds timeout);
  // Events until one with "event" == name (returned; the others are appended
  // to skipped), or nothing after timeout.
  std::optional<nlohmann::json> WaitFor(const std::string& name, std::chrono::milliseconds timeout,
                                        std::vector<nlohmann::json>* skipped = nullptr);
  void Signal(int signal);
  // Stops reading its standard output (as `zirn ... | head -1` does): its
  // next write meets EPIPE.
  void CloseOutput();
  // Its exit status, or -1 when it has not ended within timeout.
  int Wait(std::chrono::milliseconds timeout);
  // What it wrote on standard error so far.
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  int outFd_ = -1;
  std::string errPath_;
  std::string pending_;
  int status_ = -1;
};

// How many pictures the simulated camera serving card lists.
size_t CardPictures(const std::string& card);
// A copy of the card's first JPEG under a new name, extra bytes longer (so of
// another identity), as if the camera had taken another picture. False when
// the card holds no JPEG.
bool AddPicture(const std::string& card, const std::string& name, size_t extra);

}  // namespace zirn::test

// Runs the built zirn as a user would, with its own environment, for the tests
// of the commands: to the end (RunZirn), or in the background, reading its
// JSON Lines events as they come (ZirnProcess).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zirn::test {

// Variables set for the child on top of this process's environment; an empty
// value unsets the variable.
using Environment = std::map<std::string, std::string>;

struct ZirnResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The built zirn with args, to its end.
ZirnResult RunZirn(const std::vector<std::string>& args, const Environment& env);

// A fresh folder under /tmp ("" when none could be made).
std::string MakeTempFolder(const std::string& what);
std::string ReadFile(const std::string& path);
// How many pictures the simulated camera serving card lists.
size_t CardPictures(const std::string& card);
// A copy of the card's first JPEG under a new name, extra bytes longer (so of
// another identity), as if the camera had taken another picture. False when
// the card holds no JPEG.
bool AddPicture(const std::string& card, const std::string& name, size_t extra);

class ZirnProcess {
 public:
  ZirnProcess(const std::vector<std::string>& args, const Environment& env);
  ~ZirnProcess();  // kills a child still running
  ZirnProcess(const ZirnProcess&) = delete;
  ZirnProcess& operator=(const ZirnProcess&) = delete;

  // The next JSON line on its standard output, or nothing after timeout (or
  // at its end).
  std::optional<nlohmann::json> NextEvent(std::chrono::milliseconds timeout);
  // Events until one with "event" == name (returned; the others are appended
  // to skipped), or nothing after timeout.
  std::optional<nlohmann::json> WaitFor(const std::string& name, std::chrono::milliseconds timeout,
                                        std::vector<nlohmann::json>* skipped = nullptr);
  void Signal(int signal);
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

}  // namespace zirn::test

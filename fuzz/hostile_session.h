// One whole session of the plug-in through its entry points, as a host runs
// it, against whatever device is plugged into the simulated bus: open, count,
// the name, size and date of each picture (at most kNamedPictures), then for
// the smallest of those the thumbnail, a download into a folder and a delete,
// and close. The session checks what must hold whatever the camera answers and
// says what did not.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/sim_bus.h"

namespace zirn::fuzz {

constexpr int kNamedPictures = 9;

struct SessionOutcome {
  int opened = -1;
  int listed = -1;
  int count = 0;
  std::vector<std::string> names;  // "NAME size date" of each picture named
  int picked = -1;                 // the picture fetched and deleted, -1 for none
  int thumbnail = -1;
  int downloaded = -1;
  std::string file;  // the downloaded file's bytes
  int deleted = -1;
  std::string broken;  // empty when everything held
};

// Makes a fresh simulated bus the process's backend and openCamera's wait
// instant; returns the bus. RunSession calls it first.
std::shared_ptr<usb::SimBus> SessionBus();

// A folder for the session's downloads, made once (in /dev/shm when there is
// one, so that downloads cost no disk) and removed when the process ends,
// holding one empty folder "in" that RunSession downloads into and empties.
const std::string& SessionFolder();

// Plugs the device in, runs the session, pulls the device out again.
SessionOutcome RunSession(std::shared_ptr<usb::SimDevice> device);

}  // namespace zirn::fuzz

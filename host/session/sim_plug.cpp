/*
 * Keeps a simulated camera on the bus in step with a control file, which a background thread polls
 * until the destructor stops it.
 */
#include "host/session/sim_plug.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>

#include "platform/usb/sim_bus.h"

namespace zirn::host {
namespace {

// How often the control file is looked at.
constexpr auto kPollInterval = std::chrono::milliseconds(20);

bool Exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

}  // namespace

std::string SimPlug::ControlFile() {
  const char* file = std::getenv("ZIRN_SIM_PLUG");
  return file ? file : "";
}

SimPlug::SimPlug(std::shared_ptr<usb::SimBus> bus, sim::CameraOptions camera, std::string file)
    : bus_(std::move(bus)), camera_(std::move(camera)), file_(std::move(file)) {
  // The id is handed to the thread by value, and follow alone tracks it from then on; -1 stands
  // for no camera plugged in.
  const int id = Exists(file_) ? bus_->Plug(std::make_shared<sim::SimCamera>(camera_)) : -1;
  thread_ = std::thread([this, id] { follow(id); });
}

SimPlug::~SimPlug() {
  // Must come before the join, which waits for the loop to see it, normally within one poll
  // interval.
  stop_ = true;
  thread_.join();
}

void SimPlug::follow(int id) {
  while (!stop_) {
    // Acts only when the file's state and the camera's differ. A file removed and made again
    // between two looks goes unnoticed.
    const bool wanted = Exists(file_);
    if (wanted && id < 0) {
      id = bus_->Plug(std::make_shared<sim::SimCamera>(camera_));
    } else if (!wanted && id >= 0) {
      bus_->Unplug(id);
      id = -1;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

}  // namespace zirn::host

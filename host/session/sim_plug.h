// Plugging the simulated camera in and out while zirn runs, for `watch` on
// --simulate: with ZIRN_SIM_PLUG=FILE the camera is in while FILE exists and
// out while it does not. Each plug brings a fresh camera that reads its card
// anew, so pictures added to the card folder between plugs show up as on a real
// card. Without the variable, --simulate plugs the camera once at the start.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/sim_camera.h"

namespace zirn::usb {
class SimBus;
}

namespace zirn::host {

class SimPlug {
 public:
  // The file ZIRN_SIM_PLUG names, or "".
  static std::string ControlFile();

  // Starts following file on the bus: a camera whose file exists now is in
  // when the constructor returns.
  SimPlug(std::shared_ptr<usb::SimBus> bus, sim::CameraOptions camera, std::string file);
  ~SimPlug();
  SimPlug(const SimPlug&) = delete;
  SimPlug& operator=(const SimPlug&) = delete;

 private:
  void follow(int id);

  std::shared_ptr<usb::SimBus> bus_;
  sim::CameraOptions camera_;
  std::string file_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace zirn::host

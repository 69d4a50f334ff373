// Whether a camera of one of the plug-in's models is on the USB bus, asked of
// the USB layer itself, before the plug-in's roster is started: so that with
// no such camera zirn can say so at once instead of waiting out the plug-in's
// seconds for one to attach. A camera that is there but not ready yet still
// gets the plug-in's wait; the question is only whether one is plugged in.
//
// The models' USB identities come from the plug-in's model extension: a
// plug-in without it leaves the question open (every wait is the plug-in's).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "host/session/plugin_loader.h"

namespace zirn::host {

enum class BusCamera { kPresent, kAbsent, kUnknown };

// The USB identities (vendor, product) of the plug-in's models; empty when it
// tells none.
std::vector<std::pair<uint16_t, uint16_t>> ModelUsbIds(const Plugin& plugin);

// kPresent once a device of one of the identities is on the bus of the
// process's USB backend; waits for one to be plugged in up to `bound` (0: not
// at all; a negative bound: until stop() says to stop), asking stop() every
// kWaitSlice. kUnknown for no identities.
BusCamera FindCameraOnBus(const std::vector<std::pair<uint16_t, uint16_t>>& ids,
                          std::chrono::milliseconds bound,
                          const std::function<bool()>& stop = nullptr);
inline constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace zirn::host

// The camera connection: the roster that openCamera starts and closeCamera
// stops, and the clock their waits use.
#pragma once

#include "platform/be/support.h"

class USBRoster;

// The running CanonRoster; null while no camera connection is open.
extern USBRoster* Roster;

// How openCamera and closeCamera sleep between their tests; snooze unless a
// test puts its own clock in. Read only on the host thread that opens or closes.
using ConnectionSleepFunction = void (*)(bigtime_t microseconds);
extern ConnectionSleepFunction ConnectionSleep;

// openCamera polls every kOpenPollInterval, at most kOpenPollCount times;
// closeCamera every kClosePollInterval, at most kClosePollCount times.
constexpr bigtime_t kOpenPollInterval = 50000;
constexpr int kOpenPollCount = 100;
constexpr bigtime_t kClosePollInterval = 20000;
constexpr int kClosePollCount = 200;

// Basic types of the platform layer: status codes, type codes, time.
#pragma once

#include <cstdint>

using status_t = int32_t;
using type_code = uint32_t;
using bigtime_t = int64_t;  // microseconds

constexpr status_t B_OK = 0;
constexpr status_t B_ERROR = -1;

// Sleeps the calling thread for the given number of microseconds.
void snooze(bigtime_t microseconds);

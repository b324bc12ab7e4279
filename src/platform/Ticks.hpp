#pragma once
// Monotonic high-resolution tick counter for the timers.
#include <cstdint>

namespace platform {

// Current tick count of a monotonic clock.
std::int64_t performanceCounter();
// Ticks per second of performanceCounter().
std::int64_t performanceFrequency();

}  // namespace platform

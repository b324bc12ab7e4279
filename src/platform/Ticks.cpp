#include "platform/Ticks.hpp"

#include <ctime>

namespace platform {

std::int64_t performanceCounter() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::int64_t performanceFrequency() { return 1000000000LL; }

}  // namespace platform

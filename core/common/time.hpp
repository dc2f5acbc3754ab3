#pragma once

#include <chrono>

namespace tarnwick {

// Every instant in the station is a UTC time point with nanoseconds.
using UtcTime = std::chrono::sys_time<std::chrono::nanoseconds>;

inline UtcTime utc_now() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace tarnwick

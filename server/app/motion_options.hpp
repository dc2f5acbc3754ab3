#pragma once

// Timings of antenna motion that the in-process test server shortens or
// simulates. The station itself always runs with the defaults.

#include <chrono>
#include <memory>

#include "positioner/positioner.hpp"
#include "tracking/session_clock.hpp"

namespace tarnwick {

struct MotionOptions {
  // What track sessions read and sleep on; the system clock when null.
  std::shared_ptr<SessionClock> clock;
  // How long a stow waits for each axis to arrive.
  std::chrono::steady_clock::duration reach_limit = reach_time_limit;

  SessionClock& session_clock() const { return clock ? *clock : *system_session_clock(); }
  std::shared_ptr<SessionClock> shared_clock() const {
    return clock ? clock : system_session_clock();
  }
};

}  // namespace tarnwick

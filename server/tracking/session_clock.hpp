#pragma once

// The clock a track session reads and sleeps on. The station runs on the
// system clock; tests put a simulated clock here to step a pass exactly.

#include <chrono>
#include <memory>
#include <stop_token>

#include <boost/asio/awaitable.hpp>

#include "common/time.hpp"

namespace tarnwick {

class SessionClock {
 public:
  virtual ~SessionClock() = default;
  virtual UtcTime now() const = 0;
  // Waits `d` of this clock's time, or returns early once `stop` is
  // requested. The awaiting coroutine must run on a strand: a stop
  // request is delivered through it.
  virtual boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds d,
                                                 const std::stop_token& stop) = 0;
};

std::shared_ptr<SessionClock> system_session_clock();

// Sleeps until `t` on `clock`, re-reading the clock at least once a second
// so that a clock set forward or back is followed. Returns early on stop.
boost::asio::awaitable<void> sleep_until(SessionClock& clock, UtcTime t,
                                         const std::stop_token& stop);

}  // namespace tarnwick

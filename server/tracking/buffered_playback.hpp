#pragma once

// Buffered playback: the track session's mode for a positioner with an
// on-board track buffer. The pass goes up as timed points about two minutes
// ahead of the positioner's own clock; the session keeps the buffer filled
// and watches the playback status until the firmware reports the end.

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "positioner/track_buffer.hpp"
#include "tracking/session_clock.hpp"
#include "tracking/track_session.hpp"

namespace tarnwick {

namespace playback {
inline constexpr std::chrono::seconds horizon{120};
inline constexpr std::chrono::seconds lateness_tolerance{5};
inline constexpr int max_resyncs = 2;
inline constexpr std::chrono::milliseconds prepositioning_poll{500};
inline constexpr std::chrono::seconds playback_poll{1};
}  // namespace playback

struct PlaybackContext {
  const TrackSessionPlan& plan;
  TrackBuffer& buffer;
  SessionClock& clock;
  std::function<void(SessionState, std::string)> publish;
  std::stop_token stop;
};

// Prepares, starts and watches the track until the firmware reports it done
// (success), a step fails (its error), or a stop is requested (success,
// returned at the next wait without sending anything more).
boost::asio::awaitable<Status> play_buffered_track(PlaybackContext ctx);

}  // namespace tarnwick

#pragma once

// A satellite track session: waits for the pre-pass window, turns the
// antenna to the rise point, follows the pass until LOS, stows, and
// publishes its status in a cell that readers copy without waiting.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "app/tasks.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"
#include "common/time.hpp"
#include "orbits/elements.hpp"
#include "orbits/predict.hpp"
#include "positioner/positioner.hpp"
#include "settings/ground_station.hpp"
#include "state/station_state.hpp"
#include "tracking/session_clock.hpp"

namespace tarnwick {

enum class SessionState { idle, prepass, aos, tracking, los, error };
std::string_view to_text(SessionState s);

struct TrackSessionStatus {
  SessionState state = SessionState::idle;
  std::string satellite_name;
  std::string message;
  bool flip = false;

  bool operator==(const TrackSessionStatus&) const = default;
};
json::Json to_json(const TrackSessionStatus& s);

// What a session is started with; fixed for its whole life.
struct TrackSessionPlan {
  std::string satellite_name;
  std::uint64_t norad_id = 0;
  Elements elements;
  GroundStation station;
  UtcTime aos{};
  std::optional<UtcTime> los;
  std::int64_t pre_pass_lead_s = 0;
  std::int64_t track_step_s = 1;
  std::optional<Pointing> stow;
  bool flip = false;
};

// The instant the pre-pass window opens, or nothing when the lead moves it
// outside the representable time range.
std::optional<UtcTime> pre_pass_start(UtcTime aos, std::int64_t lead_s);
// The pause between steps: the asked seconds, at least one; nothing when
// they do not fit the clock's nanoseconds.
std::optional<std::chrono::nanoseconds> track_step(std::int64_t step_s);

// How a kind of positioner follows a pass.
enum class TrackMode { live_stepping, buffered_playback };
TrackMode track_mode(RotatorKind kind);

class TrackSession {
 public:
  // Publishes the first status and spawns the session's task on `executor`.
  static std::shared_ptr<TrackSession> start(boost::asio::any_io_executor executor,
                                             TrackSessionPlan plan, Positioner positioner,
                                             std::shared_ptr<StationState> state,
                                             std::shared_ptr<SessionClock> clock);

  TrackSessionStatus status() const { return status_->get(); }
  const TaskHandle& task() const { return task_; }
  void abort() const { task_.abort(); }

 private:
  std::shared_ptr<Guarded<TrackSessionStatus>> status_;
  TaskHandle task_;
};

}  // namespace tarnwick

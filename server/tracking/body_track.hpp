#pragma once

// Following the Sun or the Moon: a task that points the antenna at the body
// every few seconds while it is above the horizon, until it is aborted.

#include <chrono>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "app/tasks.hpp"
#include "common/json_record.hpp"
#include "orbits/sun_moon.hpp"
#include "positioner/positioner.hpp"
#include "settings/ground_station.hpp"
#include "state/station_state.hpp"
#include "tracking/session_clock.hpp"

namespace tarnwick {

struct BodyTrackStatus {
  Body body = Body::sun;
  double az_deg = 0;  // the body's computed position, not the positioner's
  double el_deg = 0;
  std::string message;

  bool operator==(const BodyTrackStatus&) const = default;
};
json::Json to_json(const BodyTrackStatus& s);

// "Sun" or "Moon".
std::string_view display_name(Body body);

// The pause between rounds: the asked seconds, at least one.
std::chrono::seconds body_track_step(std::uint64_t step_s);

class BodyTrack {
 public:
  // Publishes the "starting" status and spawns the task on `executor`.
  static std::shared_ptr<BodyTrack> start(boost::asio::any_io_executor executor, Body body,
                                          GroundStation station, std::chrono::seconds step,
                                          Positioner positioner,
                                          std::shared_ptr<SessionClock> clock);

  BodyTrackStatus status() const { return status_->get(); }
  const TaskHandle& task() const { return task_; }
  void abort() const { task_.abort(); }

 private:
  std::shared_ptr<Guarded<BodyTrackStatus>> status_;
  TaskHandle task_;
};

}  // namespace tarnwick

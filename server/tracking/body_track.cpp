/*
 * Keeps the positioner pointed at the Sun or the Moon on a repeating schedule. start builds a
 * shared status and an immutable Plan, then spawns run on a new strand as an abortable task. Each
 * round, run computes the body's position at the session clock's time and commands the positioner
 * when the body is above the horizon. It then writes the round's outcome into the shared status,
 * which the track's owner can read while the loop runs.
 */
#include "tracking/body_track.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tarnwick {

namespace net = boost::asio;

json::Json to_json(const BodyTrackStatus& s) {
  return json::Json{{"az_deg", s.az_deg},
                    {"body", std::string(body_name(s.body))},
                    {"el_deg", s.el_deg},
                    {"message", s.message}};
}

std::string_view display_name(Body body) {
  // Any body other than the Sun is named "Moon".
  return body == Body::sun ? "Sun" : "Moon";
}

std::chrono::seconds body_track_step(std::uint64_t step_s) {
  // A day is plenty; the cap keeps the clock's nanoseconds from overflowing.
  constexpr std::uint64_t longest = 86'400;
  // A step of 0 becomes 1 second and 100,000 becomes 86,400.
  return std::chrono::seconds(std::clamp<std::uint64_t>(step_s, 1, longest));
}

namespace {

struct Plan {
  Body body;
  GroundStation station;
  std::chrono::seconds step;
  Positioner positioner;
  std::shared_ptr<SessionClock> clock;
  std::shared_ptr<Guarded<BodyTrackStatus>> status;
};

// One round: the message it ends with.
net::awaitable<std::string> point_at(const Plan& plan, const BodyPosition& p) {
  // Positioner kinds that take both axes together get one goto_azel. A failure there is still
  // reported as "AZ goto failed".
  if (pair_in_one_goto(plan.positioner.kind())) {
    auto sent = co_await plan.positioner.goto_azel(p.azimuth_deg, p.elevation_deg);
    co_return sent ? std::string("tracking") : "AZ goto failed: " + sent.error();
  }
  // Otherwise azimuth goes first, and a failed azimuth means no elevation command is sent.
  auto az = co_await plan.positioner.goto_axis(Axis::az, p.azimuth_deg);
  if (!az) {
    co_return "AZ goto failed: " + az.error();
  }
  auto el = co_await plan.positioner.goto_axis(Axis::el, p.elevation_deg);
  co_return el ? std::string("tracking") : "EL goto failed: " + el.error();
}

net::awaitable<void> run(std::shared_ptr<const Plan> plan, std::stop_token stop) {
  while (!stop.stop_requested()) {
    const BodyPosition p = body_position(plan->body, plan->station, plan->clock->now());
    std::string message;
    // An elevation of exactly 0 counts as below the horizon: no command is sent and the positioner
    // stays where it was.
    if (p.elevation_deg > 0) {
      message = co_await point_at(*plan, p);
    } else {
      message =
          fmt::format("{} is below the horizon -- holding last position", display_name(plan->body));
    }
    // Checked again after the goto, so a stop during it does not write a status.
    if (stop.stop_requested()) {
      break;
    }
    plan->status->set(BodyTrackStatus{plan->body, p.azimuth_deg, p.elevation_deg, message});
    // The sleep gets the stop token, and the loop condition then ends the task.
    co_await plan->clock->sleep_for(plan->step, stop);
  }
}

}  // namespace

std::shared_ptr<BodyTrack> BodyTrack::start(net::any_io_executor executor, Body body,
                                            GroundStation station, std::chrono::seconds step,
                                            Positioner positioner,
                                            std::shared_ptr<SessionClock> clock) {
  auto track = std::make_shared<BodyTrack>();
  // Until the first round finishes, the status reads "starting" at 0, 0.
  track->status_ =
      std::make_shared<Guarded<BodyTrackStatus>>(BodyTrackStatus{body, 0, 0, "starting"});
  // The const Plan is shared by the task's lambda, which keeps the positioner, clock and status
  // alive as long as the task runs.
  auto plan = std::make_shared<const Plan>(Plan{
      body, std::move(station), step, std::move(positioner), std::move(clock), track->status_});
  TaskBody task_body = [plan](std::stop_token stop) { return run(plan, stop); };
  track->task_ = spawn_abortable(net::make_strand(executor), "body track", std::move(task_body));
  return track;
}

}  // namespace tarnwick

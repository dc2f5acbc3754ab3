/*
 * Runs a satellite track session as an abortable task on a strand. Runner::run_steps checks the
 * drive state and the plan, sleeps until the pre-pass window, and empties the track buffer in
 * buffered mode. It then enables the axes when the drive is in standby, and either steps the
 * positioner itself or hands the pass to play_buffered_track. The runner and the session handle
 * share one guarded status cell. A cleanup disables the axes again, however the task ended, but
 * only if the runner enabled them.
 */
#include "tracking/track_session.hpp"

#include <cmath>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "orbits/observer.hpp"
#include "orbits/sgp4.hpp"
#include "tracking/buffered_playback.hpp"

namespace tarnwick {

namespace net = boost::asio;

std::string_view to_text(SessionState s) {
  switch (s) {
    case SessionState::idle:
      return "idle";
    case SessionState::prepass:
      return "prepass";
    case SessionState::aos:
      return "aos";
    case SessionState::tracking:
      return "tracking";
    case SessionState::los:
      return "los";
    case SessionState::error:
      return "error";
  }
  // Reached only for a value outside the enumerators, which is reported as an error.
  return "error";
}

json::Json to_json(const TrackSessionStatus& s) {
  return json::Json{{"flip", s.flip},
                    {"message", s.message},
                    {"satellite_name", s.satellite_name},
                    {"state", std::string(to_text(s.state))}};
}

std::optional<UtcTime> pre_pass_start(UtcTime aos, std::int64_t lead_s) {
  const auto lead = checked_nanoseconds<std::chrono::seconds>(lead_s);
  if (!lead) {
    return std::nullopt;
  }
  return checked_sub(aos, *lead);
}

std::optional<std::chrono::nanoseconds> track_step(std::int64_t step_s) {
  return checked_nanoseconds<std::chrono::seconds>(std::max<std::int64_t>(step_s, 1));
}

TrackMode track_mode(RotatorKind kind) {
  // Only the kind decides the mode; the other config fields are left empty and zero.
  return rotator_capabilities(RotatorConfig{kind, {}, 0}).buffered_tracking
             ? TrackMode::buffered_playback
             : TrackMode::live_stepping;
}

namespace {

constexpr std::string_view estop_message =
    "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby before tracking";

double reduce_360(double deg) {
  double r = std::fmod(deg, 360.0);
  return r < 0 ? r + 360.0 : r;
}

// Whether the session enabled the axes itself and must disable them again.
struct StandbyGuard {
  // Set by the runner and read by the cleanup after the body has ended; both hold it through a
  // shared_ptr.
  std::atomic<bool> armed{false};
};

class Runner {
 public:
  Runner(TrackSessionPlan plan, Positioner positioner, std::shared_ptr<StationState> state,
         std::shared_ptr<SessionClock> clock, std::shared_ptr<Guarded<TrackSessionStatus>> status,
         std::shared_ptr<StandbyGuard> guard)
      : plan_(std::move(plan)),
        positioner_(std::move(positioner)),
        state_(std::move(state)),
        clock_(std::move(clock)),
        status_(std::move(status)),
        guard_(std::move(guard)),
        observer_(plan_.station) {}

  net::awaitable<void> run(std::stop_token stop) {
    // The token is stored first because every step below checks it. An error is published only
    // when no stop was requested, so an aborted session keeps its last status.
    stop_ = stop;
    auto ended = co_await run_steps();
    if (!ended && !stop_.stop_requested()) {
      publish(SessionState::error, ended.error());
    }
  }

 private:
  void publish(SessionState s, std::string message) {
    status_->set(TrackSessionStatus{s, plan_.satellite_name, std::move(message), plan_.flip});
  }
  bool stopped() const { return stop_.stop_requested(); }

  // An error ends the session with that message; a stop ends it quietly
  // (answered as success, checked by the caller).
  net::awaitable<Status> run_steps() {
    // A disabled drive is refused before any command reaches the positioner.
    if (state_->drive_state().get() == DriveState::disabled) {
      co_return fail(std::string(estop_message));
    }
    const TrackMode mode = track_mode(positioner_.kind());
    // Checked before the pre-pass wait, so a plan whose LOS has gone by fails at once instead of
    // sleeping first.
    if (plan_.los && clock_->now() >= *plan_.los) {
      co_return fail("pass already ended -- nothing to track");
    }
    const auto pre_start = pre_pass_start(plan_.aos, plan_.pre_pass_lead_s);
    const auto step = track_step(plan_.track_step_s);
    if (!pre_start || !step) {
      // The start command refuses such values; a plan built elsewhere is
      // refused here rather than computed.
      co_return fail("bad arguments: prePassLeadSeconds or trackStepSeconds out of range");
    }
    // A session started inside the window goes straight on without sleeping.
    if (clock_->now() < *pre_start) {
      publish(SessionState::idle, "waiting for pre-pass window");
      co_await sleep_until(*clock_, *pre_start, stop_);
      if (stopped()) {
        co_return Status{};
      }
    }
    // The buffer's own playback is stopped and emptied before anything
    // else reaches the positioner.
    const auto buffer = mode == TrackMode::buffered_playback ? positioner_.track_buffer() : nullptr;
    if (mode == TrackMode::buffered_playback) {
      if (!buffer) {
        co_return fail("this positioner has no track buffer");
      }
      if (auto r = co_await buffer->ts_stop(); !r) {
        co_return fail(r.error());
      }
      if (auto r = co_await buffer->ts_clear(); !r) {
        co_return fail(r.error());
      }
      if (stopped()) {
        co_return Status{};
      }
    }
    // Axes are enabled only from Standby. With the drive already enabled the guard stays unarmed,
    // and the cleanup leaves the axes as they were.
    if (state_->drive_state().get() == DriveState::standby) {
      // Armed before the enables go out, so a stop during them still
      // disables the axes.
      guard_->armed = true;
      co_await positioner_.enable_axis(Axis::az);
      co_await positioner_.enable_axis(Axis::el);
      state_->set_axis_enabled(Axis::az, true);
      state_->set_axis_enabled(Axis::el, true);
      if (stopped()) {
        co_return Status{};
      }
    }
    switch (mode) {
      case TrackMode::live_stepping:
        co_return co_await live_stepping(*step);
      case TrackMode::buffered_playback: {
        // The context and publish callback refer to this runner, which stays alive until the
        // awaited playback returns.
        auto work = play_buffered_track(PlaybackContext{
            plan_, *buffer, *clock_,
            [this](SessionState s, std::string message) { publish(s, std::move(message)); },
            stop_});
        co_return co_await std::move(work);
      }
    }
    co_return Status{};
  }

  net::awaitable<Status> live_stepping(std::chrono::nanoseconds step) {
    // The propagator is made once; a failure here ends the session before anything moves.
    auto sgp4 = Sgp4::create(plan_.elements);
    if (!sgp4) {
      co_return fail(sgp4.error());
    }
    sgp4_.emplace(std::move(*sgp4));

    publish(SessionState::prepass, "slewing to rise position");
    // The first point is for AOS, or for now if AOS has passed. It is commanded at once, so the
    // slew happens during the pre-pass window.
    const UtcTime t0 = std::max(clock_->now(), plan_.aos);
    auto first = co_await point_at(t0);
    if (!first) {
      co_return fail(first.error());
    }
    if (stopped()) {
      co_return Status{};
    }
    if (clock_->now() < t0) {
      publish(SessionState::prepass, "slewed to rise position, waiting for AOS");
      co_await sleep_until(*clock_, t0, stop_);
      if (stopped()) {
        co_return Status{};
      }
    }
    publish(SessionState::aos, "starting tracking");
    // Each round points at the current time, then sleeps one step. Without a LOS, the loop ends
    // only on a stop or a failed command. With a 5 s step, positions go out at about t, t+5 s,
    // t+10 s, plus the time each command takes.
    for (;;) {
      const UtcTime now = clock_->now();
      if (plan_.los && now >= *plan_.los) {
        break;
      }
      auto p = co_await point_at(now);
      if (!p) {
        co_return fail(p.error());
      }
      if (stopped()) {
        co_return Status{};
      }
      publish(SessionState::tracking,
              fmt::format("tracking -- az {:.1f} el {:.1f}", p->az_deg, p->el_deg));
      co_await clock_->sleep_for(step, stop_);
      if (stopped()) {
        co_return Status{};
      }
    }
    // Stowing happens only after reaching LOS, never after a stop.
    if (plan_.stow) {
      publish(SessionState::los, "LOS -- stowing");
      auto r = co_await positioner_.goto_azel(plan_.stow->az_deg, plan_.stow->el_deg);
      if (!r) {
        co_return fail(r.error());
      }
    }
    publish(SessionState::los, "pass complete");
    co_return Status{};
  }

  net::awaitable<Result<Pointing>> point_at(UtcTime t) {
    auto look = look_angles(observer_, *sgp4_, t);
    if (!look) {
      co_return fail(look.error());
    }
    // Azimuth is folded into [0, 360) before any flip, so -15 becomes 345. The flip state carries
    // over from call to call through the pass.
    Pointing p{reduce_360(look->az_deg), look->el_deg};
    if (plan_.flip) {
      p = flip_pointing(p.az_deg, p.el_deg, flip_state_);
    }
    auto sent = co_await positioner_.goto_azel(p.az_deg, p.el_deg);
    if (!sent) {
      co_return fail(sent.error());
    }
    co_return p;
  }

  TrackSessionPlan plan_;
  Positioner positioner_;
  std::shared_ptr<StationState> state_;
  std::shared_ptr<SessionClock> clock_;
  std::shared_ptr<Guarded<TrackSessionStatus>> status_;
  std::shared_ptr<StandbyGuard> guard_;
  std::stop_token stop_;
  Observer observer_;
  std::optional<Sgp4> sgp4_;
  FlipState flip_state_;
};

}  // namespace

std::shared_ptr<TrackSession> TrackSession::start(net::any_io_executor executor,
                                                  TrackSessionPlan plan, Positioner positioner,
                                                  std::shared_ptr<StationState> state,
                                                  std::shared_ptr<SessionClock> clock) {
  // The status cell exists before the task is spawned, so status() reads idle immediately.
  auto session = std::make_shared<TrackSession>();
  session->status_ = std::make_shared<Guarded<TrackSessionStatus>>(TrackSessionStatus{
      SessionState::idle, plan.satellite_name, "waiting for pre-pass window", plan.flip});
  auto guard = std::make_shared<StandbyGuard>();
  auto runner = std::make_shared<Runner>(std::move(plan), positioner, state, std::move(clock),
                                         session->status_, guard);
  // The body lambda holds the runner through a shared_ptr, keeping it alive for the whole
  // coroutine.
  TaskBody body = [runner](std::stop_token stop) { return runner->run(stop); };
  // Runs however the body ended, an abort included.
  TaskCleanup cleanup = [guard, positioner, state]() -> net::awaitable<void> {
    if (!guard->armed) {
      co_return;
    }
    co_await positioner.disable_axis(Axis::az);
    co_await positioner.disable_axis(Axis::el);
    state->set_axis_enabled(Axis::az, false);
    state->set_axis_enabled(Axis::el, false);
  };
  // A strand is required because SessionClock::sleep_for delivers a stop request by posting to the
  // awaiting coroutine's executor.
  session->task_ = spawn_abortable(net::make_strand(executor), "track session", std::move(body),
                                   std::move(cleanup));
  return session;
}

}  // namespace tarnwick

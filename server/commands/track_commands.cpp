// The satellite track session and body track commands: start, status and
// stop.

#include <fmt/format.h>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/families.hpp"
#include "commands/target_reading.hpp"
#include "common/activity_log.hpp"
#include "common/time_text.hpp"
#include "orbits/tle_cache.hpp"
#include "positioner/track_buffer.hpp"
#include "settings/ground_station.hpp"
#include "tracking/body_track.hpp"
#include "tracking/track_session.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

// Seconds before AOS that the session begins, and the step between track points; both are checked
// in start_track_session through track_step and pre_pass_start. The stow angles are used only when
// both are given.
struct StartArgs {
  std::int64_t lead_s = 0;
  std::int64_t step_s = 0;
  std::optional<double> stow_az_deg;
  std::optional<double> stow_el_deg;
};

// A number as the session start line writes it: shortest form, with at
// least one fractional digit.
std::string with_fraction(double v) {
  // The "{}" format gives the shortest form that reads back to the same value, so 180.0 prints as
  // "180", holds only digits and gains ".0" to become "180.0", while 12.5 stays "12.5". A value
  // printed in exponent form, such as 1e+20, gets no ".0" because 'e' and '+' are outside the
  // checked set.
  std::string s = fmt::format("{}", v);
  if (s.find_first_not_of("-0123456789") == std::string::npos) {
    s += ".0";
  }
  return s;
}

// Shared message for arguments that track_step or pre_pass_start reject.
std::string out_of_range(std::string_view key, std::int64_t value) {
  return fmt::format("bad arguments: {} {} is too large for the session's time arithmetic", key,
                     value);
}

// Sessions run on the runtime, not on the strand of the tab that started
// them, so that closing the tab does not hold them up.
net::any_io_executor session_executor(const net::any_io_executor& request_executor) {
  using Strand = net::strand<net::io_context::executor_type>;
  // target<Strand>() is non-null only when the request executor is exactly an io_context strand;
  // its inner executor is the plain io_context one. Any other executor type is used as it stands.
  if (const auto* strand = request_executor.target<Strand>()) {
    return strand->get_inner_executor();
  }
  return request_executor;
}

// One blocking call fills both fields. An empty cache means no TLE cache exists, which
// start_track_session reports separately from a missing element set.
struct Loaded {
  GroundStation station;
  std::optional<TleCache> cache;
};

// The stow angles may be absent, and one given without the other is later ignored.
StartArgs read_start_args(json::RecordReader& r) {
  StartArgs s;
  s.lead_s = r.required<std::int64_t>("prePassLeadSeconds");
  s.step_s = r.required<std::int64_t>("trackStepSeconds");
  s.stow_az_deg = r.optional<double>("stowAzDeg");
  s.stow_el_deg = r.optional<double>("stowElDeg");
  return s;
}

// The checks run in this order: step, connection, target, AOS, lead, then TLE cache and element
// set. Any failure returns before a session is built or anything is logged.
net::awaitable<Result<Done>> start_track_session(const CommandContext& ctx, const StartArgs& a) {
  if (!track_step(a.step_s)) {
    co_return fail(out_of_range("trackStepSeconds", a.step_s));
  }
  std::optional<Positioner> positioner;
  {
    // The positioner is copied out inside the block so the hold on the slot ends before the awaits
    // that follow.
    auto slot = co_await ctx.state->positioner_slot().lock();
    positioner = *slot;
  }
  if (!positioner) {
    co_return fail("not connected");
  }
  const TargetReading reading = read_target(*ctx.state);
  const MissionStatus& target = reading.status;
  if (!target.norad_id) {
    co_return fail("no active satellite target selected in Mission Selector");
  }
  const auto aos = reading.aos;
  if (!aos) {
    co_return fail("active target has no AOS time");
  }
  const auto los = reading.los;
  // A falsy result from pre_pass_start for this AOS and lead is reported as the lead being out of
  // range.
  if (!pre_pass_start(*aos, a.lead_s)) {
    co_return fail(out_of_range("prePassLeadSeconds", a.lead_s));
  }

  // The ground station and TLE cache are read together on the blocking pool, not on the request's
  // executor.
  auto load = []() { return Loaded{load_ground_station(), load_tle_cache()}; };
  const auto loaded = co_await blocking_call(ctx, load);
  if (!loaded.cache) {
    co_return fail("No TLE cache -- refresh TLEs in Station Setup first.");
  }
  auto elements = find_elements(*loaded.cache, *target.norad_id);
  if (!elements) {
    co_return fail(
        fmt::format("No TLE for NORAD {} -- refresh TLEs in Station Setup.", *target.norad_id));
  }

  TrackSessionPlan plan;
  plan.satellite_name = target.mission;
  plan.norad_id = *target.norad_id;
  plan.elements = std::move(*elements);
  plan.station = loaded.station;
  plan.aos = *aos;
  plan.los = los;
  plan.pre_pass_lead_s = a.lead_s;
  plan.track_step_s = a.step_s;
  if (a.stow_az_deg && a.stow_el_deg) {
    plan.stow = Pointing{*a.stow_az_deg, *a.stow_el_deg};
  }
  // Flip is on only when the target's maximum elevation is known and reaches the station's
  // flip-mode elevation. With a threshold of 75, a maximum of 80 gives true, and an absent maximum
  // gives false.
  plan.flip = target.max_elevation_deg &&
              *target.max_elevation_deg >= loaded.station.flip_mode_elevation_deg;

  // los and stow are written as Some(...) or None, and the stow angles go through with_fraction so
  // whole degrees show a decimal.
  log_tracking(fmt::format(
      "track session started: {} (norad_id={}, aos={}, los={}, lead={}s, step={}s, stow={}, "
      "flip={})",
      target.mission, *target.norad_id, format_utc_display(*aos),
      los ? "Some(" + format_rfc3339_utc(*los) + ")" : std::string("None"), a.lead_s, a.step_s,
      plan.stow ? "Some((" + with_fraction(plan.stow->az_deg) + ", " +
                      with_fraction(plan.stow->el_deg) + "))"
                : std::string("None"),
      plan.flip));

  const auto executor = session_executor(co_await net::this_coro::executor);
  auto session = TrackSession::start(executor, std::move(plan), *positioner, ctx.state,
                                     ctx.motion_options().shared_clock());
  // The new session goes into the slot under the lock, so the slot holds at most one. The session
  // it replaces is aborted after the lock is released and is not joined.
  std::shared_ptr<TrackSession> replaced;
  {
    auto slot = co_await ctx.state->track_session_slot().lock();
    replaced = std::exchange(*slot, session);
  }
  if (replaced) {
    replaced->abort();
  }
  co_return Done{};
}

net::awaitable<Result<std::optional<TrackSessionStatus>>> get_track_session_status(
    const CommandContext& ctx, const NoArgs&) {
  // The slot stays locked while status() is read, so a concurrent start or stop cannot swap the
  // session out mid-read.
  auto slot = co_await ctx.state->track_session_slot().lock();
  if (!*slot) {
    co_return std::nullopt;
  }
  co_return (*slot)->status();
}

net::awaitable<Result<Done>> stop_track_session(const CommandContext& ctx, const NoArgs&) {
  log_tracking("track session stop commanded");
  std::optional<Positioner> positioner;
  {
    auto slot = co_await ctx.state->positioner_slot().lock();
    positioner = *slot;
  }
  if (!positioner) {
    co_return fail("not connected");
  }
  // The stop path depends on how this positioner kind tracks. Live stepping is stopped here, and
  // buffered playback is stopped by the firmware.
  switch (track_mode(positioner->kind())) {
    case TrackMode::live_stepping: {
      std::shared_ptr<TrackSession> session;
      {
        auto slot = co_await ctx.state->track_session_slot().lock();
        // The slot is emptied first, so status reads report no session while the stop is under
        // way.
        session = std::exchange(*slot, nullptr);
      }
      // The session ends before the stops go out, so no step of it can
      // follow them and turn the antenna again.
      if (session) {
        session->abort();
        co_await session->task().join();
      }
      // The slot is locked again because the positioner may have disconnected while the join was
      // awaited. When it has, no stops are sent and the command still succeeds.
      auto slot = co_await ctx.state->positioner_slot().lock();
      if (slot->has_value()) {
        co_await (*slot)->stop_axis(Axis::az);
        co_await (*slot)->stop_axis(Axis::el);
      }
      co_return Done{};
    }
    case TrackMode::buffered_playback: {
      // The firmware stops its own playback; the session stays in its slot
      // and ends through the status it reads next.
      const auto buffer = positioner->track_buffer();
      // A failure from the firmware stop is passed back to the caller as the command's error.
      auto stopped = co_await buffer->ts_stop();
      if (!stopped) {
        co_return fail(stopped.error());
      }
      co_return Done{};
    }
  }
  // Reached only if track_mode yields a value that the switch does not list.
  co_return Done{};
}

// Used as the precondition of start_body_track_session only; the satellite session start has no
// such check.
Status not_estopped(const CommandContext& ctx) {
  if (ctx.state->drive_state().get() == DriveState::disabled) {
    return fail("rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first");
  }
  return {};
}

struct BodyTrackArgs {
  Body body = Body::sun;
  std::uint64_t step_s = 0;
};

BodyTrackArgs read_body_track_args(json::RecordReader& r) {
  BodyTrackArgs out;
  // Only "sun" and "moon" map to a Body.
  out.body = r.required_enum<Body>("body", {{"sun", Body::sun}, {"moon", Body::moon}});
  out.step_s = r.required<std::uint64_t>("stepSeconds");
  return out;
}

net::awaitable<Result<Done>> start_body_track_session(const CommandContext& ctx,
                                                      const BodyTrackArgs& a) {
  std::optional<Positioner> positioner;
  {
    auto slot = co_await ctx.state->positioner_slot().lock();
    positioner = *slot;
  }
  if (!positioner) {
    co_return fail("not connected");
  }
  // The ground station is read directly here, not through blocking_call as start_track_session
  // does.
  GroundStation station = load_ground_station();
  log_tracking(
      fmt::format("body track session started: {} (step={}s)", display_name(a.body), a.step_s));
  const auto executor = session_executor(co_await net::this_coro::executor);
  auto track = BodyTrack::start(executor, a.body, std::move(station), body_track_step(a.step_s),
                                *positioner, ctx.motion_options().shared_clock());
  // The same swap as for satellite sessions: at most one body track stays in the slot, and the one
  // replaced is aborted without a join.
  std::shared_ptr<BodyTrack> replaced;
  {
    auto slot = co_await ctx.state->body_track_slot().lock();
    replaced = std::exchange(*slot, track);
  }
  if (replaced) {
    replaced->abort();
  }
  co_return Done{};
}

net::awaitable<Result<std::optional<BodyTrackStatus>>> get_body_track_status(
    const CommandContext& ctx, const NoArgs&) {
  auto slot = co_await ctx.state->body_track_slot().lock();
  if (!*slot) {
    co_return std::nullopt;
  }
  co_return (*slot)->status();
}

net::awaitable<Result<Done>> stop_body_track_session(const CommandContext& ctx, const NoArgs&) {
  log_tracking("body track session stop commanded");
  // Unlike stop_track_session, this does not require a connection or branch on track mode. The
  // track is always taken out, and the stops go out only if a positioner is connected at that
  // point.
  std::shared_ptr<BodyTrack> track;
  {
    auto slot = co_await ctx.state->body_track_slot().lock();
    track = std::exchange(*slot, nullptr);
  }
  // The round under way ends before the stops go out, so no goto of it can
  // follow them and turn the antenna again.
  if (track) {
    track->abort();
    co_await track->task().join();
  }
  auto slot = co_await ctx.state->positioner_slot().lock();
  if (slot->has_value()) {
    co_await (*slot)->stop_axis(Axis::az);
    co_await (*slot)->stop_axis(Axis::el);
  }
  co_return Done{};
}

}  // namespace

// Commands marked state_changing are start and stop; status reads are read_only. Only the body
// track start carries a precondition.
void add_track_commands(CommandList& list) {
  constexpr auto R = CommandClass::read_only;
  constexpr auto S = CommandClass::state_changing;
  add(list, CommandDef{
                .name = "start_track_session",
                .cls = S,
                .read = read_start_args,
                .handler = start_track_session,
            });
  add(list, CommandDef{
                .name = "get_track_session_status",
                .cls = R,
                .handler = get_track_session_status,
            });
  add(list, CommandDef{
                .name = "stop_track_session",
                .cls = S,
                .handler = stop_track_session,
            });
  add(list, CommandDef{
                .name = "start_body_track_session",
                .cls = S,
                .read = read_body_track_args,
                .handler = start_body_track_session,
                .precondition = not_estopped,
            });
  add(list, CommandDef{
                .name = "get_body_track_status",
                .cls = R,
                .handler = get_body_track_status,
            });
  add(list, CommandDef{
                .name = "stop_body_track_session",
                .cls = S,
                .handler = stop_body_track_session,
            });
}

}  // namespace tarnwick::commands

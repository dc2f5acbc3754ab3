// The positioner and rotator commands: configuration, connection, drive
// state and motion.

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

#include "commands/families.hpp"
#include "common/log.hpp"
#include "positioner/positioner.hpp"
#include "settings/device_config.hpp"
#include "tracking/body_track.hpp"
#include "tracking/track_session.hpp"
#include "wire/settings_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

constexpr std::string_view estop_message =
    "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first";
constexpr std::string_view not_connected = "not connected";
constexpr std::chrono::milliseconds scan_timeout{15'000};

bool estopped(const CommandContext& ctx) {
  return ctx.state->drive_state().get() == DriveState::disabled;
}

template <class F>
net::awaitable<CommandResult> blocking(const CommandContext& ctx, const F& f) {
  std::function<CommandResult()> fn = f;
  auto result = co_await run_blocking(ctx, std::move(fn));
  co_return result;
}

CommandResult reply(const Result<std::string>& r) {
  if (!r) {
    return fail(r.error());
  }
  return Json(*r);
}

void set_both_flags(StationState& state, bool on) {
  state.set_axis_enabled(Axis::az, on);
  state.set_axis_enabled(Axis::el, on);
}

// Runs one operation on the connected positioner with the slot's lock held
// for the whole exchange. `op` must not be a coroutine itself: what it
// captures does not outlive this call's expression.
template <class Op>
net::awaitable<CommandResult> on_positioner(const CommandContext& ctx, Op op) {
  auto slot = co_await ctx.state->positioner_slot().lock();
  if (!slot->has_value()) {
    co_return fail(std::string(not_connected));
  }
  auto work = op(**slot);
  auto result = co_await std::move(work);
  co_return reply(result);
}

struct AxisDegrees {
  Axis axis = Axis::az;
  double value = 0;
};

Result<Axis> axis_args(const json::Document& args) {
  return read_args(args, [](json::RecordReader& r) {
    return r.required_enum<Axis>("axis", {{"az", Axis::az}, {"el", Axis::el}});
  });
}

Result<AxisDegrees> axis_value_args(const json::Document& args, std::string_view key) {
  return read_args(args, [key](json::RecordReader& r) {
    AxisDegrees a;
    a.axis = r.required_enum<Axis>("axis", {{"az", Axis::az}, {"el", Axis::el}});
    a.value = r.required<double>(key);
    return a;
  });
}

// --- configuration -----------------------------------------------------------

net::awaitable<CommandResult> get_rotator_config(const CommandContext& ctx, const json::Document&) {
  auto result = co_await blocking(
      ctx, []() -> CommandResult { return Json(to_json(load_rotator_config())); });
  co_return result;
}

net::awaitable<CommandResult> set_rotator_config(const CommandContext& ctx,
                                                 const json::Document& args) {
  auto config = read_args(args, [](json::RecordReader& r) {
    auto nested = r.object("config");
    return read_rotator_config(nested);
  });
  if (!config) {
    co_return fail(config.error());
  }
  auto work = [c = *config]() -> CommandResult {
    auto saved = save_rotator_config(c);
    if (!saved) {
      return fail(saved.error());
    }
    return Json(nullptr);
  };
  auto result = co_await blocking(ctx, work);
  co_return result;
}

net::awaitable<CommandResult> list_rotator_ports(const CommandContext& ctx, const json::Document&) {
  auto result = co_await blocking(ctx, []() -> CommandResult {
    auto ports = list_serial_ports();
    if (!ports) {
      return fail(ports.error());
    }
    return Json(*ports);
  });
  co_return result;
}

Json to_wire(const RotatorCapabilities& c) {
  return Json{{"buffered_tracking", c.buffered_tracking},
              {"has_enable", c.has_enable},
              {"has_home", c.has_home},
              {"has_jog", c.has_jog}};
}

net::awaitable<CommandResult> rotator_capabilities_cmd(const CommandContext& ctx,
                                                       const json::Document&) {
  auto result = co_await blocking(
      ctx, []() -> CommandResult { return to_wire(rotator_capabilities(load_rotator_config())); });
  co_return result;
}

// --- connection ----------------------------------------------------------------

net::awaitable<CommandResult> positioner_connect(const CommandContext& ctx, const json::Document&) {
  auto config = std::make_shared<RotatorConfig>();
  auto load = [config]() -> CommandResult {
    *config = load_rotator_config();
    return Json(nullptr);
  };
  co_await blocking(ctx, load);
  // A positioner still reading the port about to be opened again would race
  // the new connection for its probe's reply: give it up first.
  if (const auto port = serial_port_of(*config)) {
    bool released = false;
    {
      auto slot = co_await ctx.state->positioner_slot().lock();
      if (slot->has_value() && (*slot)->serial_port() == port) {
        const Positioner old = *std::exchange(*slot, std::nullopt);
        co_await old.release();
        released = true;
      }
    }
    if (released) {
      set_both_flags(*ctx.state, false);
    }
  }
  auto connected = co_await connect_positioner(*config, scan_timeout, ctx.central);
  if (!connected) {
    co_return fail(connected.error());
  }
  {
    auto slot = co_await ctx.state->positioner_slot().lock();
    *slot = std::move(*connected);
  }
  set_both_flags(*ctx.state, false);
  if (ctx.state->drive_state().get() == DriveState::enabled) {
    auto slot = co_await ctx.state->positioner_slot().lock();
    if (slot->has_value()) {
      co_await (*slot)->enable_axis(Axis::az);
      co_await (*slot)->enable_axis(Axis::el);
      set_both_flags(*ctx.state, true);
    }
  }
  co_return Json(nullptr);
}

net::awaitable<CommandResult> positioner_disconnect(const CommandContext& ctx,
                                                    const json::Document&) {
  {
    auto slot = co_await ctx.state->positioner_slot().lock();
    std::optional<Positioner> taken = std::exchange(*slot, std::nullopt);
    if (taken) {
      auto done = co_await taken->disconnect();
      if (!done) {
        co_return fail(done.error());
      }
    }
  }
  set_both_flags(*ctx.state, false);
  co_return Json(nullptr);
}

net::awaitable<CommandResult> positioner_is_connected(const CommandContext& ctx,
                                                      const json::Document&) {
  auto slot = co_await ctx.state->positioner_slot().lock();
  if (!slot->has_value()) {
    co_return Json(false);
  }
  const bool connected = co_await (*slot)->is_connected();
  co_return Json(connected);
}

// --- drive state -----------------------------------------------------------------

std::string_view display_name(DriveState s) {
  switch (s) {
    case DriveState::enabled:
      return "Enabled";
    case DriveState::standby:
      return "Standby";
    case DriveState::disabled:
      return "Disabled";
  }
  return "Standby";
}

net::awaitable<CommandResult> get_drive_state(const CommandContext& ctx, const json::Document&) {
  co_return Json(std::string(to_text(ctx.state->drive_state().get())));
}

net::awaitable<bool> session_running(const CommandContext& ctx) {
  auto slot = co_await ctx.state->track_session_slot().lock();
  co_return *slot != nullptr;
}

net::awaitable<CommandResult> set_drive_state(const CommandContext& ctx,
                                              const json::Document& args) {
  auto wanted = read_args(args, [](json::RecordReader& r) {
    return r.required_enum<DriveState>("driveState", {{"enabled", DriveState::enabled},
                                                      {"standby", DriveState::standby},
                                                      {"disabled", DriveState::disabled}});
  });
  if (!wanted) {
    co_return fail(wanted.error());
  }
  const DriveState s = *wanted;
  ctx.state->drive_state().set(s);
  auto log = logger_for("tarnwick_server::commands");
  log->info("rotator drive state set to {}", display_name(s));
  switch (s) {
    case DriveState::enabled: {
      auto slot = co_await ctx.state->positioner_slot().lock();
      if (slot->has_value()) {
        co_await (*slot)->enable_axis(Axis::az);
        co_await (*slot)->enable_axis(Axis::el);
        set_both_flags(*ctx.state, true);
      }
      break;
    }
    case DriveState::standby: {
      if (co_await session_running(ctx)) {
        break;
      }
      auto slot = co_await ctx.state->positioner_slot().lock();
      if (slot->has_value()) {
        co_await (*slot)->disable_axis(Axis::az);
        co_await (*slot)->disable_axis(Axis::el);
        set_both_flags(*ctx.state, false);
      }
      break;
    }
    case DriveState::disabled: {
      log->warn("rotator drive state set to Disabled -- E-STOP");
      std::shared_ptr<TrackSession> session;
      {
        auto slot = co_await ctx.state->track_session_slot().lock();
        session = std::exchange(*slot, nullptr);
      }
      if (session) {
        session->abort();
        // A step already on its way to the wire goes out before the stops,
        // never after them.
        co_await session->task().join();
      }
      std::shared_ptr<BodyTrack> body_track;
      {
        auto slot = co_await ctx.state->body_track_slot().lock();
        body_track = std::exchange(*slot, nullptr);
      }
      if (body_track) {
        body_track->abort();
        co_await body_track->task().join();
      }
      {
        auto slot = co_await ctx.state->positioner_slot().lock();
        if (slot->has_value()) {
          co_await (*slot)->stop_axis(Axis::az);
          co_await (*slot)->stop_axis(Axis::el);
          co_await (*slot)->disable_axis(Axis::az);
          co_await (*slot)->disable_axis(Axis::el);
        }
      }
      set_both_flags(*ctx.state, false);
      break;
    }
  }
  ctx.state->publish("drive-state-changed", Json(std::string(to_text(s))));
  co_return Json(nullptr);
}

// --- axis operations -------------------------------------------------------------------

net::awaitable<CommandResult> positioner_firmware_version(const CommandContext& ctx,
                                                          const json::Document&) {
  auto result =
      co_await on_positioner(ctx, [](const Positioner& p) { return p.firmware_version(); });
  co_return result;
}

net::awaitable<CommandResult> positioner_status(const CommandContext& ctx,
                                                const json::Document& args) {
  auto axis = axis_args(args);
  if (!axis) {
    co_return fail(axis.error());
  }
  auto slot = co_await ctx.state->positioner_slot().lock();
  if (!slot->has_value()) {
    co_return fail(std::string(not_connected));
  }
  auto status = co_await (*slot)->axis_status(*axis);
  if (!status) {
    co_return fail(status.error());
  }
  co_return Json{{"degrees", status->degrees},
                 {"encoder_count", status->encoder_count},
                 {"homed", status->homed}};
}

net::awaitable<CommandResult> positioner_axis_enabled(const CommandContext& ctx,
                                                      const json::Document& args) {
  auto axis = axis_args(args);
  if (!axis) {
    co_return fail(axis.error());
  }
  co_return Json(ctx.state->axis_enabled(*axis));
}

net::awaitable<CommandResult> positioner_unwrap_flip(const CommandContext&,
                                                     const json::Document& args) {
  auto dir = read_args(args, [](json::RecordReader& r) {
    return std::pair{r.required<double>("azDeg"), r.required<double>("elDeg")};
  });
  if (!dir) {
    co_return fail(dir.error());
  }
  const auto [az, el] = unwrap_flip(dir->first, dir->second);
  co_return Json{{"az_deg", az}, {"el_deg", el}};
}

net::awaitable<CommandResult> positioner_enable(const CommandContext& ctx,
                                                const json::Document& args) {
  if (estopped(ctx)) {
    co_return fail(std::string(estop_message));
  }
  auto axis = axis_args(args);
  if (!axis) {
    co_return fail(axis.error());
  }
  auto result =
      co_await on_positioner(ctx, [a = *axis](const Positioner& p) { return p.enable_axis(a); });
  if (result) {
    ctx.state->set_axis_enabled(*axis, true);
  }
  co_return result;
}

net::awaitable<CommandResult> positioner_disable(const CommandContext& ctx,
                                                 const json::Document& args) {
  auto axis = axis_args(args);
  if (!axis) {
    co_return fail(axis.error());
  }
  auto result =
      co_await on_positioner(ctx, [a = *axis](const Positioner& p) { return p.disable_axis(a); });
  if (result) {
    ctx.state->set_axis_enabled(*axis, false);
  }
  co_return result;
}

net::awaitable<CommandResult> positioner_stop(const CommandContext& ctx,
                                              const json::Document& args) {
  auto axis = axis_args(args);
  if (!axis) {
    co_return fail(axis.error());
  }
  auto result =
      co_await on_positioner(ctx, [a = *axis](const Positioner& p) { return p.stop_axis(a); });
  co_return result;
}

net::awaitable<CommandResult> positioner_jog(const CommandContext& ctx,
                                             const json::Document& args) {
  if (estopped(ctx)) {
    co_return fail(std::string(estop_message));
  }
  auto a = axis_value_args(args, "degrees");
  if (!a) {
    co_return fail(a.error());
  }
  auto result =
      co_await on_positioner(ctx, [v = *a](const Positioner& p) { return p.jog(v.axis, v.value); });
  co_return result;
}

net::awaitable<CommandResult> positioner_set_jog_velocity(const CommandContext& ctx,
                                                          const json::Document& args) {
  auto a = axis_value_args(args, "degPerS");
  if (!a) {
    co_return fail(a.error());
  }
  auto result = co_await on_positioner(
      ctx, [v = *a](const Positioner& p) { return p.set_jog_velocity(v.axis, v.value); });
  co_return result;
}

net::awaitable<CommandResult> positioner_home(const CommandContext& ctx,
                                              const json::Document& args) {
  auto a = axis_value_args(args, "degrees");
  if (!a) {
    co_return fail(a.error());
  }
  auto result = co_await on_positioner(
      ctx, [v = *a](const Positioner& p) { return p.home_axis(v.axis, v.value); });
  co_return result;
}

net::awaitable<CommandResult> positioner_goto(const CommandContext& ctx,
                                              const json::Document& args) {
  if (estopped(ctx)) {
    co_return fail(std::string(estop_message));
  }
  auto a = axis_value_args(args, "degrees");
  if (!a) {
    co_return fail(a.error());
  }
  auto result = co_await on_positioner(
      ctx, [v = *a](const Positioner& p) { return p.goto_axis(v.axis, v.value); });
  co_return result;
}

// The move and the waits of a stow, on the stow's own reference.
net::awaitable<Status> stow_move(const CommandContext& ctx, const Positioner& p, double az,
                                 double el) {
  if (pair_in_one_goto(p.kind())) {
    auto sent = co_await p.goto_azel(az, el);
    if (!sent) {
      co_return fail(sent.error());
    }
  } else {
    auto sent_az = co_await p.goto_axis(Axis::az, az);
    if (!sent_az) {
      co_return fail(sent_az.error());
    }
    auto sent_el = co_await p.goto_axis(Axis::el, el);
    if (!sent_el) {
      co_return fail(sent_el.error());
    }
  }
  const auto limit = ctx.motion_options().reach_limit;
  auto az_reached = co_await wait_until_reached(p, Axis::az, az, limit);
  if (!az_reached) {
    co_return fail(az_reached.error());
  }
  auto el_reached = co_await wait_until_reached(p, Axis::el, el, limit);
  if (!el_reached) {
    co_return fail(el_reached.error());
  }
  co_return Status{};
}

net::awaitable<CommandResult> positioner_stow(const CommandContext& ctx,
                                              const json::Document& args) {
  if (estopped(ctx)) {
    co_return fail(std::string(estop_message));
  }
  auto target = read_args(args, [](json::RecordReader& r) {
    return Pointing{r.required<double>("azDeg"), r.required<double>("elDeg")};
  });
  if (!target) {
    co_return fail(target.error());
  }
  std::optional<Positioner> held;
  {
    auto slot = co_await ctx.state->positioner_slot().lock();
    held = *slot;
  }
  if (!held) {
    co_return fail(std::string(not_connected));
  }
  const bool tracking = co_await session_running(ctx);
  const bool enable = rotator_capabilities(RotatorConfig{held->kind(), {}, 0}).has_enable &&
                      ctx.state->drive_state().get() == DriveState::standby && !tracking;
  if (enable) {
    auto az = co_await held->enable_axis(Axis::az);
    if (!az) {
      co_return fail(az.error());
    }
    auto el = co_await held->enable_axis(Axis::el);
    if (!el) {
      co_return fail(el.error());
    }
    set_both_flags(*ctx.state, true);
  }
  auto moved = co_await stow_move(ctx, *held, target->az_deg, target->el_deg);
  if (enable) {
    co_await held->disable_axis(Axis::az);
    co_await held->disable_axis(Axis::el);
    set_both_flags(*ctx.state, false);
  }
  if (!moved) {
    co_return fail(moved.error());
  }
  co_return Json(nullptr);
}

}  // namespace

void add_positioner_commands(HandlerMap& m) {
  m["get_rotator_config"] = get_rotator_config;
  m["set_rotator_config"] = set_rotator_config;
  m["list_rotator_ports"] = list_rotator_ports;
  m["rotator_capabilities"] = rotator_capabilities_cmd;
  m["positioner_connect"] = positioner_connect;
  m["positioner_disconnect"] = positioner_disconnect;
  m["positioner_is_connected"] = positioner_is_connected;
  m["positioner_firmware_version"] = positioner_firmware_version;
  m["positioner_status"] = positioner_status;
  m["positioner_axis_enabled"] = positioner_axis_enabled;
  m["positioner_unwrap_flip"] = positioner_unwrap_flip;
  m["get_drive_state"] = get_drive_state;
  m["set_drive_state"] = set_drive_state;
  m["positioner_enable"] = positioner_enable;
  m["positioner_disable"] = positioner_disable;
  m["positioner_stop"] = positioner_stop;
  m["positioner_jog"] = positioner_jog;
  m["positioner_set_jog_velocity"] = positioner_set_jog_velocity;
  m["positioner_home"] = positioner_home;
  m["positioner_goto"] = positioner_goto;
  m["positioner_stow"] = positioner_stow;
}

}  // namespace tarnwick::commands

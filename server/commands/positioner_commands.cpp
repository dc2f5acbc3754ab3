// The positioner and rotator commands: configuration, connection, drive
// state and motion.

#include <fmt/format.h>

#include "commands/families.hpp"
#include "common/log.hpp"
#include "positioner/positioner.hpp"
#include "settings/device_config.hpp"
#include "state/events.hpp"
#include "tracking/body_track.hpp"
#include "tracking/track_session.hpp"
#include "wire/orbits_wire.hpp"
#include "wire/positioner_wire.hpp"
#include "wire/settings_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;

namespace {

constexpr std::string_view estop_message =
    "rotator drive state is Disabled (E-STOP) -- switch to Enabled or Standby first";
// The failure text of every command that needs a connected positioner and finds the slot empty.
constexpr std::string_view not_connected = "not connected";
// How long connect_positioner may search for the positioner, 15 seconds.
constexpr std::chrono::milliseconds scan_timeout{15'000};

// Motion is refused while the drive state is Disabled, before the
// arguments are read.
Status not_estopped(const CommandContext& ctx) {
  // Enabled and Standby both pass, and only Disabled refuses.
  if (ctx.state->drive_state().get() == DriveState::disabled) {
    return fail(std::string(estop_message));
  }
  return {};
}

// Changes only the enabled flags recorded in the station state. Nothing is sent to the positioner.
void set_both_flags(StationState& state, bool on) {
  state.set_axis_enabled(Axis::az, on);
  state.set_axis_enabled(Axis::el, on);
}

// Runs one operation on the connected positioner with the slot's lock held
// for the whole exchange. `op` must not be a coroutine itself: what it
// captures does not outlive this call's expression.
template <class Op>
net::awaitable<Result<std::string>> on_positioner(const CommandContext& ctx, Op op) {
  auto slot = co_await ctx.state->positioner_slot().lock();
  if (!slot->has_value()) {
    co_return fail(std::string(not_connected));
  }
  // op only builds the positioner's awaitable. It is awaited here while slot is still alive, so
  // the lock also covers the reply.
  auto work = op(**slot);
  auto result = co_await std::move(work);
  co_return result;
}

// Carries an axis with one number, which is degrees or degrees per second depending on the reader
// that filled it.
struct AxisDegrees {
  Axis axis = Axis::az;
  double value = 0;
};

Axis read_axis(json::RecordReader& r) {
  // The axis must be the text "az" or "el"; any other value is a read error.
  return r.required_enum<Axis>("axis", {{"az", Axis::az}, {"el", Axis::el}});
}

// Shared by the degree and rate readers, which differ only in the key of the number.
AxisDegrees read_axis_value(json::RecordReader& r, std::string_view key) {
  AxisDegrees a;
  a.axis = read_axis(r);
  a.value = r.required<double>(key);
  return a;
}

AxisDegrees read_axis_degrees(json::RecordReader& r) {
  return read_axis_value(r, "degrees");
}

AxisDegrees read_axis_deg_per_s(json::RecordReader& r) {
  return read_axis_value(r, "degPerS");
}

// --- configuration -----------------------------------------------------------

net::awaitable<Result<RotatorConfig>> get_rotator_config(const CommandContext&, const NoArgs&) {
  co_return load_rotator_config();
}

// The arguments hold the configuration as a nested "config" object.
RotatorConfig read_config_args(json::RecordReader& r) {
  auto nested = r.object("config");
  return read_rotator_config(nested);
}

// Only saves the configuration. A positioner that is already connected keeps running with the
// settings it was connected with.
net::awaitable<Result<Done>> set_rotator_config(const CommandContext&,
                                                const RotatorConfig& config) {
  co_return done(save_rotator_config(config));
}

net::awaitable<Result<std::vector<std::string>>> list_rotator_ports(const CommandContext&,
                                                                    const NoArgs&) {
  co_return list_serial_ports();
}

net::awaitable<Result<RotatorCapabilities>> rotator_capabilities_cmd(const CommandContext&,
                                                                     const NoArgs&) {
  // Capabilities follow from the saved configuration, not from a connected positioner.
  co_return rotator_capabilities(load_rotator_config());
}

// --- connection ----------------------------------------------------------------

net::awaitable<Result<Done>> positioner_connect(const CommandContext& ctx, const NoArgs&) {
  // The configuration file is read through blocking_call, because the file work belongs off the
  // socket threads.
  auto load = []() { return load_rotator_config(); };
  const RotatorConfig config = co_await blocking_call(ctx, load);
  // A positioner still reading the port about to be opened again would race
  // the new connection for its probe's reply: give it up first.
  if (const auto port = serial_port_of(config)) {
    bool released = false;
    {
      auto slot = co_await ctx.state->positioner_slot().lock();
      if (slot->has_value() && (*slot)->serial_port() == port) {
        // The positioner is taken out of the slot before it is released, so no other command finds
        // it while it gives up the port.
        const Positioner old = *std::exchange(*slot, std::nullopt);
        co_await old.release();
        released = true;
      }
    }
    // The enabled flags are cleared after the slot's lock is dropped, and only when a positioner
    // was actually released.
    if (released) {
      set_both_flags(*ctx.state, false);
    }
  }
  // No slot lock is held while connecting. The search can take up to scan_timeout, and other
  // commands can still use the slot meanwhile.
  auto connected = co_await connect_positioner(config, scan_timeout, ctx.central);
  if (!connected) {
    co_return fail(connected.error());
  }
  {
    // The new positioner is stored in the slot, replacing whatever it held.
    auto slot = co_await ctx.state->positioner_slot().lock();
    *slot = std::move(*connected);
  }
  // A new connection starts with both flags off. Only in the Enabled drive state are the axes
  // enabled and the flags set. In Standby or Disabled they stay off.
  set_both_flags(*ctx.state, false);
  if (ctx.state->drive_state().get() == DriveState::enabled) {
    auto slot = co_await ctx.state->positioner_slot().lock();
    if (slot->has_value()) {
      co_await (*slot)->enable_axis(Axis::az);
      co_await (*slot)->enable_axis(Axis::el);
      set_both_flags(*ctx.state, true);
    }
  }
  co_return Done{};
}

net::awaitable<Result<Done>> positioner_disconnect(const CommandContext& ctx, const NoArgs&) {
  {
    auto slot = co_await ctx.state->positioner_slot().lock();
    // The positioner leaves the slot before disconnect runs, so the slot is empty even if
    // disconnecting fails. On a failure the call returns before the flags are cleared.
    std::optional<Positioner> taken = std::exchange(*slot, std::nullopt);
    if (taken) {
      auto done = co_await taken->disconnect();
      if (!done) {
        co_return fail(done.error());
      }
    }
  }
  set_both_flags(*ctx.state, false);
  co_return Done{};
}

net::awaitable<Result<bool>> positioner_is_connected(const CommandContext& ctx, const NoArgs&) {
  auto slot = co_await ctx.state->positioner_slot().lock();
  // An empty slot answers false without a device exchange. Otherwise the positioner itself is
  // asked while the lock is held.
  if (!slot->has_value()) {
    co_return false;
  }
  const bool connected = co_await (*slot)->is_connected();
  co_return connected;
}

// --- drive state -----------------------------------------------------------------

std::string_view display_name(DriveState s) {
  // Log text for the drive state. A value outside the three cases falls back to "Standby".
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

net::awaitable<Result<std::string>> get_drive_state(const CommandContext& ctx, const NoArgs&) {
  // The wire text comes from to_text, separate from the log names of display_name.
  co_return std::string(to_text(ctx.state->drive_state().get()));
}

// A track session is running when the session slot holds a non-null pointer.
net::awaitable<bool> session_running(const CommandContext& ctx) {
  auto slot = co_await ctx.state->track_session_slot().lock();
  co_return *slot != nullptr;
}

DriveState read_drive_state(json::RecordReader& r) {
  // The state must be the text "enabled", "standby" or "disabled".
  return r.required_enum<DriveState>("driveState", {{"enabled", DriveState::enabled},
                                                    {"standby", DriveState::standby},
                                                    {"disabled", DriveState::disabled}});
}

net::awaitable<Result<Done>> set_drive_state(const CommandContext& ctx, const DriveState& s) {
  // The new state is stored and logged before any positioner exchange, and DriveStateChanged is
  // published only after the chosen case's device work. Commands checked by not_estopped see the
  // new state from this point on.
  ctx.state->drive_state().set(s);
  auto log = logger_for("tarnwick_server::commands");
  log->info("rotator drive state set to {}", display_name(s));
  switch (s) {
    // Enabled: with a positioner connected, both axes are enabled and the flags set. Without one,
    // only the stored state changes.
    case DriveState::enabled: {
      auto slot = co_await ctx.state->positioner_slot().lock();
      if (slot->has_value()) {
        co_await (*slot)->enable_axis(Axis::az);
        co_await (*slot)->enable_axis(Axis::el);
        set_both_flags(*ctx.state, true);
      }
      break;
    }
    // Standby: while a track session runs, its axes are left enabled. Otherwise a connected
    // positioner has both axes disabled.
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
    // Disabled, the E-STOP: the track session and then the body track are each taken out of their
    // slots, aborted and joined. Only then is each axis stopped and disabled. The slot's lock is
    // dropped before each join, so the wait does not hold the slot.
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
      // The flags are cleared even when no positioner is connected.
      set_both_flags(*ctx.state, false);
      break;
    }
  }
  // Published for every drive state, whichever case ran.
  ctx.state->publish(DriveStateChanged{s});
  co_return Done{};
}

// --- axis operations -------------------------------------------------------------------

net::awaitable<Result<std::string>> positioner_firmware_version(const CommandContext& ctx,
                                                                const NoArgs&) {
  auto result =
      co_await on_positioner(ctx, [](const Positioner& p) { return p.firmware_version(); });
  co_return result;
}

// Locks the slot itself rather than using on_positioner, because on_positioner only carries
// results of type string and this one is an AxisStatus.
net::awaitable<Result<AxisStatus>> positioner_status(const CommandContext& ctx, const Axis& axis) {
  auto slot = co_await ctx.state->positioner_slot().lock();
  if (!slot->has_value()) {
    co_return fail(std::string(not_connected));
  }
  auto status = co_await (*slot)->axis_status(axis);
  co_return status;
}

net::awaitable<Result<bool>> positioner_axis_enabled(const CommandContext& ctx, const Axis& axis) {
  // Answers from the flag kept in the station state, not from the device. The flag changes only
  // through set_axis_enabled and set_both_flags.
  co_return ctx.state->axis_enabled(axis);
}

Pointing read_pointing(json::RecordReader& r) {
  // azDeg and elDeg are both required.
  return Pointing{r.required<double>("azDeg"), r.required<double>("elDeg")};
}

net::awaitable<Result<Pointing>> positioner_unwrap_flip(const CommandContext&,
                                                        const Pointing& dir) {
  // A pure computation from the two angles, which needs no positioner and no lock.
  const auto [az, el] = unwrap_flip(dir.az_deg, dir.el_deg);
  co_return Pointing{az, el};
}

net::awaitable<Result<std::string>> positioner_enable(const CommandContext& ctx, const Axis& axis) {
  auto result =
      co_await on_positioner(ctx, [a = axis](const Positioner& p) { return p.enable_axis(a); });
  // The flag is set only when the positioner accepted the enable.
  if (result) {
    ctx.state->set_axis_enabled(axis, true);
  }
  co_return result;
}

net::awaitable<Result<std::string>> positioner_disable(const CommandContext& ctx,
                                                       const Axis& axis) {
  auto result =
      co_await on_positioner(ctx, [a = axis](const Positioner& p) { return p.disable_axis(a); });
  // The flag is cleared only when the positioner accepted the disable.
  if (result) {
    ctx.state->set_axis_enabled(axis, false);
  }
  co_return result;
}

net::awaitable<Result<std::string>> positioner_stop(const CommandContext& ctx, const Axis& axis) {
  // Stopping leaves the enabled flag as it is.
  auto result =
      co_await on_positioner(ctx, [a = axis](const Positioner& p) { return p.stop_axis(a); });
  co_return result;
}

net::awaitable<Result<std::string>> positioner_jog(const CommandContext& ctx,
                                                   const AxisDegrees& a) {
  // The jog amount is the value read from "degrees".
  auto result =
      co_await on_positioner(ctx, [v = a](const Positioner& p) { return p.jog(v.axis, v.value); });
  co_return result;
}

net::awaitable<Result<std::string>> positioner_set_jog_velocity(const CommandContext& ctx,
                                                                const AxisDegrees& a) {
  auto result = co_await on_positioner(
      ctx, [v = a](const Positioner& p) { return p.set_jog_velocity(v.axis, v.value); });
  co_return result;
}

net::awaitable<Result<std::string>> positioner_home(const CommandContext& ctx,
                                                    const AxisDegrees& a) {
  auto result = co_await on_positioner(
      ctx, [v = a](const Positioner& p) { return p.home_axis(v.axis, v.value); });
  co_return result;
}

net::awaitable<Result<std::string>> positioner_goto(const CommandContext& ctx,
                                                    const AxisDegrees& a) {
  auto result = co_await on_positioner(
      ctx, [v = a](const Positioner& p) { return p.goto_axis(v.axis, v.value); });
  co_return result;
}

// The move and the waits of a stow, on the stow's own reference.
net::awaitable<Status> stow_move(const CommandContext& ctx, const Positioner& p, double az,
                                 double el) {
  // Kinds for which pair_in_one_goto holds get one goto_azel. Others get an azimuth goto followed
  // by an elevation goto, and the elevation goto is not sent when the azimuth one fails.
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
  // Azimuth is awaited first and then elevation, each within reach_limit. Test servers may shorten
  // that limit through the motion options.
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

net::awaitable<Result<Done>> positioner_stow(const CommandContext& ctx, const Pointing& target) {
  std::optional<Positioner> held;
  {
    // The positioner is copied out of the slot under the lock, and the lock is dropped before the
    // stow. The move and its waits therefore do not hold the slot.
    auto slot = co_await ctx.state->positioner_slot().lock();
    held = *slot;
  }
  if (!held) {
    co_return fail(std::string(not_connected));
  }
  const bool tracking = co_await session_running(ctx);
  // The axes are enabled around the stow only when the kind supports enabling, the drive is in
  // Standby and no track session runs. The capabilities are looked up from a configuration holding
  // just the positioner's kind. In Enabled the axes are already on, so no enable or disable is
  // sent.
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
  auto moved = co_await stow_move(ctx, *held, target.az_deg, target.el_deg);
  // The axes enabled for the stow are disabled again before a failed move is reported. A failed
  // stow therefore does not leave Standby axes on.
  if (enable) {
    co_await held->disable_axis(Axis::az);
    co_await held->disable_axis(Axis::el);
    set_both_flags(*ctx.state, false);
  }
  if (!moved) {
    co_return fail(moved.error());
  }
  co_return Done{};
}

}  // namespace

void add_positioner_commands(CommandList& list) {
  // Commands that talk to the positioner are registered without `.runs = pool`. Those that only
  // read or write settings files run on the blocking pool.
  constexpr auto R = CommandClass::read_only;
  constexpr auto S = CommandClass::state_changing;
  constexpr auto pool = Runs::on_blocking_pool;
  add(list, CommandDef{
                .name = "get_rotator_config",
                .cls = R,
                .runs = pool,
                .handler = get_rotator_config,
            });
  add(list, CommandDef{
                .name = "set_rotator_config",
                .cls = S,
                .read = read_config_args,
                .runs = pool,
                .handler = set_rotator_config,
            });
  add(list, CommandDef{
                .name = "list_rotator_ports",
                .cls = R,
                .runs = pool,
                .handler = list_rotator_ports,
            });
  add(list, CommandDef{
                .name = "rotator_capabilities",
                .cls = R,
                .runs = pool,
                .handler = rotator_capabilities_cmd,
            });
  add(list, CommandDef{
                .name = "positioner_connect",
                .cls = S,
                .handler = positioner_connect,
            });
  add(list, CommandDef{
                .name = "positioner_disconnect",
                .cls = S,
                .handler = positioner_disconnect,
            });
  add(list, CommandDef{
                .name = "positioner_is_connected",
                .cls = R,
                .handler = positioner_is_connected,
            });
  add(list, CommandDef{
                .name = "positioner_firmware_version",
                .cls = R,
                .handler = positioner_firmware_version,
            });
  add(list, CommandDef{
                .name = "positioner_status",
                .cls = R,
                .read = read_axis,
                .handler = positioner_status,
            });
  add(list, CommandDef{
                .name = "positioner_axis_enabled",
                .cls = R,
                .read = read_axis,
                .handler = positioner_axis_enabled,
            });
  add(list, CommandDef{
                .name = "positioner_unwrap_flip",
                .cls = R,
                .read = read_pointing,
                .handler = positioner_unwrap_flip,
            });
  add(list, CommandDef{
                .name = "get_drive_state",
                .cls = S,
                .handler = get_drive_state,
            });
  add(list, CommandDef{
                .name = "set_drive_state",
                .cls = S,
                .read = read_drive_state,
                .handler = set_drive_state,
            });
  // not_estopped guards enable, jog, goto and stow, which run the axes. Disable, stop, home and
  // set_jog_velocity carry no precondition and are accepted in any drive state.
  add(list, CommandDef{
                .name = "positioner_enable",
                .cls = S,
                .read = read_axis,
                .handler = positioner_enable,
                .precondition = not_estopped,
            });
  add(list, CommandDef{
                .name = "positioner_disable",
                .cls = S,
                .read = read_axis,
                .handler = positioner_disable,
            });
  add(list, CommandDef{
                .name = "positioner_stop",
                .cls = S,
                .read = read_axis,
                .handler = positioner_stop,
            });
  add(list, CommandDef{
                .name = "positioner_jog",
                .cls = S,
                .read = read_axis_degrees,
                .handler = positioner_jog,
                .precondition = not_estopped,
            });
  add(list, CommandDef{
                .name = "positioner_set_jog_velocity",
                .cls = S,
                .read = read_axis_deg_per_s,
                .handler = positioner_set_jog_velocity,
            });
  add(list, CommandDef{
                .name = "positioner_home",
                .cls = S,
                .read = read_axis_degrees,
                .handler = positioner_home,
            });
  add(list, CommandDef{
                .name = "positioner_goto",
                .cls = S,
                .read = read_axis_degrees,
                .handler = positioner_goto,
                .precondition = not_estopped,
            });
  add(list, CommandDef{
                .name = "positioner_stow",
                .cls = S,
                .read = read_pointing,
                .handler = positioner_stow,
                .precondition = not_estopped,
            });
}

}  // namespace tarnwick::commands

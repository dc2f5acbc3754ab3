// What the shared state holds for every tab: the radio offsets, the remote
// access flags and the mission status (the operator's active target).

#include <fmt/format.h>

#include "commands/families.hpp"
#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "state/events.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;

namespace {

constexpr auto R = CommandClass::read_only;
// Only the two remote-access setters are registered with this class.
constexpr auto L = CommandClass::local_only;
constexpr auto S = CommandClass::state_changing;

net::awaitable<Result<RadioOffset>> get_radio_offset(const CommandContext& ctx, const NoArgs&) {
  // Answers from the shared state with no file access.
  co_return ctx.state->radio_offset().get();
}

RadioOffset read_radio_offset(json::RecordReader& r) {
  RadioOffset o;
  // Both fields are required and signed, so negative offsets are accepted.
  o.passband_offset_hz = r.required<std::int64_t>("passbandOffsetHz");
  o.tx_trim_hz = r.required<std::int64_t>("txTrimHz");
  return o;
}

net::awaitable<Result<Done>> set_radio_offset(const CommandContext& ctx,
                                              const RadioOffset& offset) {
  // The new value is stored before RadioOffsetChanged is published, so every tab that reacts to
  // the event reads the value just set.
  ctx.state->radio_offset().set(offset);
  ctx.state->publish(RadioOffsetChanged{offset});
  co_return Done{};
}

// Shared by both remote-access setters, which both read the key "allowed".
bool read_allowed(json::RecordReader& r) {
  return r.required<bool>("allowed");
}

net::awaitable<Result<bool>> get_remote_view_allowed(const CommandContext& ctx, const NoArgs&) {
  co_return ctx.state->remote_view_allowed();
}

net::awaitable<Result<Done>> set_remote_view_allowed(const CommandContext& ctx,
                                                     const bool& allowed) {
  // The flag is set before it is logged and published. Unlike the radio commands, the change goes
  // to the named logger, not the activity log.
  ctx.state->set_remote_view_allowed(allowed);
  logger_for("tarnwick_server::commands")
      ->info("remote view access {}", allowed ? "enabled" : "disabled");
  ctx.state->publish(RemoteViewAllowedChanged{allowed});
  co_return Done{};
}

net::awaitable<Result<bool>> get_remote_command_allowed(const CommandContext& ctx, const NoArgs&) {
  co_return ctx.state->remote_command_allowed();
}

net::awaitable<Result<Done>> set_remote_command_allowed(const CommandContext& ctx,
                                                        const bool& allowed) {
  // Same order as the view flag: set, log, then publish.
  ctx.state->set_remote_command_allowed(allowed);
  logger_for("tarnwick_server::commands")
      ->info("remote commanding {}", allowed ? "enabled" : "disabled");
  ctx.state->publish(RemoteCommandAllowedChanged{allowed});
  co_return Done{};
}

net::awaitable<Result<MissionStatus>> get_mission_status(const CommandContext& ctx, const NoArgs&) {
  co_return ctx.state->mission_status().get();
}

MissionStatus read_mission_status(json::RecordReader& r) {
  MissionStatus m;
  // mission and mode are required. The remaining fields may be absent, and the AOS and LOS times
  // are kept as the strings sent.
  m.mission = r.required<std::string>("mission");
  m.mode = r.required<std::string>("mode");
  m.aos_time = r.optional<std::string>("aosTime");
  m.los_time = r.optional<std::string>("losTime");
  m.max_elevation_deg = r.optional<double>("maxElevationDeg");
  m.norad_id = r.optional<std::uint64_t>("noradId");
  return m;
}

net::awaitable<Result<Done>> set_mission_status(const CommandContext& ctx,
                                                const MissionStatus& status) {
  // For example, norad_id 12345 logs "norad_id=Some(12345)", and an absent one logs
  // "norad_id=None".
  log_ui(fmt::format("active target changed: {} (mode={}, norad_id={})", status.mission,
                     status.mode,
                     status.norad_id ? fmt::format("Some({})", *status.norad_id) : "None"));
  // Stored before MissionStatusChanged goes out, as with the other setters in this file.
  ctx.state->mission_status().set(status);
  ctx.state->publish(MissionStatusChanged{status});
  co_return Done{};
}

}  // namespace

// Getters are read-only. The offset and mission setters are state-changing, while the
// remote-access setters use the local-only class.
void add_shared_state_commands(CommandList& list) {
  add(list, CommandDef{
                .name = "get_radio_offset",
                .cls = R,
                .handler = get_radio_offset,
            });
  add(list, CommandDef{
                .name = "set_radio_offset",
                .cls = S,
                .read = read_radio_offset,
                .handler = set_radio_offset,
            });
  add(list, CommandDef{
                .name = "get_remote_view_allowed",
                .cls = R,
                .handler = get_remote_view_allowed,
            });
  add(list, CommandDef{
                .name = "set_remote_view_allowed",
                .cls = L,
                .read = read_allowed,
                .handler = set_remote_view_allowed,
            });
  add(list, CommandDef{
                .name = "get_remote_command_allowed",
                .cls = R,
                .handler = get_remote_command_allowed,
            });
  add(list, CommandDef{
                .name = "set_remote_command_allowed",
                .cls = L,
                .read = read_allowed,
                .handler = set_remote_command_allowed,
            });
  add(list, CommandDef{
                .name = "get_mission_status",
                .cls = R,
                .handler = get_mission_status,
            });
  add(list, CommandDef{
                .name = "set_mission_status",
                .cls = S,
                .read = read_mission_status,
                .handler = set_mission_status,
            });
}

}  // namespace tarnwick::commands

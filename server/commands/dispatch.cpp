#include "commands/dispatch.hpp"

#include <array>

#include "commands/build_info.hpp"
#include "commands/families.hpp"

namespace tarnwick {

namespace net = boost::asio;

namespace {

constexpr auto R = CommandClass::read_only;
constexpr auto L = CommandClass::local_only;
constexpr auto S = CommandClass::state_changing;

constexpr std::array<CommandSpec, 79> table = {{
    {"core_version", R},
    {"get_build_info", R},
    {"get_log_path", R},
    {"get_recent_log_lines", R},
    {"get_ground_station", R},
    {"ground_station_grid_square", R},
    {"get_tle_cache_info", R},
    {"get_satellite_list", R},
    {"get_selected_satellites", R},
    {"get_passes", R},
    {"get_pass_details", R},
    {"get_sun_moon", R},
    {"get_operating_modes", R},
    {"get_curated_satellites", R},
    {"get_user_satellites", R},
    {"get_radio_offset", R},
    {"get_remote_view_allowed", R},
    {"get_remote_command_allowed", R},
    {"get_mission_status", R},
    {"get_rotator_config", R},
    {"list_rotator_ports", R},
    {"rotator_capabilities", R},
    {"positioner_is_connected", R},
    {"positioner_firmware_version", R},
    {"positioner_status", R},
    {"positioner_axis_enabled", R},
    {"positioner_unwrap_flip", R},
    {"get_radio_config", R},
    {"list_radio_ports", R},
    {"radio_is_connected", R},
    {"radio_get_frequency", R},
    {"radio_get_mode", R},
    {"radio_get_sub_frequency", R},
    {"radio_get_sub_mode", R},
    {"radio_get_ptt", R},
    {"radio_get_ctcss_tone", R},
    {"get_track_session_status", R},
    {"get_body_track_status", R},
    {"get_track_preview", R},
    {"get_target_now_position", R},
    {"get_target_doppler", R},
    {"set_remote_view_allowed", L},
    {"set_remote_command_allowed", L},
    {"set_ground_station", S},
    {"set_selected_satellites", S},
    {"refresh_tle_cache", S},
    {"upsert_user_satellite", S},
    {"remove_user_satellite", S},
    {"set_operating_mode", S},
    {"set_radio_offset", S},
    {"set_mission_status", S},
    {"set_rotator_config", S},
    {"positioner_connect", S},
    {"positioner_disconnect", S},
    {"positioner_enable", S},
    {"positioner_disable", S},
    {"get_drive_state", S},
    {"set_drive_state", S},
    {"positioner_stop", S},
    {"positioner_jog", S},
    {"positioner_home", S},
    {"positioner_goto", S},
    {"positioner_stow", S},
    {"positioner_set_jog_velocity", S},
    {"set_radio_config", S},
    {"radio_connect", S},
    {"radio_disconnect", S},
    {"radio_set_frequency", S},
    {"radio_set_mode", S},
    {"radio_set_sub_frequency", S},
    {"radio_set_sub_mode", S},
    {"radio_set_ctcss_tone", S},
    {"radio_set_sub_ctcss_tone", S},
    {"radio_apply_operating_mode", S},
    {"radio_update_doppler", S},
    {"start_track_session", S},
    {"stop_track_session", S},
    {"start_body_track_session", S},
    {"stop_body_track_session", S},
}};

constexpr std::string_view local_only_message =
    "this setting can only be changed from the Tarnwick window running on the station machine "
    "itself";
constexpr std::string_view remote_commanding_message =
    "remote commanding is disabled -- enable \"Allow Remote Commanding\" in the Tarnwick window "
    "running on the station machine, or connect from that machine itself";

void add_core_commands(HandlerMap& m) {
  m["core_version"] = [](const CommandContext&,
                         const json::Document&) -> net::awaitable<CommandResult> {
    co_return json::Json(build_info().version);
  };
  m["get_build_info"] = [](const CommandContext&,
                           const json::Document&) -> net::awaitable<CommandResult> {
    const BuildInfo& b = build_info();
    co_return json::Json{{"build_time", b.build_time},
                         {"git_dirty", b.git_dirty},
                         {"git_hash", b.git_hash},
                         {"version", b.version}};
  };
}

const HandlerMap& handlers() {
  static const HandlerMap map = [] {
    HandlerMap m;
    add_core_commands(m);
    commands::add_all_families(m);
    for (const auto& [name, handler] : m) {
      // Every handler must belong to the protocol's table.
      if (!command_class(name)) {
        std::abort();
      }
    }
    return m;
  }();
  return map;
}

}  // namespace

std::span<const CommandSpec> command_table() {
  return table;
}

std::optional<CommandClass> command_class(std::string_view cmd) {
  for (const auto& spec : table) {
    if (spec.name == cmd) {
      return spec.cls;
    }
  }
  return std::nullopt;
}

net::awaitable<CommandResult> dispatch(CommandContext ctx, std::string_view cmd,
                                       const json::Document& args) {
  if (!ctx.is_local) {
    auto cls = command_class(cmd);
    if (cls == CommandClass::local_only) {
      co_return fail(std::string(local_only_message));
    }
    if (!ctx.state->remote_command_allowed() && cls != CommandClass::read_only) {
      co_return fail(std::string(remote_commanding_message));
    }
  }
  const auto& map = handlers();
  auto it = map.find(cmd);
  if (it == map.end()) {
    co_return fail("unknown command: " + std::string(cmd));
  }
  co_return co_await it->second(ctx, args);
}

}  // namespace tarnwick

// The station commands: log, ground station, element cache, catalogue and
// selection, passes, operating mode, radio offsets, remote access and the
// mission status.

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

#include "catalogue/catalogue.hpp"
#include "commands/families.hpp"
#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "logging/log_reader.hpp"
#include "logging/setup.hpp"
#include "orbits/predict.hpp"
#include "orbits/refresh.hpp"
#include "orbits/tle_cache.hpp"
#include "settings/ground_station.hpp"
#include "settings/selection.hpp"
#include "wire/catalogue_wire.hpp"
#include "wire/settings_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

// Result records are written with sorted keys: the declaration-ordered file
// form converted to the wire's object type.
template <class T>
Json wire(const T& record) {
  // to_json's result is converted to the Json type the replies and events carry.
  return Json(to_json(record));
}

template <class T>
Json wire_array(const std::vector<T>& records) {
  // An empty vector gives an empty array, not null.
  Json out = Json::array();
  for (const auto& r : records) {
    out.push_back(wire(r));
  }
  return out;
}

// A successful status replies with JSON null, the same empty reply the other setters give.
CommandResult from_status(const Status& s) {
  if (!s) {
    return fail(s.error());
  }
  return Json(nullptr);
}

// File work runs on the blocking pool. Callers pass a named lambda: g++ 12
// may destroy a temporary with a destructor inside a co_await expression
// twice, so no such temporary may appear there.
template <class F>
net::awaitable<CommandResult> blocking(const CommandContext& ctx, const F& f) {
  // f is copied into a std::function, which run_blocking then executes on the blocking pool.
  std::function<CommandResult()> fn = f;
  auto result = co_await run_blocking(ctx, std::move(fn));
  co_return result;
}

net::awaitable<CommandResult> get_log_path(const CommandContext&, const json::Document&) {
  // Answers with the path alone, so no blocking work is needed.
  co_return Json(log_file_path());
}

net::awaitable<CommandResult> get_recent_log_lines(const CommandContext& ctx,
                                                   const json::Document& args) {
  // An absent limit reads as 30. A bad value fails before any work is queued.
  auto limit = read_args(
      args, [](json::RecordReader& r) { return r.optional_or<std::uint64_t>("limit", 30); });
  if (!limit) {
    co_return fail(limit.error());
  }
  // n is captured by value because the lambda runs on the pool after this frame has moved on.
  auto work = [n = *limit]() -> CommandResult {
    Json out = Json::array();
    for (const auto& line : recent_log_lines(static_cast<std::size_t>(n))) {
      out.push_back(line.to_json());
    }
    return out;
  };
  auto result = co_await blocking(ctx, work);
  co_return result;
}

net::awaitable<CommandResult> get_ground_station(const CommandContext& ctx, const json::Document&) {
  // The whole stored station is loaded and sent through wire.
  auto result =
      co_await blocking(ctx, []() -> CommandResult { return wire(load_ground_station()); });
  co_return result;
}

net::awaitable<CommandResult> set_ground_station(const CommandContext& ctx,
                                                 const json::Document& args) {
  // The station arrives nested under "station".
  auto station = read_args(args, [](json::RecordReader& r) {
    auto nested = r.object("station");
    return read_ground_station(nested);
  });
  if (!station) {
    co_return fail(station.error());
  }
  // Debug logging is switched before the save runs, so it changes even if the save then fails.
  set_debug_logging(station->debug_logging);
  log_ui(
      fmt::format("ground station saved: name={} lat={} lon={} alt={} debug_logging={} "
                  "flip_mode_elevation_deg={}",
                  station->name, station->lat_deg, station->lon_deg, station->alt_m,
                  station->debug_logging, station->flip_mode_elevation_deg));
  // After saving, the station is loaded again, so the published payload is the stored form rather
  // than the arguments as sent.
  auto work = [s = *station]() -> CommandResult {
    if (auto saved = save_ground_station(s); !saved) {
      return fail(saved.error());
    }
    return wire(load_ground_station());
  };
  auto result = co_await blocking(ctx, work);
  // A failed save is returned without an event.
  if (!result) {
    co_return result;
  }
  // The tabs receive the stored station, while the caller gets only JSON null.
  ctx.state->publish("ground-station-changed", std::move(*result));
  co_return Json(nullptr);
}

net::awaitable<CommandResult> ground_station_grid_square(const CommandContext& ctx,
                                                         const json::Document&) {
  auto result = co_await blocking(
      ctx, []() -> CommandResult { return Json(grid_square(load_ground_station())); });
  co_return result;
}

net::awaitable<CommandResult> get_tle_cache_info(const CommandContext& ctx, const json::Document&) {
  auto result = co_await blocking(ctx, []() -> CommandResult {
    auto info = tle_cache_info();
    // With no cache information the reply is JSON null, not an error.
    return info ? to_json(*info) : Json(nullptr);
  });
  co_return result;
}

// tle-cache-changed tells every tab when a refresh starts and how it ended,
// so that a tab can show another tab's refresh instead of starting its own.
net::awaitable<CommandResult> refresh_tle_cache(const CommandContext& ctx, const json::Document&) {
  // refreshing goes out before the blocking work, so every outcome is followed by exactly one
  // refreshed or failed event.
  ctx.state->publish("tle-cache-changed", Json{{"state", "refreshing"}});
  auto result = co_await blocking(ctx, []() -> CommandResult {
    auto cache = refresh_elements();
    if (!cache) {
      return fail(cache.error());
    }
    // The info is rebuilt from the refreshed cache's fetch time and element count.
    return to_json(
        TleCacheInfo{cache->fetched_at, static_cast<std::uint64_t>(cache->elements.size())});
  });
  if (result) {
    // On success the caller's reply and the event's info are the same value.
    ctx.state->publish("tle-cache-changed", Json{{"state", "refreshed"}, {"info", *result}});
  } else {
    ctx.state->publish("tle-cache-changed", Json{{"error", result.error()}, {"state", "failed"}});
  }
  co_return result;
}

// 31 days of 24 hours, that is 744 hours.
constexpr double max_pass_window_hours = 31 * 24;

// The pass search: the selected satellites (every catalogue satellite when
// nothing is selected) over the stored ground station, from now.
CommandResult passes(double hours, double min_max_elevation_deg) {
  // The station, cache, selection and user entries are all loaded afresh on each search.
  const GroundStation station = load_ground_station();
  auto cache = load_tle_cache();
  if (!cache) {
    // With no cache yet, the search fails before the selection is read.
    return fail("No TLE cache yet -- click Refresh TLEs.");
  }
  const auto selection = load_selection();
  const auto user_entries = load_user_satellites();
  // A std::set removes duplicates and sorts the IDs. For example, a selection of [3, 1, 3]
  // searches IDs 1 and 3.
  const std::set<std::uint64_t> wanted =
      selection.empty() ? known_norad_ids(user_entries)
                        : std::set<std::uint64_t>(selection.begin(), selection.end());
  const std::vector<std::uint64_t> wanted_ids(wanted.begin(), wanted.end());
  const auto elements = select_elements(*cache, wanted_ids);
  auto found = predict_passes(station, elements, utc_now(), hours, min_max_elevation_deg);
  if (!found) {
    return fail(found.error());
  }
  Json out = Json::array();
  // The default-mode summary is worked out once per satellite, however many passes it has.
  std::map<std::uint64_t, Json> summaries;
  for (const auto& pass : *found) {
    auto it = summaries.find(pass.norad_id);
    if (it == summaries.end()) {
      it =
          summaries.emplace(pass.norad_id, Json(to_json(default_mode(pass.norad_id, user_entries))))
              .first;
    }
    Json item = to_json(pass);
    // The satellite's summary fields are merged into each pass's object, so every pass carries its
    // default mode.
    item.update(it->second);
    out.push_back(std::move(item));
  }
  return out;
}

net::awaitable<CommandResult> get_passes(const CommandContext& ctx, const json::Document& args) {
  auto window = read_args(args, [](json::RecordReader& r) {
    // hours is required. The upper bound is checked only if the read succeeded.
    const auto hours = r.required<double>("hours");
    // A longer search would hold a blocking thread for minutes.
    if (r.ok() && hours > max_pass_window_hours) {
      r.fail(fmt::format("invalid value: {}, expected at most {} (31 days)", hours,
                         max_pass_window_hours));
    }
    return std::pair{hours, r.required<double>("minMaxElevationDeg")};
  });
  if (!window) {
    co_return fail(window.error());
  }
  // The window is copied into the lambda, which runs passes on the blocking pool.
  auto work = [w = *window]() { return passes(w.first, w.second); };
  auto result = co_await blocking(ctx, work);
  co_return result;
}

net::awaitable<CommandResult> get_satellite_list(const CommandContext& ctx, const json::Document&) {
  auto result =
      co_await blocking(ctx, []() -> CommandResult { return wire_array(satellite_list()); });
  co_return result;
}

net::awaitable<CommandResult> get_selected_satellites(const CommandContext& ctx,
                                                      const json::Document&) {
  auto result = co_await blocking(ctx, []() -> CommandResult { return Json(load_selection()); });
  co_return result;
}

net::awaitable<CommandResult> set_selected_satellites(const CommandContext& ctx,
                                                      const json::Document& args) {
  auto ids = read_args(args, [](json::RecordReader& r) {
    // The list of IDs is required.
    return r.required<std::vector<std::uint64_t>>("noradIds");
  });
  if (!ids) {
    co_return fail(ids.error());
  }
  // The count is logged before the save runs, so a failed save still leaves this line.
  log_ui(fmt::format("satellite selection changed: {} satellites", ids->size()));
  auto work = [ids = *ids]() -> CommandResult { return from_status(save_selection(ids)); };
  auto result = co_await blocking(ctx, work);
  if (result) {
    // The event goes out only after a successful save, and its payload is the IDs as sent.
    ctx.state->publish("selected-satellites-changed", Json(*ids));
  }
  co_return result;
}

net::awaitable<CommandResult> get_curated_satellites(const CommandContext& ctx,
                                                     const json::Document&) {
  auto result =
      co_await blocking(ctx, []() -> CommandResult { return wire_array(curated_summaries()); });
  co_return result;
}

net::awaitable<CommandResult> get_user_satellites(const CommandContext& ctx,
                                                  const json::Document&) {
  auto result =
      co_await blocking(ctx, []() -> CommandResult { return wire_array(load_user_satellites()); });
  co_return result;
}

// Every tab follows the user's entries through this event; its payload is
// the list as get_user_satellites answers it.
CommandResult published_user_satellites(const CommandContext& ctx, CommandResult listed) {
  // A failure passes through without an event.
  if (!listed) {
    return listed;
  }
  // On success the listed entries move into the event, and the caller gets JSON null.
  ctx.state->publish("user-satellites-changed", std::move(*listed));
  return Json(nullptr);
}

net::awaitable<CommandResult> upsert_user_satellite_cmd(const CommandContext& ctx,
                                                        const json::Document& args) {
  auto entry = read_args(args, [](json::RecordReader& r) {
    auto nested = r.object("entry");
    return read_satellite_entry(nested);
  });
  if (!entry) {
    co_return fail(entry.error());
  }
  log_ui(fmt::format("user satellite saved: norad_id={} name={}", entry->norad_id, entry->name));
  // The whole list is reloaded after the upsert, so the event carries every user entry and not
  // just the one saved.
  auto work = [e = *entry]() -> CommandResult {
    if (auto saved = upsert_user_satellite(e); !saved) {
      return fail(saved.error());
    }
    return wire_array(load_user_satellites());
  };
  auto result = co_await blocking(ctx, work);
  co_return published_user_satellites(ctx, std::move(result));
}

net::awaitable<CommandResult> remove_user_satellite_cmd(const CommandContext& ctx,
                                                        const json::Document& args) {
  auto id =
      read_args(args, [](json::RecordReader& r) { return r.required<std::uint64_t>("noradId"); });
  if (!id) {
    co_return fail(id.error());
  }
  log_ui(fmt::format("user satellite removed: norad_id={}", *id));
  // As with upsert, the whole list is reloaded after the removal.
  auto work = [id = *id]() -> CommandResult {
    if (auto removed = remove_user_satellite(id); !removed) {
      return fail(removed.error());
    }
    return wire_array(load_user_satellites());
  };
  auto result = co_await blocking(ctx, work);
  co_return published_user_satellites(ctx, std::move(result));
}

net::awaitable<CommandResult> get_operating_modes(const CommandContext& ctx,
                                                  const json::Document& args) {
  // noradId is required, and the modes are listed on the blocking pool.
  auto id =
      read_args(args, [](json::RecordReader& r) { return r.required<std::uint64_t>("noradId"); });
  if (!id) {
    co_return fail(id.error());
  }
  auto result = co_await blocking(
      ctx, [id = *id]() -> CommandResult { return wire_array(operating_modes(id)); });
  co_return result;
}

net::awaitable<CommandResult> set_operating_mode(const CommandContext& ctx,
                                                 const json::Document& args) {
  // The mode arrives nested under "mode".
  auto mode = read_args(args, [](json::RecordReader& r) {
    auto nested = r.object("mode");
    return read_operating_mode(nested);
  });
  if (!mode) {
    co_return fail(mode.error());
  }
  // The mode is only published to the tabs. Nothing is saved and the radio is not addressed.
  ctx.state->publish("operating-mode-changed", wire(*mode));
  co_return Json(nullptr);
}

net::awaitable<CommandResult> get_radio_offset(const CommandContext& ctx, const json::Document&) {
  // Answers from the shared state, converted with to_json.
  co_return to_json(ctx.state->radio_offset().get());
}

net::awaitable<CommandResult> set_radio_offset(const CommandContext& ctx,
                                               const json::Document& args) {
  // Both fields are required and signed, so negative offsets are accepted.
  auto offset = read_args(args, [](json::RecordReader& r) {
    RadioOffset o;
    o.passband_offset_hz = r.required<std::int64_t>("passbandOffsetHz");
    o.tx_trim_hz = r.required<std::int64_t>("txTrimHz");
    return o;
  });
  if (!offset) {
    co_return fail(offset.error());
  }
  ctx.state->radio_offset().set(*offset);
  ctx.state->publish("radio-offset-changed", to_json(*offset));
  co_return Json(nullptr);
}

// Shared by both remote-access setters, which both read the key "allowed".
Result<bool> read_allowed(const json::Document& args) {
  return read_args(args, [](json::RecordReader& r) { return r.required<bool>("allowed"); });
}

net::awaitable<CommandResult> set_remote_view_allowed(const CommandContext& ctx,
                                                      const json::Document& args) {
  auto allowed = read_allowed(args);
  if (!allowed) {
    co_return fail(allowed.error());
  }
  // The flag is set before it is logged and published, and the event carries the bare boolean.
  ctx.state->set_remote_view_allowed(*allowed);
  logger_for("tarnwick_server::commands")
      ->info("remote view access {}", *allowed ? "enabled" : "disabled");
  ctx.state->publish("remote-view-allowed-changed", *allowed);
  co_return Json(nullptr);
}

net::awaitable<CommandResult> set_remote_command_allowed(const CommandContext& ctx,
                                                         const json::Document& args) {
  auto allowed = read_allowed(args);
  if (!allowed) {
    co_return fail(allowed.error());
  }
  // Same order as the view flag: set, log, then publish.
  ctx.state->set_remote_command_allowed(*allowed);
  logger_for("tarnwick_server::commands")
      ->info("remote commanding {}", *allowed ? "enabled" : "disabled");
  ctx.state->publish("remote-command-allowed-changed", *allowed);
  co_return Json(nullptr);
}

net::awaitable<CommandResult> get_mission_status(const CommandContext& ctx, const json::Document&) {
  co_return to_json(ctx.state->mission_status().get());
}

net::awaitable<CommandResult> set_mission_status(const CommandContext& ctx,
                                                 const json::Document& args) {
  auto status = read_args(args, [](json::RecordReader& r) {
    MissionStatus m;
    // mission and mode are required. The remaining fields may be absent.
    m.mission = r.required<std::string>("mission");
    m.mode = r.required<std::string>("mode");
    m.aos_time = r.optional<std::string>("aosTime");
    m.los_time = r.optional<std::string>("losTime");
    m.max_elevation_deg = r.optional<double>("maxElevationDeg");
    m.norad_id = r.optional<std::uint64_t>("noradId");
    return m;
  });
  if (!status) {
    co_return fail(status.error());
  }
  // For example, norad_id 12345 logs "norad_id=Some(12345)", and an absent one logs
  // "norad_id=None".
  log_ui(fmt::format("active target changed: {} (mode={}, norad_id={})", status->mission,
                     status->mode,
                     status->norad_id ? fmt::format("Some({})", *status->norad_id) : "None"));
  // Stored before the event goes out, so tabs reading the status afterwards see the new value.
  ctx.state->mission_status().set(*status);
  ctx.state->publish("mission-status-changed", to_json(*status));
  co_return Json(nullptr);
}

}  // namespace

// Each command name maps to its handler. The two remote-access getters have no helper function and
// are written inline.
void add_station_commands(HandlerMap& m) {
  m["get_log_path"] = get_log_path;
  m["get_recent_log_lines"] = get_recent_log_lines;
  m["get_ground_station"] = get_ground_station;
  m["set_ground_station"] = set_ground_station;
  m["ground_station_grid_square"] = ground_station_grid_square;
  m["get_tle_cache_info"] = get_tle_cache_info;
  m["refresh_tle_cache"] = refresh_tle_cache;
  m["get_passes"] = get_passes;
  m["get_satellite_list"] = get_satellite_list;
  m["get_selected_satellites"] = get_selected_satellites;
  m["set_selected_satellites"] = set_selected_satellites;
  m["get_curated_satellites"] = get_curated_satellites;
  m["get_user_satellites"] = get_user_satellites;
  m["upsert_user_satellite"] = upsert_user_satellite_cmd;
  m["remove_user_satellite"] = remove_user_satellite_cmd;
  m["get_operating_modes"] = get_operating_modes;
  m["set_operating_mode"] = set_operating_mode;
  m["get_radio_offset"] = get_radio_offset;
  m["set_radio_offset"] = set_radio_offset;
  m["get_remote_view_allowed"] = [](const CommandContext& ctx,
                                    const json::Document&) -> net::awaitable<CommandResult> {
    // Answers from the shared state, wrapped as a JSON boolean.
    co_return Json(ctx.state->remote_view_allowed());
  };
  m["set_remote_view_allowed"] = set_remote_view_allowed;
  m["get_remote_command_allowed"] = [](const CommandContext& ctx,
                                       const json::Document&) -> net::awaitable<CommandResult> {
    co_return Json(ctx.state->remote_command_allowed());
  };
  m["set_remote_command_allowed"] = set_remote_command_allowed;
  m["get_mission_status"] = get_mission_status;
  m["set_mission_status"] = set_mission_status;
}

}  // namespace tarnwick::commands

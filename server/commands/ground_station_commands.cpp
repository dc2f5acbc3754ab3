// The ground station: read, saved (which also switches the activity log),
// and its Maidenhead grid square.

#include <fmt/format.h>

#include "commands/families.hpp"
#include "common/activity_log.hpp"
#include "common/log.hpp"
#include "settings/ground_station.hpp"
#include "state/events.hpp"
#include "wire/settings_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;

namespace {

// Short aliases for the class and pool values used in the registrations at the end of the file.
constexpr auto R = CommandClass::read_only;
constexpr auto S = CommandClass::state_changing;
constexpr auto pool = Runs::on_blocking_pool;

net::awaitable<Result<GroundStation>> get_ground_station(const CommandContext&, const NoArgs&) {
  co_return load_ground_station();
}

// The arguments hold the station as a nested "station" object, and read_ground_station reads that
// object's members.
GroundStation read_station_args(json::RecordReader& r) {
  auto nested = r.object("station");
  return read_ground_station(nested);
}

net::awaitable<Result<Done>> set_ground_station(const CommandContext& ctx,
                                                const GroundStation& station) {
  // Debug logging is switched and the log line is written before the save. Both therefore take
  // effect even when save_ground_station then fails.
  set_debug_logging(station.debug_logging);
  log_ui(
      fmt::format("ground station saved: name={} lat={} lon={} alt={} debug_logging={} "
                  "flip_mode_elevation_deg={}",
                  station.name, station.lat_deg, station.lon_deg, station.alt_m,
                  station.debug_logging, station.flip_mode_elevation_deg));
  if (auto saved = save_ground_station(station); !saved) {
    co_return fail(saved.error());
  }
  // The published station is read back from storage, not taken from the argument, so subscribers
  // see what later loads will return. Nothing is published when the save fails.
  ctx.state->publish(GroundStationChanged{load_ground_station()});
  co_return Done{};
}

net::awaitable<Result<std::string>> ground_station_grid_square(const CommandContext&,
                                                               const NoArgs&) {
  // The square is worked out from the stored station; the command takes no location of its own.
  co_return grid_square(load_ground_station());
}

}  // namespace

void add_ground_station_commands(CommandList& list) {
  add(list, CommandDef{
                .name = "get_ground_station",
                .cls = R,
                .runs = pool,
                .handler = get_ground_station,
            });
  // Saving is state_changing, so a remote client needs remote commanding enabled to run it.
  add(list, CommandDef{
                .name = "set_ground_station",
                .cls = S,
                .read = read_station_args,
                .runs = pool,
                .handler = set_ground_station,
            });
  add(list, CommandDef{
                .name = "ground_station_grid_square",
                .cls = R,
                .runs = pool,
                .handler = ground_station_grid_square,
            });
}

}  // namespace tarnwick::commands

// What the interface asks about the active target and the sky: the track
// preview, the live direction, the Doppler figures, the Sun and the Moon.
// The live ones are asked by every tab once a second, so they answer from
// the element index and never queue on the blocking pool.

#include <fmt/format.h>

#include "app/element_index.hpp"
#include "commands/families.hpp"
#include "commands/target_reading.hpp"
#include "orbits/predict.hpp"
#include "orbits/sun_moon.hpp"
#include "settings/ground_station.hpp"
#include "wire/orbits_wire.hpp"

namespace tarnwick::commands {

namespace net = boost::asio;
using json::Json;

namespace {

constexpr std::int64_t preview_step_s = 5;
constexpr auto preview_without_los = std::chrono::hours(2);

UtcTime station_now(const CommandContext& ctx) {
  return ctx.motion_options().session_clock().now();
}

// The target's element set and the ground station, or nothing when a piece
// is missing.
struct Located {
  Elements elements;
  GroundStation station;
};
net::awaitable<std::optional<Located>> locate(const CommandContext& ctx) {
  const TargetReading target = read_target(*ctx.state);
  if (!target.status.norad_id) {
    co_return std::nullopt;
  }
  auto found = co_await lookup_cached_elements(*target.status.norad_id);
  if (!found.elements) {
    co_return std::nullopt;
  }
  co_return Located{std::move(*found.elements), load_ground_station()};
}

net::awaitable<Result<std::vector<TrackSample>>> get_track_preview(const CommandContext& ctx,
                                                                   const NoArgs&) {
  const TargetReading target = read_target(*ctx.state);
  if (!target.status.norad_id) {
    co_return fail("no active satellite target selected");
  }
  if (!target.aos) {
    co_return fail("active target has no AOS time");
  }
  const UtcTime aos = *target.aos;
  const UtcTime end = target.los ? *target.los : aos + preview_without_los;
  auto found = co_await lookup_cached_elements(*target.status.norad_id);
  if (!found.cache_present) {
    co_return fail("No TLE cache -- refresh TLEs in Station Setup first.");
  }
  if (!found.elements) {
    co_return fail(fmt::format("No TLE for NORAD {} -- refresh TLEs in Station Setup.",
                               *target.status.norad_id));
  }
  auto sample = [elements = std::move(*found.elements), aos, end]() {
    FlipState flip;
    return track_samples(load_ground_station(), elements, aos, aos, end, preview_step_s, Flip::off,
                         flip);
  };
  auto result = co_await blocking_call(ctx, sample);
  co_return result;
}

// Null while there is no satellite target or no position for it.
net::awaitable<Result<std::optional<Pointing>>> get_target_now_position(const CommandContext& ctx,
                                                                        const NoArgs&) {
  auto located = co_await locate(ctx);
  if (!located) {
    co_return std::nullopt;
  }
  auto look = look_angles(located->station, located->elements, station_now(ctx));
  if (!look) {
    co_return std::nullopt;
  }
  co_return Pointing{look->az_deg, look->el_deg};
}

struct DopplerArgs {
  std::optional<double> downlink_hz;
  std::optional<double> uplink_hz;
};

DopplerArgs read_doppler_args(json::RecordReader& r) {
  return DopplerArgs{r.optional<double>("downlinkNominalHz"),
                     r.optional<double>("uplinkNominalHz")};
}

// Null while there is no satellite target or no position for it.
net::awaitable<Result<std::optional<DopplerResult>>> get_target_doppler(const CommandContext& ctx,
                                                                        const DopplerArgs& a) {
  auto located = co_await locate(ctx);
  if (!located) {
    co_return std::nullopt;
  }
  co_return doppler(located->station, located->elements, station_now(ctx), a.downlink_hz,
                    a.uplink_hz);
}

struct SunMoon {
  BodyPosition sun;
  BodyPosition moon;
};

Json to_json(const SunMoon& bodies) {
  return Json{{"moon", to_json(bodies.moon)}, {"sun", to_json(bodies.sun)}};
}

net::awaitable<Result<SunMoon>> get_sun_moon(const CommandContext& ctx, const NoArgs&) {
  const GroundStation station = load_ground_station();
  const UtcTime now = station_now(ctx);
  co_return SunMoon{sun_position(station, now), moon_position(station, now)};
}

}  // namespace

void add_target_commands(CommandList& list) {
  constexpr auto R = CommandClass::read_only;
  add(list, CommandDef{
                .name = "get_track_preview",
                .cls = R,
                .handler = get_track_preview,
            });
  add(list, CommandDef{
                .name = "get_target_now_position",
                .cls = R,
                .handler = get_target_now_position,
            });
  add(list, CommandDef{
                .name = "get_target_doppler",
                .cls = R,
                .read = read_doppler_args,
                .handler = get_target_doppler,
            });
  add(list, CommandDef{
                .name = "get_sun_moon",
                .cls = R,
                .handler = get_sun_moon,
            });
}

}  // namespace tarnwick::commands

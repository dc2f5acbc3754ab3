/*
 * Turns orbit prediction results into json::Json objects for command answers and events. Each
 * overload maps fields one to one. Times pass through format_rfc3339_utc, and absent optionals
 * become a default-constructed, null value.
 */
#include "wire/orbits_wire.hpp"

#include <optional>

#include "common/time_text.hpp"

namespace tarnwick {

json::Json to_json(const LookAngles& a) {
  return json::Json{{"az_deg", a.az_deg}, {"el_deg", a.el_deg}, {"range_km", a.range_km}};
}

json::Json to_json(const Pointing& p) {
  return json::Json{{"az_deg", p.az_deg}, {"el_deg", p.el_deg}};
}

json::Json to_json(const TrackSample& s) {
  // Tenths are divided by 10.0 so the degrees keep their fraction, e.g. 1234 tenths become 123.4.
  return json::Json{
      {"az_deg", s.az_tenths / 10.0}, {"el_deg", s.el_tenths / 10.0}, {"t_ms", s.t_ms}};
}

json::Json to_json(const Pass& p) {
  // Only los_time may be missing; aos_time and max_elevation_time are always formatted.
  return json::Json{
      {"satellite_name", p.satellite_name},
      {"norad_id", p.norad_id},
      {"orbit_number", p.orbit_number},
      {"aos_time", format_rfc3339_utc(p.aos_time)},
      {"los_time", p.los_time ? json::Json(format_rfc3339_utc(*p.los_time)) : json::Json()},
      {"max_elevation_deg", p.max_elevation_deg},
      {"max_elevation_time", format_rfc3339_utc(p.max_elevation_time)},
  };
}

json::Json to_json(const DopplerResult& d) {
  // Each of the four frequencies and shifts is a number when present and null otherwise, while
  // range_rate_km_s is always written.
  auto optional = [](const std::optional<double>& v) { return v ? json::Json(*v) : json::Json(); };
  return json::Json{
      {"range_rate_km_s", d.range_rate_km_s},
      {"downlink_hz", optional(d.downlink_hz)},
      {"downlink_shift_hz", optional(d.downlink_shift_hz)},
      {"uplink_hz", optional(d.uplink_hz)},
      {"uplink_shift_hz", optional(d.uplink_shift_hz)},
  };
}

json::Json to_json(const BodyPosition& position) {
  return json::Json{{"azimuth_deg", position.azimuth_deg},
                    {"elevation_deg", position.elevation_deg},
                    {"distance_km", position.distance_km}};
}

json::Json to_json(const TleCacheInfo& info) {
  return json::Json{{"count", info.count}, {"fetched_at", format_rfc3339_utc(info.fetched_at)}};
}

}  // namespace tarnwick

#include "settings/ground_station.hpp"

#include <cmath>

#include "settings/store.hpp"

namespace tarnwick {

GroundStation read_ground_station(json::RecordReader& r) {
  GroundStation s;
  s.name = r.required<std::string>("name");
  s.lat_deg = r.required<double>("lat_deg");
  s.lon_deg = r.required<double>("lon_deg");
  s.alt_m = r.required<double>("alt_m");
  s.debug_logging = r.defaulted<bool>("debug_logging", false);
  s.flip_mode_elevation_deg = r.defaulted<double>("flip_mode_elevation_deg", 80.0);
  return s;
}

json::OrderedJson to_json(const GroundStation& s) {
  json::OrderedJson j = json::OrderedJson::object();
  j["name"] = s.name;
  j["lat_deg"] = s.lat_deg;
  j["lon_deg"] = s.lon_deg;
  j["alt_m"] = s.alt_m;
  j["debug_logging"] = s.debug_logging;
  j["flip_mode_elevation_deg"] = s.flip_mode_elevation_deg;
  return j;
}

GroundStation load_ground_station() {
  return read_record_file(settings_path(ground_station_file), read_ground_station)
      .value_or(GroundStation{});
}

Status save_ground_station(const GroundStation& station) {
  return write_json_file(settings_path(ground_station_file), to_json(station));
}

namespace {

// Integer part of a value clamped to zero or more; NaN counts as zero.
int whole(double v) {
  return v > 0.0 ? static_cast<int>(std::trunc(v)) : 0;
}

}  // namespace

std::string grid_square(const GroundStation& station) {
  double x = std::fmod(station.lon_deg + 180.0, 360.0);
  if (x < 0.0) {
    x += 360.0;
  }
  double y = std::fmod(station.lat_deg + 90.0, 180.0);
  if (y < 0.0) {
    y += 180.0;
  }
  const int fx = whole(x / 20.0);
  const int fy = whole(y / 10.0);
  const int sx = whole((x - 20.0 * fx) / 2.0);
  const int sy = whole(y - 10.0 * fy);
  const int ux = whole((x - 20.0 * fx - 2.0 * sx) * 12.0);
  const int uy = whole((y - 10.0 * fy - sy) * 24.0);
  return {static_cast<char>('A' + fx), static_cast<char>('A' + fy), static_cast<char>('0' + sx),
          static_cast<char>('0' + sy), static_cast<char>('a' + ux), static_cast<char>('a' + uy)};
}

}  // namespace tarnwick

/*
 * Converts the ground station to and from its JSON record and loads or saves groundstation.json
 * through the settings store.
 */
#include "settings/ground_station_file.hpp"

#include "settings/store.hpp"

namespace tarnwick {

namespace file {

GroundStation read_ground_station(json::RecordReader& r) {
  GroundStation s;
  // Name, latitude, longitude and altitude are required. A file missing any of them faults, and
  // load_ground_station then returns the default station rather than a partly read one.
  s.name = r.required<std::string>("name");
  s.lat_deg = r.required<double>("lat_deg");
  s.lon_deg = r.required<double>("lon_deg");
  s.alt_m = r.required<double>("alt_m");
  // Only these two members may be left out; they take false and 80 degrees.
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

}  // namespace file

GroundStation load_ground_station() {
  return read_record_file(settings_path(ground_station_file), file::read_ground_station)
      .value_or(GroundStation{});
}

Status save_ground_station(const GroundStation& station) {
  return write_json_file(settings_path(ground_station_file), file::to_json(station));
}

}  // namespace tarnwick

/*
 * Reads and writes the ground station, rotator and radio settings on the wire by forwarding to the
 * file:: forms, so commands use the same shape as stored settings.
 */
#include "wire/settings_wire.hpp"

#include "settings/device_config_file.hpp"
#include "settings/ground_station_file.hpp"

namespace tarnwick {

GroundStation read_ground_station(json::RecordReader& r) {
  return file::read_ground_station(r);
}

RotatorConfig read_rotator_config(json::RecordReader& r) {
  return file::read_rotator_config(r);
}

RadioConfig read_radio_config(json::RecordReader& r) {
  return file::read_radio_config(r);
}

json::OrderedJson to_json(const GroundStation& station) {
  return file::to_json(station);
}

json::OrderedJson to_json(const RotatorConfig& config) {
  return file::to_json(config);
}

json::OrderedJson to_json(const RadioConfig& config) {
  return file::to_json(config);
}

}  // namespace tarnwick

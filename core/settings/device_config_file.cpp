/*
 * Reads and writes the rotator and radio settings files. The readers pull each member from a
 * record reader, and the writers build a JSON object under the same member names. The load
 * functions fall back to the whole default record when the file or any member faults.
 */
#include "settings/device_config_file.hpp"

#include "settings/store.hpp"

namespace tarnwick {

namespace file {

RotatorConfig read_rotator_config(json::RecordReader& r) {
  RotatorConfig c;
  // Every rotator member has a default, so a missing one reads as brantle, an empty port or 9600.
  c.kind = r.defaulted_enum("kind", RotatorKind::brantle, rotator_kind_texts);
  c.port = r.defaulted<std::string>("port", "");
  c.baud_rate = r.defaulted<std::uint32_t>("baud_rate", 9600);
  return c;
}

RadioConfig read_radio_config(json::RecordReader& r) {
  RadioConfig c;
  c.kind = r.defaulted_enum("kind", RadioKind::ic9700, radio_kind_texts);
  // Port and baud rate are required for the radio: a radio.json without them faults, and
  // load_radio_config then returns the defaults rather than a partly read record.
  c.port = r.required<std::string>("port");
  c.baud_rate = r.required<std::uint32_t>("baud_rate");
  c.civ_address = r.defaulted<std::uint8_t>("civ_address", 0xA2);
  return c;
}

json::OrderedJson to_json(const RotatorConfig& c) {
  json::OrderedJson j = json::OrderedJson::object();
  j["kind"] = to_text(c.kind);
  j["port"] = c.port;
  j["baud_rate"] = c.baud_rate;
  return j;
}

json::OrderedJson to_json(const RadioConfig& c) {
  json::OrderedJson j = json::OrderedJson::object();
  j["kind"] = to_text(c.kind);
  j["port"] = c.port;
  j["baud_rate"] = c.baud_rate;
  j["civ_address"] = c.civ_address;
  return j;
}

}  // namespace file

RotatorConfig load_rotator_config() {
  return read_record_file(settings_path(rotator_config_file), file::read_rotator_config)
      .value_or(RotatorConfig{});
}

Status save_rotator_config(const RotatorConfig& config) {
  return write_json_file(settings_path(rotator_config_file), file::to_json(config));
}

RadioConfig load_radio_config() {
  return read_record_file(settings_path(radio_config_file), file::read_radio_config)
      .value_or(RadioConfig{});
}

Status save_radio_config(const RadioConfig& config) {
  return write_json_file(settings_path(radio_config_file), file::to_json(config));
}

}  // namespace tarnwick

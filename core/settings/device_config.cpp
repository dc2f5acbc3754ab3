#include "settings/device_config.hpp"

#include "settings/store.hpp"

namespace tarnwick {

namespace {

const std::initializer_list<std::pair<std::string_view, RotatorKind>> rotator_kinds = {
    {"brantle", RotatorKind::brantle}, {"g5500", RotatorKind::g5500}};
const std::initializer_list<std::pair<std::string_view, RadioKind>> radio_kinds = {
    {"ic9700", RadioKind::ic9700}, {"ts2000", RadioKind::ts2000}};

template <class E>
std::optional<E> find_kind(std::initializer_list<std::pair<std::string_view, E>> kinds,
                           std::string_view text) {
  for (const auto& [name, kind] : kinds) {
    if (name == text) {
      return kind;
    }
  }
  return std::nullopt;
}

template <class E>
std::string_view kind_text(std::initializer_list<std::pair<std::string_view, E>> kinds, E kind) {
  for (const auto& [name, k] : kinds) {
    if (k == kind) {
      return name;
    }
  }
  return {};
}

}  // namespace

std::string_view to_text(RotatorKind kind) {
  return kind_text(rotator_kinds, kind);
}

std::string_view to_text(RadioKind kind) {
  return kind_text(radio_kinds, kind);
}

std::optional<RotatorKind> rotator_kind_from_text(std::string_view text) {
  return find_kind(rotator_kinds, text);
}

std::optional<RadioKind> radio_kind_from_text(std::string_view text) {
  return find_kind(radio_kinds, text);
}

RotatorConfig read_rotator_config(json::RecordReader& r) {
  RotatorConfig c;
  c.kind = r.defaulted_enum("kind", RotatorKind::brantle, rotator_kinds);
  c.port = r.defaulted<std::string>("port", "");
  c.baud_rate = r.defaulted<std::uint32_t>("baud_rate", 9600);
  return c;
}

RadioConfig read_radio_config(json::RecordReader& r) {
  RadioConfig c;
  c.kind = r.defaulted_enum("kind", RadioKind::ic9700, radio_kinds);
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

RotatorConfig load_rotator_config() {
  return read_record_file(settings_path(rotator_config_file), read_rotator_config)
      .value_or(RotatorConfig{});
}

Status save_rotator_config(const RotatorConfig& config) {
  return write_json_file(settings_path(rotator_config_file), to_json(config));
}

RadioConfig load_radio_config() {
  return read_record_file(settings_path(radio_config_file), read_radio_config)
      .value_or(RadioConfig{});
}

Status save_radio_config(const RadioConfig& config) {
  return write_json_file(settings_path(radio_config_file), to_json(config));
}

}  // namespace tarnwick

/*
 * Converts catalogue records to and from JSON. Reading uses one RecordReader per object, which
 * pulls required, optional and defaulted fields by key; read_satellite_entries checks each reader
 * after its entry is built. Writing emits every field in a fixed order, with an absent optional
 * written as null, so a written record always holds all its keys.
 */
#include "catalogue/satellite_entry_file.hpp"

namespace tarnwick::file {

namespace {

template <class T>
json::OrderedJson or_null(const std::optional<T>& v) {
  return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
}

}  // namespace

OperatingMode read_operating_mode(json::RecordReader& r) {
  OperatingMode m;
  m.mode_name = r.required<std::string>("mode_name");
  m.rx_freq_mhz = r.optional<double>("rx_freq_mhz");
  m.rx_mode = r.optional<std::string>("rx_mode");
  m.tx_freq_mhz = r.optional<double>("tx_freq_mhz");
  m.tx_mode = r.optional<std::string>("tx_mode");
  m.tx_tone_hz = r.optional<double>("tx_tone_hz");
  m.invert = r.defaulted<bool>("invert", false);
  m.notes = r.optional<std::string>("notes");
  return m;
}

SatelliteEntry read_satellite_entry(json::RecordReader& r) {
  SatelliteEntry e;
  e.name = r.required<std::string>("name");
  e.norad_id = r.required<std::uint64_t>("norad_id");
  e.notes = r.optional<std::string>("notes");
  // A missing modes key leaves the list empty instead of failing.
  if (r.present("modes")) {
    for (auto& mode : r.objects("modes")) {
      e.modes.push_back(read_operating_mode(mode));
    }
  }
  return e;
}

json::OrderedJson to_json(const OperatingMode& m) {
  json::OrderedJson j = json::OrderedJson::object();
  j["mode_name"] = m.mode_name;
  j["rx_freq_mhz"] = or_null(m.rx_freq_mhz);
  j["rx_mode"] = or_null(m.rx_mode);
  j["tx_freq_mhz"] = or_null(m.tx_freq_mhz);
  j["tx_mode"] = or_null(m.tx_mode);
  j["tx_tone_hz"] = or_null(m.tx_tone_hz);
  j["invert"] = m.invert;
  j["notes"] = or_null(m.notes);
  return j;
}

// modes is always written, as an empty array when there are none, so reading the record back gives
// an empty list again.
json::OrderedJson to_json(const SatelliteEntry& e) {
  json::OrderedJson modes = json::OrderedJson::array();
  for (const auto& m : e.modes) {
    modes.push_back(to_json(m));
  }
  json::OrderedJson j = json::OrderedJson::object();
  j["name"] = e.name;
  j["norad_id"] = e.norad_id;
  j["notes"] = or_null(e.notes);
  j["modes"] = std::move(modes);
  return j;
}

json::OrderedJson to_json(const std::vector<SatelliteEntry>& entries) {
  json::OrderedJson j = json::OrderedJson::array();
  for (const auto& e : entries) {
    j.push_back(to_json(e));
  }
  return j;
}

// The first entry whose reader reports an error fails the whole list with that error, and the
// entries read before it are discarded.
Result<std::vector<SatelliteEntry>> read_satellite_entries(const json::Document& doc) {
  auto readers = json::RecordReader::array_of(doc);
  if (!readers) {
    return fail(readers.error());
  }
  std::vector<SatelliteEntry> entries;
  entries.reserve(readers->size());
  for (auto& r : *readers) {
    entries.push_back(read_satellite_entry(r));
    if (!r.ok()) {
      return fail(r.error());
    }
  }
  return entries;
}

}  // namespace tarnwick::file

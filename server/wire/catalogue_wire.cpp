/*
 * Converts catalogue records to and from their JSON wire form. Satellite entries and operating
 * modes forward to the file:: forms. List items and summaries are built here, and add_mode_summary
 * flattens a mode summary into whichever record carries it, which is either a bare ModeSummary
 * object or a CuratedSummary.
 */
#include "wire/catalogue_wire.hpp"

#include "catalogue/satellite_entry_file.hpp"

namespace tarnwick {

namespace {

// Writes a present optional as its value and an empty one as JSON null.
template <class T>
json::OrderedJson or_null(const std::optional<T>& v) {
  return v ? json::OrderedJson(*v) : json::OrderedJson(nullptr);
}

}  // namespace

SatelliteEntry read_satellite_entry(json::RecordReader& r) {
  return file::read_satellite_entry(r);
}

OperatingMode read_operating_mode(json::RecordReader& r) {
  return file::read_operating_mode(r);
}

json::OrderedJson to_json(const SatelliteEntry& entry) {
  return file::to_json(entry);
}

json::OrderedJson to_json(const OperatingMode& mode) {
  return file::to_json(mode);
}

json::OrderedJson to_json(const SatelliteListItem& item) {
  json::OrderedJson j = json::OrderedJson::object();
  j["norad_id"] = item.norad_id;
  j["name"] = item.name;
  return j;
}

json::OrderedJson to_json(const ModeSummary& summary) {
  json::OrderedJson j = json::OrderedJson::object();
  add_mode_summary(j, summary);
  return j;
}

void add_mode_summary(json::OrderedJson& record, const ModeSummary& summary) {
  // Without a mode, all six mode members are null while mode_count is still written, e.g.
  // {"rx_freq_mhz":null, ..., "invert":null, "mode_count":0}.
  const OperatingMode* m = summary.mode ? &*summary.mode : nullptr;
  record["rx_freq_mhz"] = m ? or_null(m->rx_freq_mhz) : nullptr;
  record["rx_mode"] = m ? or_null(m->rx_mode) : nullptr;
  record["tx_freq_mhz"] = m ? or_null(m->tx_freq_mhz) : nullptr;
  record["tx_mode"] = m ? or_null(m->tx_mode) : nullptr;
  record["tx_tone_hz"] = m ? or_null(m->tx_tone_hz) : nullptr;
  record["invert"] = m ? json::OrderedJson(m->invert) : nullptr;
  record["mode_count"] = summary.mode_count;
}

json::OrderedJson to_json(const CuratedSummary& s) {
  json::OrderedJson j = json::OrderedJson::object();
  j["norad_id"] = s.norad_id;
  j["name"] = s.name;
  j["notes"] = or_null(s.notes);
  add_mode_summary(j, s.summary);
  return j;
}

}  // namespace tarnwick

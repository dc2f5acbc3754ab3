#pragma once

// Catalogue records as commands read them from their arguments and answer
// them.

#include "catalogue/catalogue.hpp"
#include "catalogue/satellite_entry.hpp"
#include "common/json_record.hpp"

namespace tarnwick {

// A satellite entry and an operating mode are on the wire as they are stored
// in user_satellites.json (upsert_user_satellite, get_user_satellites,
// get_operating_modes, set_operating_mode), so these call the file forms.
// Readers leave a fault in `r` (check `r.ok()`).
SatelliteEntry read_satellite_entry(json::RecordReader& r);
OperatingMode read_operating_mode(json::RecordReader& r);
json::OrderedJson to_json(const SatelliteEntry& entry);
json::OrderedJson to_json(const OperatingMode& mode);

json::OrderedJson to_json(const SatelliteListItem& item);

// The flattened members rx_freq_mhz, rx_mode, tx_freq_mhz, tx_mode,
// tx_tone_hz, invert (all null without a mode) and mode_count.
json::OrderedJson to_json(const ModeSummary& summary);
// Adds those members to `record` (an object), which carries the summary.
void add_mode_summary(json::OrderedJson& record, const ModeSummary& summary);

json::OrderedJson to_json(const CuratedSummary& summary);

}  // namespace tarnwick

#pragma once

// The settings records as commands read them from their arguments and answer
// them (get_ground_station, the ground-station-changed event,
// get_rotator_config, get_radio_config). On the wire they are the stored
// records, so these call the file forms.

#include "common/json_record.hpp"
#include "settings/device_config.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick {

// Readers leave a fault in `r` (check `r.ok()`).
GroundStation read_ground_station(json::RecordReader& r);
RotatorConfig read_rotator_config(json::RecordReader& r);
RadioConfig read_radio_config(json::RecordReader& r);

json::OrderedJson to_json(const GroundStation& station);
json::OrderedJson to_json(const RotatorConfig& config);
json::OrderedJson to_json(const RadioConfig& config);

}  // namespace tarnwick

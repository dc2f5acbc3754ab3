#pragma once

// The file form of groundstation.json.

#include "common/json_record.hpp"
#include "settings/ground_station.hpp"

namespace tarnwick::file {

// Reads the record's members; a fault is left in `r` (check `r.ok()`).
GroundStation read_ground_station(json::RecordReader& r);
json::OrderedJson to_json(const GroundStation& station);

}  // namespace tarnwick::file

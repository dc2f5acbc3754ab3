#pragma once

// The file form of catalogue records: user_satellites.json and the curated
// list are arrays of satellite entries.

#include <vector>

#include "catalogue/satellite_entry.hpp"
#include "common/json_record.hpp"
#include "common/result.hpp"

namespace tarnwick::file {

// Readers leave a fault in `r` (check `r.ok()`).
OperatingMode read_operating_mode(json::RecordReader& r);
SatelliteEntry read_satellite_entry(json::RecordReader& r);
json::OrderedJson to_json(const OperatingMode& mode);
json::OrderedJson to_json(const SatelliteEntry& entry);
json::OrderedJson to_json(const std::vector<SatelliteEntry>& entries);

// A document whose root is an array of satellite entries.
Result<std::vector<SatelliteEntry>> read_satellite_entries(const json::Document& doc);

}  // namespace tarnwick::file

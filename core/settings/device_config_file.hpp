#pragma once

// The file form of rotator.json and radio.json.

#include "common/json_record.hpp"
#include "settings/device_config.hpp"

namespace tarnwick::file {

// Readers leave a fault in `r` (check `r.ok()`).
RotatorConfig read_rotator_config(json::RecordReader& r);
RadioConfig read_radio_config(json::RecordReader& r);
json::OrderedJson to_json(const RotatorConfig& config);
json::OrderedJson to_json(const RadioConfig& config);

}  // namespace tarnwick::file

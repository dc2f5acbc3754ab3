#pragma once

// Wire forms of what the positioner commands answer.

#include "common/json_record.hpp"
#include "positioner/positioner.hpp"

namespace tarnwick {

// {"degrees", "encoder_count", "homed"}
json::Json to_json(const AxisStatus& status);
// {"buffered_tracking", "has_enable", "has_home", "has_jog"}
json::Json to_json(const RotatorCapabilities& capabilities);

}  // namespace tarnwick

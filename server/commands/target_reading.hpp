#pragma once

// The operator's active target as the tracking and target commands read it.

#include <optional>

#include "common/time.hpp"
#include "common/time_text.hpp"
#include "state/station_state.hpp"

namespace tarnwick::commands {

struct TargetReading {
  MissionStatus status;
  std::optional<UtcTime> aos;
  // Absent also when the text does not parse.
  std::optional<UtcTime> los;
};

inline TargetReading read_target(StationState& state) {
  TargetReading t{state.mission_status().get(), std::nullopt, std::nullopt};
  if (t.status.aos_time) {
    t.aos = parse_rfc3339(*t.status.aos_time);
  }
  if (t.status.los_time) {
    t.los = parse_rfc3339(*t.status.los_time);
  }
  return t;
}

}  // namespace tarnwick::commands

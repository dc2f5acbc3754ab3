/*
 * Gives the JSON and text forms of the station's in-memory records, and builds StationState with
 * the event channel that all publishing and subscribing go through.
 */
#include "state/station_state.hpp"

namespace tarnwick {

namespace {
template <class T>
json::Json or_null(const std::optional<T>& v) {
  // An empty optional becomes null, so every MissionStatus key is always present.
  return v ? json::Json(*v) : json::Json(nullptr);
}
}  // namespace

json::Json to_json(const MissionStatus& m) {
  return {{"aos_time", or_null(m.aos_time)},
          {"los_time", or_null(m.los_time)},
          {"max_elevation_deg", or_null(m.max_elevation_deg)},
          {"mission", m.mission},
          {"mode", m.mode},
          {"norad_id", or_null(m.norad_id)}};
}

json::Json to_json(const RadioOffset& r) {
  return {{"passband_offset_hz", r.passband_offset_hz}, {"tx_trim_hz", r.tx_trim_hz}};
}

std::string_view to_text(DriveState s) {
  switch (s) {
    case DriveState::enabled:
      return "enabled";
    case DriveState::standby:
      return "standby";
    case DriveState::disabled:
      return "disabled";
  }
  // Reached only by a value outside the three enumerators.
  return "standby";
}

// make_shared is needed because subscribe relies on shared_from_this.
StationState::StationState() : events_(std::make_shared<EventChannel>()) {}

}  // namespace tarnwick

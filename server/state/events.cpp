/*
 * Builds the JSON payload of each event record of state/events.hpp. StationState::publish picks
 * the overload by the record's type and pairs the payload with the record's name. Most overloads
 * pass on the to_json of the value they carry. The three tle-cache-changed records share one name
 * and are told apart by their "state" field.
 */
#include "state/events.hpp"

#include "wire/catalogue_wire.hpp"
#include "wire/orbits_wire.hpp"
#include "wire/settings_wire.hpp"

namespace tarnwick {

using json::Json;

Json event_payload(const GroundStationChanged& e) {
  return Json(to_json(e.station));
}

Json event_payload(const SelectedSatellitesChanged& e) {
  return Json(e.norad_ids);
}

Json event_payload(const UserSatellitesChanged& e) {
  Json out = Json::array();
  for (const auto& entry : e.entries) {
    // The array keeps the order of the entries.
    out.push_back(Json(to_json(entry)));
  }
  return out;
}

Json event_payload(const TleCacheRefreshing&) {
  return Json{{"state", "refreshing"}};
}

Json event_payload(const TleCacheRefreshed& e) {
  return Json{{"state", "refreshed"}, {"info", to_json(e.info)}};
}

Json event_payload(const TleCacheRefreshFailed& e) {
  // A failure carries the error text next to state "failed".
  return Json{{"error", e.error}, {"state", "failed"}};
}

Json event_payload(const OperatingModeChanged& e) {
  return Json(to_json(e.mode));
}

Json event_payload(const RadioOffsetChanged& e) {
  return to_json(e.offset);
}

Json event_payload(const RemoteViewAllowedChanged& e) {
  return Json(e.allowed);
}

Json event_payload(const RemoteCommandAllowedChanged& e) {
  return Json(e.allowed);
}

Json event_payload(const MissionStatusChanged& e) {
  return to_json(e.status);
}

Json event_payload(const DriveStateChanged& e) {
  // Sent as the text "enabled", "standby" or "disabled".
  return Json(std::string(to_text(e.state)));
}

Json event_payload(const RadioCtcssToneChanged& e) {
  // No tone becomes JSON null.
  return e.tone_hz ? Json(*e.tone_hz) : Json(nullptr);
}

}  // namespace tarnwick

#pragma once

// The events commands publish: one record per event, with its name on the
// wire and the payload it carries. StationState::publish makes an event's
// wire text once, and every session forwards that same text to its tab.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/satellite_entry.hpp"
#include "common/json_record.hpp"
#include "orbits/tle_cache.hpp"
#include "settings/ground_station.hpp"
#include "state/station_state.hpp"

namespace tarnwick {

// The saved ground station, as get_ground_station answers it.
struct GroundStationChanged {
  static constexpr std::string_view name = "ground-station-changed";
  GroundStation station;
};
json::Json event_payload(const GroundStationChanged& e);

struct SelectedSatellitesChanged {
  static constexpr std::string_view name = "selected-satellites-changed";
  std::vector<std::uint64_t> norad_ids;
};
json::Json event_payload(const SelectedSatellitesChanged& e);

// The user's entries, as get_user_satellites answers them.
struct UserSatellitesChanged {
  static constexpr std::string_view name = "user-satellites-changed";
  std::vector<SatelliteEntry> entries;
};
json::Json event_payload(const UserSatellitesChanged& e);

// tle-cache-changed tells every tab when a refresh starts and how it ended,
// so that a tab can show another tab's refresh instead of starting its own.
struct TleCacheRefreshing {
  static constexpr std::string_view name = "tle-cache-changed";
};
json::Json event_payload(const TleCacheRefreshing& e);

struct TleCacheRefreshed {
  static constexpr std::string_view name = "tle-cache-changed";
  TleCacheInfo info;
};
json::Json event_payload(const TleCacheRefreshed& e);

struct TleCacheRefreshFailed {
  static constexpr std::string_view name = "tle-cache-changed";
  std::string error;
};
json::Json event_payload(const TleCacheRefreshFailed& e);

struct OperatingModeChanged {
  static constexpr std::string_view name = "operating-mode-changed";
  OperatingMode mode;
};
json::Json event_payload(const OperatingModeChanged& e);

struct RadioOffsetChanged {
  static constexpr std::string_view name = "radio-offset-changed";
  RadioOffset offset;
};
json::Json event_payload(const RadioOffsetChanged& e);

struct RemoteViewAllowedChanged {
  static constexpr std::string_view name = "remote-view-allowed-changed";
  bool allowed = false;
};
json::Json event_payload(const RemoteViewAllowedChanged& e);

struct RemoteCommandAllowedChanged {
  static constexpr std::string_view name = "remote-command-allowed-changed";
  bool allowed = false;
};
json::Json event_payload(const RemoteCommandAllowedChanged& e);

struct MissionStatusChanged {
  static constexpr std::string_view name = "mission-status-changed";
  MissionStatus status;
};
json::Json event_payload(const MissionStatusChanged& e);

struct DriveStateChanged {
  static constexpr std::string_view name = "drive-state-changed";
  DriveState state = DriveState::standby;
};
json::Json event_payload(const DriveStateChanged& e);

// The tone a command last put on the radio; null for none.
struct RadioCtcssToneChanged {
  static constexpr std::string_view name = "radio-ctcss-tone-changed";
  std::optional<double> tone_hz;
};
json::Json event_payload(const RadioCtcssToneChanged& e);

}  // namespace tarnwick
